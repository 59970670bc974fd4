// px80flash-cli job create / job show, and flash and verify run from a job: what a job pins is
// what is flashed, and anything else is refused before a port is touched.

#include "tests/cli/CliTestSupport.h"

#include "job/Job.h"
#include "store/FileDigest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace clitest;

namespace {

namespace fs = std::filesystem;

// True when Part occurs anywhere in Text.
bool Has(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

// Reads a record file that must hold exactly one line and parses it as JSON with exceptions off.
// With no lines, or a line that is not an object, it records a failure and returns an empty
// object, so later field checks see empty text instead of throwing.
nlohmann::json OnlyRecord(const std::string& FileName) {
    const std::vector<std::string> Records = Lines(ReadFile(FileName));
    EXPECT_EQ(Records.size(), 1u);
    if (Records.empty())
        return nlohmann::json::object();
    const nlohmann::json Record = nlohmann::json::parse(Records.back(), nullptr, false);
    EXPECT_TRUE(Record.is_object()) << Records.back();
    return Record.is_object() ? Record : nlohmann::json::object();
}

// A text field; empty when the field is missing or no text.
std::string Text(const nlohmann::json& Record, const char* Field) {
    const auto Found = Record.find(Field);
    return Found != Record.end() && Found->is_string() ? Found->get<std::string>() : "";
}

// Nothing reached the panel, and its port was never set up: the line speeds are those the
// panel found when it started.
void ExpectUntouched(const TSimulatedPanel& Panel, const TSimCounters& AtStart) {
    const TSimCounters Counters = Panel.Counters();
    EXPECT_EQ(Counters.BytesReceived, 0u);
    EXPECT_EQ(Counters.LineSpeeds, AtStart.LineSpeeds);
}

// A --range job of one block in Dir/line/, its file in Dir/line/fw/, made from Dir.
std::string MakeRangeJob(const TTempDir& Dir, const std::vector<std::string>& Extra = {}) {
    // The block file is moved, not copied, into line/fw, so the job stores its program as
    // fw/block.hex relative to the job's folder.
    fs::create_directories(Dir / "line/fw");
    fs::rename(BlockFile(Dir), Dir / "line/fw/block.hex");
    // Extra options come before the block file, which is the last argument; the job pins range
    // 0xFA000-0xFBFFF, ExampleID and a record file beside the job.
    const TRunResult Made =
        RunCli(Join({"job", "create", "-o", Dir / "line/line3.px80job", "--range",
                     "0xFA000-0xFBFFF", "--id", ExampleID, "--record", Dir / "line/records.jsonl"},
                    Join(Extra, {Dir / "line/fw/block.hex"})));
    EXPECT_EQ(Made.ExitCode, 0) << Made.Err;
    return Dir / "line/line3.px80job";
}

// One job with a program and two languages is created, shown, flashed and verified against a
// simulated panel, and the record of the flash names the job.
TEST(CliJob, AProgramJobIsMadeShownAndRunAndItsRecordsNameIt) {
    TTempDir Dir;
    fs::copy_file(Example("program.hex"), Dir / "program.hex");
    fs::copy_file(Example("english.hex"), Dir / "english.hex");
    fs::copy_file(Example("french.hex"), Dir / "french.hex");
    auto Panel = StartPanel();
    const std::string Job = Dir / "Line 3.px80job";
    // The port given at creation does not exist; the flash below gives the panel's port in its
    // place.
    const TRunResult Made = RunCli({"job", "create", "-o", Job, "--port", "/dev/px80-no-such-port",
                                    "--record", Dir / "records.jsonl", Dir / "program.hex",
                                    Dir / "english.hex", Dir / "french.hex"});
    ASSERT_EQ(Made.ExitCode, 0) << Made.Err;

    const std::string Written = ReadFile(Job);
    const std::string ImageHash = ImageSha256(
        *BuildImage(Example("program.hex"), {Example("english.hex"), Example("french.hex")}));
    // The job text is fixed byte for byte. Name is the file name without its extension, and each
    // input is stored by its name relative to the job's folder next to its SHA-256. Image.SHA256
    // is the hash of the merged image.
    EXPECT_EQ(Written,
              "[Job]\nName=Line 3\nProgram=program.hex\nProgram.SHA256=" +
                  *FileSha256(Dir / "program.hex") +
                  "\nLanguage1=english.hex\nLanguage1.SHA256=" + *FileSha256(Dir / "english.hex") +
                  "\nLanguage2=french.hex\nLanguage2.SHA256=" + *FileSha256(Dir / "french.hex") +
                  "\nImage.SHA256=" + ImageHash +
                  "\nVerify=1\nFast=0\nPorts=/dev/px80-no-such-port\n"
                  "Record=records.jsonl\n");

    const TRunResult Shown = RunCli({"job", "show", Job});
    EXPECT_EQ(Shown.ExitCode, 0) << Shown.Err;
    // job show prints the job's text followed by one check line for each input and one for the
    // image.
    EXPECT_TRUE(Has(Shown.Out, Written)) << Shown.Out;
    EXPECT_TRUE(Has(Shown.Out, "Language2: " + Dir / "french.hex" + ": ok\n")) << Shown.Out;
    EXPECT_TRUE(Has(Shown.Out, "Image: ok\n")) << Shown.Out;

    // The port is one of the arguments a run may give in place of the job's.
    const TRunResult Flashed = RunCliFast({"flash", "--job", Job, "--port", Panel->SlavePath()});
    ASSERT_EQ(Flashed.ExitCode, 0) << Flashed.Err;
    const std::unique_ptr<TBinaryImage> Image =
        BuildImage(Example("program.hex"), {Example("english.hex"), Example("french.hex")});
    // Panel->Flash() is indexed from 0xA0000, so cell a sits at a - 0xA0000.
    const std::vector<std::uint8_t> Flash = Panel->Flash();
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a)
        ASSERT_EQ(Flash[a - 0xA0000], Image->ByteAt(a)) << std::hex << a;
    const nlohmann::json Record = OnlyRecord(Dir / "records.jsonl");
    EXPECT_EQ(Text(Record, "result"), "ok");
    EXPECT_EQ(Text(Record, "job_name"), "Line 3");
    // job_sha256 is the hash of the job file itself, and program_file is the absolute path of the
    // program as resolved from the job.
    EXPECT_EQ(Text(Record, "job_sha256"), *FileSha256(Job));
    EXPECT_EQ(Text(Record, "program_file"), Dir / "program.hex");
    // Fast=0 in this job gives mode standard; the range job made with --fast in the next test
    // gives fast.
    EXPECT_EQ(Text(Record, "mode"), "standard");

    Panel->Reset();
    const TRunResult Verified = RunCliFast({"verify", "--job", Job, "--port", Panel->SlavePath()});
    EXPECT_EQ(Verified.ExitCode, 0) << Verified.Err;
    EXPECT_TRUE(Has(Verified.Out, "Verifying Flash Device...OK")) << Verified.Out;
    // verify writes no record, job or not.
    EXPECT_EQ(Lines(ReadFile(Dir / "records.jsonl")).size(), 1u);

    // Outside a job the two fields are there, and null.
    auto Other = StartPanel();
    const TRunResult Plain =
        RunCliFast({"flash", "--range", "0xFA000-0xFBFFF", "--id", ExampleID, "--record",
                    Dir / "plain.jsonl", "--port", Other->SlavePath(), BlockFile(Dir)});
    ASSERT_EQ(Plain.ExitCode, 0) << Plain.Err;
    const nlohmann::json PlainRecord = OnlyRecord(Dir / "plain.jsonl");
    // contains followed by is_null: the keys must be present with null values, not left out.
    ASSERT_TRUE(PlainRecord.contains("job_name"));
    EXPECT_TRUE(PlainRecord.at("job_name").is_null());
    ASSERT_TRUE(PlainRecord.contains("job_sha256"));
    EXPECT_TRUE(PlainRecord.at("job_sha256").is_null());
}

// A range job made with --fast is run from a sibling folder through a relative job path. Paths in
// the job resolve from the job's folder, and nothing is written to the working directory.
TEST(CliJob, RelativePathsLeadFromTheJobsFolderWhereverItRuns) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const std::string Job = MakeRangeJob(Dir, {"--port", Panel->SlavePath(), "--fast"});
    const std::string Written = ReadFile(Job);
    EXPECT_TRUE(Has(Written, "\nProgram=fw/block.hex\n")) << Written;
    EXPECT_TRUE(Has(Written, "\nRecord=records.jsonl\n")) << Written;
    // SoftwareIDs, Range, Verify and Fast are stored in this order on consecutive lines.
    EXPECT_TRUE(
        Has(Written, "\nSoftwareIDs=" + ExampleID + "\nRange=0xFA000-0xFBFFF\nVerify=1\nFast=1\n"))
        << Written;
    // A port outside the job's folder stays as given.
    EXPECT_TRUE(Has(Written, "\nPorts=" + Panel->SlavePath() + "\n")) << Written;

