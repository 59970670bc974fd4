// Job files: what is written reads back the same, and what a job cannot be is refused with the
// line that makes it so.
#include "job/Job.h"

#include "image/BinaryImage.h"

#include "tests/job/EndlessPipe.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string HashA(64, 'a');
// HashB ends in 'c' rather than 'b', so it differs from HashA and from a run of one letter, and a
// swapped or truncated hash shows up.
const std::string HashB = std::string(63, 'b') + "c";

// Sets nearly every key to a value that tests the writer: a Name with quotes, a language path with
// leading and trailing spaces, two port styles, and Verify and Fast flipped from their defaults of
// 1 and 0.
TJob FullJob() {
    TJob Job;
    Job.Name = "Line 3 \"panel\"";
    Job.Program = {"firmware/prog.hex", HashA};
    Job.Languages = {{"lang/de.hex", HashB}, {" spaced.hex ", HashA}};
    Job.ImageSha256 = HashB;
    Job.Baud = "57600";
    Job.Verify = false;
    Job.Fast = true;
    Job.Ports = {"COM3", "/dev/ttyUSB0"};
    Job.Record = "records.jsonl";
    Job.BeforeLines = "rts=1,dtr=1,wait=50,dtr=0,wait=200";
    Job.AfterLines = "rts=0";
    Job.PresentLine = "cts";
    return Job;
}

TEST(Job, WrittenJobReadsBackTheSame) {
    TTempFolder Folder;
    const std::string Name = Folder.Path("line.px80job");
    WriteJobFile(Name, JobText(FullJob()));
    // After WriteJobFile, the folder must hold only the named job file; any side file left behind
    // by the write would appear here.
    EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"line.px80job"});
    const TJobFile File = LoadJob(Name);
    const TJob& Job = File.Job;
    const TJob Expected = FullJob();
    EXPECT_EQ(Job.Name, Expected.Name);
    EXPECT_EQ(Job.Program.Path, Expected.Program.Path);
    EXPECT_EQ(Job.Program.Sha256, HashA);
    ASSERT_EQ(Job.Languages.size(), 2u);
    EXPECT_EQ(Job.Languages[0].Path, "lang/de.hex");
    // The spaces around this path survive writing and reading. This is so even though spaces
    // around '=' in a hand-written file are dropped, as the test of hand-written keys shows.
    EXPECT_EQ(Job.Languages[1].Path, " spaced.hex ");
    EXPECT_EQ(Job.Languages[1].Sha256, HashA);
    EXPECT_EQ(Job.ImageSha256, HashB);
    EXPECT_EQ(Job.Baud, "57600");
    EXPECT_FALSE(Job.Verify);
    EXPECT_TRUE(Job.Fast);
    EXPECT_EQ(Job.Ports, Expected.Ports);
    EXPECT_EQ(Job.Record, "records.jsonl");
    EXPECT_EQ(Job.BeforeLines, Expected.BeforeLines);
    EXPECT_EQ(Job.AfterLines, "rts=0");
    EXPECT_EQ(Job.PresentLine, "cts");
    EXPECT_TRUE(Job.SoftwareIDs.empty());
    // No Range is set, so Ranged() is false and no SoftwareIDs are expected.
    EXPECT_FALSE(Job.Ranged());
    // Paths lead from the job's folder, wherever the reader runs.
    EXPECT_EQ(File.Resolve("firmware/prog.hex"), Folder.Path("firmware/prog.hex"));
    // A relative path is joined to the job file's folder; an absolute one comes back unchanged.
    EXPECT_EQ(File.Resolve("/abs/x.hex"), "/abs/x.hex");
    // 64 characters is the length of a SHA-256 written in hex.
    EXPECT_EQ(File.Sha256.size(), 64u);
}

// The keys come out in a fixed order, whatever order the fields were set in: Name is assigned last
// but written first. Verify=1 and Fast=0 appear even at their defaults, while the unset Ports,
// Record and language keys are left out.
TEST(Job, WrittenTextHasEveryKeyInItsPlace) {
    TJob Job;
    Job.Program = {"b.hex", HashA};
    // Upper-case hex digits are written back in lower case, as the expected 'f' run shows.
    Job.ImageSha256 = std::string(64, 'F');
    Job.Range = "0xFA000-0xFBFFF";
    // The IDs are joined with a bare comma, in the order given.
    Job.SoftwareIDs = {"FF-FF-FF-FF-FF-FF-FF", "00-00-00-00-00-00-00"};
    Job.Name = "b";
    EXPECT_EQ(JobText(Job), "[Job]\nName=b\nProgram=b.hex\nProgram.SHA256=" + HashA +
                                "\nImage.SHA256=" + std::string(64, 'f') +
                                "\nSoftwareIDs=FF-FF-FF-FF-FF-FF-FF,00-00-00-00-00-00-00\n"
                                "Range=0xFA000-0xFBFFF\nVerify=1\nFast=0\n");
}