    fs::create_directory(Dir / "elsewhere");
    TRunOptions Elsewhere;
    Elsewhere.WorkingDirectory = Dir / "elsewhere";
    // No --port on this run, so the job's Ports value is used.
    const TRunResult Run = RunCliFast({"flash", "--job", "../line/line3.px80job"}, Elsewhere);
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    const nlohmann::json Record = OnlyRecord(Dir / "line/records.jsonl");
    EXPECT_EQ(Text(Record, "program_file"), Dir / "line/fw/block.hex");
    // No name was given, so job_name is the job's file name without its extension.
    EXPECT_EQ(Text(Record, "job_name"), "line3");
    EXPECT_EQ(Text(Record, "mode"), "fast");
    // One byte of the range is checked to show that the block reached the panel.
    EXPECT_EQ(Panel->Flash()[0xFA000 - 0xA0000], BlockByte(0xFA000));
    EXPECT_TRUE(fs::is_empty(Dir / "elsewhere"));

    // A file outside the job's folder is named by its absolute path.
    const TRunResult Outside = RunCli({"job", "create", "-o", Dir / "line/outside.px80job",
                                       "--range", "0xFA000-0xFBFFF", BlockFile(Dir)});
    ASSERT_EQ(Outside.ExitCode, 0) << Outside.Err;
    EXPECT_TRUE(Has(ReadFile(Dir / "line/outside.px80job"), "\nProgram=" + Dir / "block.hex\n"));
}

// Each case changes something after the job pins it. Flash and verify from the job must both exit
// 1 naming the job and the change, never try the port and write no record; job show then exits 1
// as well.
TEST(CliJob, AChangedInputIsRefusedBeforeAnyPortIsOpened) {
    struct TCase {
        const char* Name;
        std::function<void(const TTempDir&)> Change;
        std::string Said;     // on stderr
        bool NamesBothHashes; // job show names the file's hash now and the pinned one
    };
    const TCase Cases[] = {
        {"the program file, one byte",
         [](const TTempDir& Dir) {
             std::string Bytes = ReadFile(Dir / "line/fw/block.hex");
             // Flipping one character between '0' and '1' changes the file's hash while keeping
             // its size.
             Bytes[9] = Bytes[9] == '0' ? '1' : '0';
             WriteFile(Dir / "line/fw/block.hex", Bytes);
         },
         "/line/fw/block.hex has changed: its SHA-256 is ", true},
        {"the program file, gone",
         [](const TTempDir& Dir) { fs::remove(Dir / "line/fw/block.hex"); },
         "/line/fw/block.hex cannot be read", false},
        {"the image the job pins",
         [](const TTempDir& Dir) {
             std::string Job = ReadFile(Dir / "line/line3.px80job");
             // 13 is the length of 'Image.SHA256=', so At is the first hex digit of the pinned
             // image hash. It is flipped while every input file stays as pinned.
             const std::size_t At = Job.find("Image.SHA256=") + 13;
             Job[At] = Job[At] == '0' ? '1' : '0';
             WriteFile(Dir / "line/line3.px80job", Job);
         },
         "the image has changed: its SHA-256 is ", false},
    };
    for (const TCase& Case : Cases) {
        // Each case gets its own folder and panel, so no change carries into the next case.
        SCOPED_TRACE(Case.Name);
        TTempDir Dir;
        auto Panel = StartPanel();
        const std::string Job = MakeRangeJob(Dir, {"--port", Panel->SlavePath()});
        // The counters are taken after the job is made, so they hold the panel's state before
        // either run.
        const TSimCounters AtStart = Panel->Counters();
        // Pinned is the hash before the change, the one the job file holds.
        const std::string Pinned = *FileSha256(Dir / "line/fw/block.hex");
        Case.Change(Dir);
        for (const char* Command : {"flash", "verify"}) {
            const TRunResult Run = RunCliFast({Command, "--job", Job});
            EXPECT_EQ(Run.ExitCode, 1) << Command << Run.Err;
            EXPECT_TRUE(Has(Run.Err, Job + ": ")) << Run.Err;
            EXPECT_TRUE(Has(Run.Err, Case.Said)) << Run.Err;
            // 'Failed to open' would mean the port was tried before the check.
            EXPECT_FALSE(Has(Run.Err, "Failed to open")) << Run.Err;
        }
        ExpectUntouched(*Panel, AtStart);
        EXPECT_FALSE(fs::exists(Dir / "line/records.jsonl"));
        const TRunResult Shown = RunCli({"job", "show", Job});
        EXPECT_EQ(Shown.ExitCode, 1) << Shown.Out << Shown.Err;
        if (Case.NamesBothHashes) {
            // Both hashes are named: the file's now and the one pinned.
            const std::string Now = *FileSha256(Dir / "line/fw/block.hex");
            EXPECT_TRUE(Has(Shown.Out, "its SHA-256 is " + Now + ", the job pins " + Pinned))
                << Shown.Out;
        }
    }
}