TEST(Job, ValuesAJobCannotHoldAreRefusedWhenWriting) {
    // Each change gives one field a value that JobText must refuse with TJobFormatError: a newline
    // inside a path, a comma inside one port (Ports is itself a comma-separated list), a port with
    // a leading space, and an empty port.
    const std::vector<std::function<void(TJob&)>> Changes = {
        [](TJob& Job) { Job.Program.Path = "a\nb.hex"; },
        [](TJob& Job) { Job.Ports = {"/dev/tty,USB0"}; },
        [](TJob& Job) { Job.Ports = {" COM1"}; },
        [](TJob& Job) { Job.Ports = {""}; },
    };
    for (std::size_t i = 0; i < Changes.size(); ++i) {
        // Every change starts from a fresh FullJob, so only one field is wrong at a time, and the
        // streamed index tells which case failed.
        TJob Job = FullJob();
        Changes[i](Job);
        EXPECT_THROW(JobText(Job), TJobFormatError) << i;
    }
}

TEST(Job, HashesAreReadInEitherCaseAndMissingOptionalKeysTakeTheirDefaults) {
    TTempFolder Folder;
    // The file is written by hand, with a ';' comment line, CRLF line ends, a lower-case section
    // name followed by a comment, spaces around '=', mixed-case keys and an upper-case hash.
    const std::string Name = Folder.Write(
        "My Job.px80job", "; made by hand\r\n[job] ; the one section\r\n"
                          "program = p.hex\r\nPROGRAM.sha256=" +
                              std::string(64, 'A') + "\r\nImage.SHA256=" + HashB + "\r\n");
    const TJob Job = LoadJob(Name).Job;
    // There is no Name key, so Name falls back to the file name without its .px80job extension.
    EXPECT_EQ(Job.Name, "My Job");
    EXPECT_EQ(Job.Program.Path, "p.hex");
    // The upper-case 'A' digits are stored in lower case, which makes the value equal to HashA.
    EXPECT_EQ(Job.Program.Sha256, HashA);
    // These are the defaults of optional keys absent from the file: Verify 1, Fast 0, no ports, no
    // record file.
    EXPECT_TRUE(Job.Verify);
    EXPECT_FALSE(Job.Fast);
    EXPECT_TRUE(Job.Ports.empty());
    EXPECT_TRUE(Job.Record.empty());
}