// Every option or file the job already fixes is a usage error when given with --job: exit 2 with
// the command's usage, and neither the panel nor the record file is touched.
TEST(CliJob, ArgumentsTheJobFixesAreUsageErrors) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const std::string Job = MakeRangeJob(Dir, {"--port", Panel->SlavePath()});
    const TSimCounters AtStart = Panel->Counters();
    const std::vector<std::vector<std::string>> Cases = {
        {"flash", "--baud", "9600"},
        {"flash", "--no-verify"},
        {"flash", "--range", "0xFA000-0xFBFFF"},
        {"flash", "--id", ExampleID},
        {"flash", "--restore", Dir / "x.json"},
        {"flash", Dir / "line/fw/block.hex"},
        {"verify", "--baud", "57600"},
        {"verify", "--id", ExampleID},
        {"verify", Dir / "line/fw/block.hex"},
    };
    for (const std::vector<std::string>& Case : Cases) {
        const TRunResult Run =
            RunCliFast(Join({Case.front(), "--job", Job}, {Case.begin() + 1, Case.end()}));
        // Case[1] labels a failure with the offending option or file.
        EXPECT_EQ(Run.ExitCode, 2) << Case[1] << Run.Err;
        EXPECT_TRUE(Has(Run.Err, "Usage: px80flash-cli " + Case.front())) << Run.Err;
    }
    ExpectUntouched(*Panel, AtStart);
    EXPECT_FALSE(fs::exists(Dir / "line/records.jsonl"));
}

// Each malformed text replaces the job file. All three commands that read it must exit 2 with an
// error naming the job and the fault.
TEST(CliJob, MalformedJobsAreUsageErrorsNamingTheLine) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const std::string Job = MakeRangeJob(Dir, {"--port", Panel->SlavePath()});
    const TSimCounters AtStart = Panel->Counters();
    const std::string Good = ReadFile(Job);
    struct TCase {
        std::string Text;
        std::string Said;
    };
    const TCase Cases[] = {
        {Good + "Range=0xFA000-0xFBFFF\n", ":12: duplicate key 'Range' (first on line 7)"},
        {Good + "Speed=9600\n", ":12: unknown key 'Speed'"},
        {Good + "[Comms]\n", ":12: section '[Comms]': a job has only [Job]"},
        {Good + "Verify\n", ":12: malformed line 'Verify'"},
        {"[Job]\nProgram=fw/block.hex\n", ": no Program.SHA256 in [Job]"},
        {Good.substr(0, Good.find("Baud")) + "Baud=1234\n", "invalid speed '1234'"},
        {Good + "BeforeLines=dtr=2\n", "'dtr=2'"},
        {Good + "PresentLine=ri\n", "invalid PresentLine 'ri'"},
    };
    for (const TCase& Case : Cases) {
        WriteFile(Job, Case.Text);
        for (const std::vector<std::string>& Command : std::vector<std::vector<std::string>>{
                 {"flash", "--job", Job}, {"verify", "--job", Job}, {"job", "show", Job}}) {
            const TRunResult Run = RunCliFast(Command);
            EXPECT_EQ(Run.ExitCode, 2) << Command[0] << Case.Text << Run.Err;
            EXPECT_TRUE(Has(Run.Err, "px80flash-cli: " + Job)) << Run.Err;
            EXPECT_TRUE(Has(Run.Err, Case.Said)) << Command[0] << Run.Err;
        }
    }
    // No malformed job reaches the panel.
    ExpectUntouched(*Panel, AtStart);
}