TEST(Job, MalformedJobsAreRefusedNamingTheFileAndTheLine) {
    const std::string Base =
        "[Job]\nProgram=p.hex\nProgram.SHA256=" + HashA + "\nImage.SHA256=" + HashB + "\n";
    struct TCase {
        std::string Text;
        std::string Message; // after "<file>"
    };
    // Key names are compared without regard to case ('program' against 'Program'). "[Job]
    // trailing" is malformed although "[job] ; comment" was taken above, so only a ';' comment may
    // follow a section header. The messages without a line number come from checks made after the
    // whole file is read.
    const TCase Cases[] = {
        {Base + "program=q.hex\n", ":5: duplicate key 'program' (first on line 2)"},
        {Base + "Colour=red\n", ":5: unknown key 'Colour'"},
        {Base + "Language8=x.hex\n", ":5: unknown key 'Language8'"},
        {Base + "[Settings]\nA=1\n", ":5: section '[Settings]': a job has only [Job]"},
        {Base + "[Job]\n", ":5: a second [Job] section"},
        {Base + "just text\n", ":5: malformed line 'just text'"},
        {Base + "=x\n", ":5: malformed line '=x'"},
        {Base + "[Job\n", ":5: malformed line '[Job'"},
        {"Name=x\n" + Base, ":1: key 'Name' before the [Job] section"},
        {"[Job] trailing\n", ":1: malformed line '[Job] trailing'"},
        {"; nothing\n", ": no [Job] section"},
        {"", ": no [Job] section"},
        {"[Job]\nProgram=p.hex\nImage.SHA256=" + HashB + "\n", ": no Program.SHA256 in [Job]"},
        {"[Job]\nProgram.SHA256=" + HashA + "\nImage.SHA256=" + HashB + "\n",
         ": no Program in [Job]"},
        {"[Job]\nProgram=p.hex\nProgram.SHA256=" + HashA + "\n", ": no Image.SHA256 in [Job]"},
        {Base + "Record=\n", ":5: key 'Record' has no value"},
        {"[Job]\nProgram=p.hex\nProgram.SHA256=abc\nImage.SHA256=" + HashB + "\n",
         ":3: Program.SHA256 is not a SHA-256 of 64 hex digits: 'abc'"},
        {Base + "Verify=yes\n", ":5: Verify must be 1 or 0, not 'yes'"},
        {Base + "Fast=2\n", ":5: Fast must be 1 or 0, not '2'"},
        {Base + "Language2=b.hex\nLanguage2.SHA256=" + HashA + "\n",
         ":5: Language2 without Language1"},
        {Base + "Language1=a.hex\n", ": no Language1.SHA256 in [Job]"},
        {Base + "Language1.SHA256=" + HashA + "\n", ":5: Language1.SHA256 without Language1"},
        {Base + "Range=0xFA000-0xFBFFF\nLanguage1=a.hex\nLanguage1.SHA256=" + HashA + "\n",
         ":6: a Range job takes no language files"},
        {Base + "SoftwareIDs=FF-FF-FF-FF-FF-FF-FF\n",
         ":5: SoftwareIDs goes with Range; a program image brings its own IDs"},
        {Base + "Ports=COM1,,COM2\n", ":5: Ports has an empty item: 'COM1,,COM2'"},
    };
    TTempFolder Folder;
    for (const TCase& Case : Cases) {
        const std::string Name = Folder.Write("bad.px80job", Case.Text);
        try {
            LoadJob(Name);
            ADD_FAILURE() << Case.Text;
        } catch (const TJobFormatError& Error) {
            EXPECT_EQ(Error.Message(), Name + Case.Message) << Case.Text;
        }
    }
    // A job path that does not exist, and a folder bearing a job's extension, are both refused
    // with the same error type.
    EXPECT_THROW(LoadJob(Folder.Path("missing.px80job")), TJobFormatError);
    std::filesystem::create_directory(Folder.Path("folder.px80job"));
    EXPECT_THROW(LoadJob(Folder.Path("folder.px80job")), TJobFormatError);
}

TEST(Job, PathsAreRelativeInsideTheJobsFolderAndAbsoluteOutsideIt) {
    EXPECT_EQ(JobPathFor("/jobs/line3", "/jobs/line3/prog.hex"), "prog.hex");
    // "fw/../fw" is normalised away before the path is made relative.
    EXPECT_EQ(JobPathFor("/jobs/line3", "/jobs/line3/fw/../fw/prog.hex"), "fw/prog.hex");
    EXPECT_EQ(JobPathFor("/jobs/line3", "/jobs/other/prog.hex"), "/jobs/other/prog.hex");
    // "/jobs/line3x" begins with the same characters as the job folder but is not inside it, so
    // the path stays absolute.
    EXPECT_EQ(JobPathFor("/jobs/line3", "/jobs/line3x/prog.hex"), "/jobs/line3x/prog.hex");
    EXPECT_EQ(JobFolderOf("/jobs/line3/a.px80job"), "/jobs/line3");
}

TEST(Job, ImageHashTakesUnwrittenCellsAsFF) {
    // A four-cell image from 0x100 to 0x103 with every cell set to 0xFF must hash the same as the
    // same range left unwritten.
    TBinaryImage Written(0x100, 4);
    for (std::uint32_t a = 0x100; a < 0x104; ++a)
        Written.Cell(a) = 0xFF;
    const TBinaryImage Empty(0x100, 4);
    EXPECT_EQ(ImageSha256(Empty), ImageSha256(Written));
    // SHA-256 of four FF bytes.
    EXPECT_EQ(ImageSha256(Empty),
              "ad95131bc0b799c0b1af477fb14fcf26a6a9f76079e48bf090acb7e8367bfd0e");
}