// A station runs the job too: the panel on its one slot is programmed, and the record names the
// job and the unit. Only the ports, the record, the backup folder and --max-units may be given.
TEST(CliJob, AStationRunsTheJob) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const std::string Job = MakeRangeJob(Dir, {"--port", Panel->SlavePath()});
    // --baud is fixed by the job, so station refuses it with exit 2.
    const TRunResult Pinned = RunCliFast({"station", "--job", Job, "--baud", "9600"});
    EXPECT_EQ(Pinned.ExitCode, 2) << Pinned.Err;
    // With --max-units 1 the run is expected to end after one unit, with exit 0.
    const TRunResult Run =
        RunCliFast({"station", "--job", Job, "--max-units", "1", "--backup-dir", Dir / "backups"});
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    const std::vector<std::uint8_t> Flash = Panel->Flash();
    // Every byte of 0xFA000-0xFBFFF must equal the block file's byte.
    for (std::uint32_t a = 0xFA000; a < 0xFC000; ++a)
        ASSERT_EQ(Flash[a - 0xA0000], BlockByte(a)) << std::hex << a;
    const std::string Records = ReadFile(Dir / "line/records.jsonl");
    // The record is matched as raw text: unit is 1 and the job name is line3.
    EXPECT_TRUE(Has(Records, "\"unit\":1,")) << Records;
    EXPECT_TRUE(Has(Records, "\"job_name\":\"line3\"")) << Records;
}

// The job's line sequence is run: a pseudo-terminal cannot set its lines, so the session fails
// as for a port that cannot be opened, before any byte is sent.
TEST(CliJob, TheJobsLineSequenceIsRun) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const std::string Job = MakeRangeJob(Dir, {"--port", Panel->SlavePath()});
    // The line sequence is appended to the job as one more key of [Job].
    WriteFile(Job, ReadFile(Job) + "BeforeLines=dtr=1,wait=10,dtr=0\n");
    const TRunResult Run = RunCliFast({"flash", "--job", Job});
    // Exit 3 is the status expected for a session that fails at the port, distinct from the 1 and
    // 2 of refused input and usage errors in the other tests.
    EXPECT_EQ(Run.ExitCode, 3) << Run.Err;
    EXPECT_TRUE(Has(Run.Err, "Unable to set DTR")) << Run.Err;
    // The port was opened (and its speed set) to drive the lines, but no byte was sent.
    EXPECT_EQ(Panel->Counters().BytesReceived, 0u);
}

} // namespace