// Makes Path a file that is far larger than any program file, without using the disk.
void MakeSparse(const std::string& Path, std::uint64_t Size) {
    // resize_file needs an existing file, so one byte is written first and the file is then grown
    // to Size.
    std::ofstream(Path, std::ios::binary).put('\0');
    std::filesystem::resize_file(Path, Size);
}

// Every file a job names is read only when it is a regular file of sane size: a named pipe, an
// endless one, a folder or a huge file is refused at once, naming it, where the check would
// otherwise wait or read for ever. The job file itself too.
TEST(Job, InputsThatCannotBeProgramFilesAreRefusedWithoutWaiting) {
    TTempFolder Folder;
    const std::string Hex = ":00000001FF\n";
    Folder.Write("prog.hex", Hex);
    const std::string HexSha256 =
        "9e2df0a1190a1205c098889c455e5b76c4df18b5ccac2b7605da1575f05b64c5";
    const struct {
        const char* Name;
        // Make prepares the path for its case. Only the pipe case returns an object to keep; the
        // others change the folder itself and return null.
        std::function<std::shared_ptr<void>(const std::string&)> Make;
        const char* Problem;
    } Cases[] = {
        {"pipe.hex", [](const std::string& Path) { return std::make_shared<TEndlessPipe>(Path); },
         " is not a regular file"},
        {"folder.hex",
         [](const std::string& Path) {
             std::filesystem::create_directory(Path);
             return nullptr;
         },
         " is not a regular file"},
        {"huge.hex",
         [](const std::string& Path) {
             // One byte over MaxHexFileBytes is the smallest size that must be refused.
             MakeSparse(Path, MaxHexFileBytes + 1);
             return nullptr;
         },
         " is larger than 64 MiB: too large for an Intel HEX file of the flash"},
        {"missing.hex", [](const std::string&) { return nullptr; }, " cannot be read"},
    };
    for (const auto& Case : Cases) {
        // Keep holds the TEndlessPipe for the whole iteration, so the pipe still exists while both
        // job layouts and InputSha256 look at it.
        const std::shared_ptr<void> Keep = Case.Make(Folder.Path(Case.Name));
        // As the program, and as a language beside a program that is in order.
        for (const bool AsLanguage : {false, true}) {
            TJob Job = FullJob();
            // The bad file is tried once as the program, with prog.hex as the language, and once
            // the other way round.
            Job.Program = {AsLanguage ? "prog.hex" : Case.Name, HashA};
            Job.Languages = {{AsLanguage ? Case.Name : "prog.hex", HashA}};
            WriteJobFile(Folder.Path("line.px80job"), JobText(Job));
            const TJobFile File = LoadJob(Folder.Path("line.px80job"));
            // Input is whichever entry names the bad file in this round.
            const TJobInput& Input = AsLanguage ? File.Job.Languages[0] : File.Job.Program;
            EXPECT_EQ(JobInputProblem(File, Input), Folder.Path(Case.Name) + Case.Problem)
                << Case.Name;
        }
        // InputSha256 reports the same problem text as JobInputProblem and gives no hash. For the
        // valid prog.hex below, it is the reverse: a hash and no problem.
        EXPECT_EQ(InputSha256(Folder.Path(Case.Name)).Problem,
                  Folder.Path(Case.Name) + Case.Problem);
        EXPECT_EQ(InputSha256(Folder.Path(Case.Name)).Sha256, "");
    }
    EXPECT_EQ(InputSha256(Folder.Path("prog.hex")).Sha256, HexSha256);
    EXPECT_EQ(InputSha256(Folder.Path("prog.hex")).Problem, "");

    // The job file itself.
    {
        // The pipe exists only within this block, so it is gone before the huge job file is made.
        TEndlessPipe Pipe(Folder.Path("pipe.px80job"));
        try {
            LoadJob(Pipe.Path());
            ADD_FAILURE() << "a pipe taken for a job";
        } catch (const TJobFormatError& Error) {
            EXPECT_EQ(Error.Message(), Pipe.Path() + ": the job file is not a regular file");
        }
    }
    // One byte over MaxJobFileBytes must be refused before anything is read.
    MakeSparse(Folder.Path("huge.px80job"), MaxJobFileBytes + 1);
    try {
        LoadJob(Folder.Path("huge.px80job"));
        ADD_FAILURE() << "a huge job taken";
    } catch (const TJobFormatError& Error) {
        EXPECT_EQ(Error.Message(),
                  Folder.Path("huge.px80job") + ": the job file is larger than 1 MiB");
    }
}

} // namespace