// A job whose program or language is a named pipe or a file far larger than any program is
// refused by every command that opens it, at once and naming the file, before any port is
// touched: job show, flash, verify and station from the job, and job create. The commands that
// take a program file directly refuse the same files as the image reader does.
TEST(CliJob, AnInputThatIsNoRegularFileIsRefusedWithoutWaiting) {
    // Each case builds a replacement for one input. Said follows the path in messages from
    // commands run from the job; SaidSure is looked for in messages from commands given the files
    // directly.
    const struct {
        const char* Name;
        std::function<void(const std::string&)> Make;
        std::string Said;     // after the file's name
        std::string SaidSure; // by the commands given the file directly
    } Cases[] = {
        {"a named pipe without a writer",
         [](const std::string& Path) { ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0); },
         " is not a regular file", "Cannot open file "},
        {"a file past any program's size",
         [](const std::string& Path) {
             // A single ':' grown to 2^36 bytes, 64 GiB, by resize_file, far past the 64 MiB that
             // the messages name.
             WriteFile(Path, ":");
             fs::resize_file(Path, std::uint64_t{1} << 36);
         },
         " is larger than 64 MiB: too large for an Intel HEX file of the flash",
         " - Too large for an Intel HEX file of the flash (more than 64 MiB)"},
    };
    // A 20-second timeout turns a command that blocks on the pipe into TimedOut instead of a hung
    // test.
    TRunOptions Bounded;
    Bounded.Timeout = std::chrono::seconds(20);
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TTempDir Dir;
        auto Panel = StartPanel();
        fs::copy_file(Example("program.hex"), Dir / "program.hex");
        fs::copy_file(Example("english.hex"), Dir / "english.hex");
        const std::string Job = Dir / "line.px80job";
        // The job is made while both inputs are still regular files, so it pins their real hashes.
        ASSERT_EQ(RunCli({"job", "create", "-o", Job, "--port", Panel->SlavePath(), "--record",
                          Dir / "records.jsonl", Dir / "program.hex", Dir / "english.hex"})
                      .ExitCode,
                  0);
        const TSimCounters AtStart = Panel->Counters();
        // The program and the language are replaced one at a time.
        for (const char* Input : {"program.hex", "english.hex"}) {
            SCOPED_TRACE(Input);
            const std::string Path = Dir / Input;
            // The original is renamed aside and restored at the end of this pass, so the next
            // input is tested with the good program in place.
            fs::rename(Path, Path + ".kept");
            Case.Make(Path);
            const std::string Said = Path + Case.Said;
            for (const char* Command : {"flash", "verify", "station"}) {
                const TRunResult Run = RunCliFast({Command, "--job", Job}, Bounded);
                EXPECT_FALSE(Run.TimedOut) << Command;
                EXPECT_EQ(Run.ExitCode, 1) << Command << Run.Err;
                // The message names the job, then the path and the case's wording.
                EXPECT_TRUE(Has(Run.Err, Job + ": " + Said)) << Command << Run.Err;
            }
            const TRunResult Shown = RunCli({"job", "show", Job}, Bounded);
            EXPECT_FALSE(Shown.TimedOut);
            EXPECT_EQ(Shown.ExitCode, 1) << Shown.Out << Shown.Err;
            EXPECT_TRUE(Has(Shown.Out, ": " + Said + "\n")) << Shown.Out;
            // The bad input stops the check before the image, so the image is reported as not
            // checked.
            EXPECT_TRUE(Has(Shown.Out, "Image: not checked\n")) << Shown.Out;

            // job create on the bad input must exit 1 and leave no job file.
            const TRunResult Made =
                RunCli({"job", "create", "-o", Dir / "again.px80job", "--port", Panel->SlavePath(),
                        Dir / "program.hex", Dir / "english.hex"},
                       Bounded);
            EXPECT_FALSE(Made.TimedOut);
            EXPECT_EQ(Made.ExitCode, 1) << Made.Err;
            EXPECT_FALSE(fs::exists(Dir / "again.px80job"));
            // info, build, flash and verify given the files directly must also stop at once with
            // exit 1, naming the path.
            const std::vector<std::vector<std::string>> Direct = {
                {"flash", "--port", Panel->SlavePath(), Dir / "program.hex", Dir / "english.hex"},
                {"verify", "--port", Panel->SlavePath(), Dir / "program.hex", Dir / "english.hex"},
                {"info", Dir / "program.hex", Dir / "english.hex"},
                {"build", "-o", Dir / "out.hex", Dir / "program.hex", Dir / "english.hex"},
            };
            for (const auto& Arguments : Direct) {
                const TRunResult Run = RunCliFast(Arguments, Bounded);
                EXPECT_FALSE(Run.TimedOut) << Arguments.front();
                EXPECT_EQ(Run.ExitCode, 1) << Arguments.front() << Run.Err;
                EXPECT_TRUE(Has(Run.Err, Case.SaidSure)) << Arguments.front() << Run.Err;
                EXPECT_TRUE(Has(Run.Err, Path)) << Arguments.front() << Run.Err;
            }
            // job create's message must name the bad file too.
            EXPECT_TRUE(Has(Made.Err, Path)) << Made.Err;
            fs::remove(Path);
            fs::rename(Path + ".kept", Path);
        }
        // After both inputs and every command, no byte reached the panel and no record was
        // written.
        ExpectUntouched(*Panel, AtStart);
        EXPECT_FALSE(fs::exists(Dir / "records.jsonl"));
    }
}
