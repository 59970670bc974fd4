// px80flash-cli flash and read against the simulated panel on a pseudo-terminal. Sessions that
// fail or stop early run the built program at the real pacing; complete sessions of the whole
// flash, which take minutes at that pacing, run the same program built with the pauses cut
// short.
#include "cli/system/OutputFile.h"

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <grp.h>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace clitest;

namespace {

// Paths of the three example files in the order flash takes them: the program first, then the two
// language files. Tests join this list with ReadingLines, so they expect the CLI to read its files
// in argument order.
std::vector<std::string> ExampleFiles() {
    return {Example("program.hex"), Example("english.hex"), Example("german.hex")};
}

// One "Reading" line per file from ExampleFiles, in the same order, as the CLI prints them before
// the session lines.
std::vector<std::string> ReadingLines() {
    return {"Reading program.hex", "Reading english.hex", "Reading german.hex"};
}

// Copies each char of the file into a byte vector, so a built binary can be compared with
// Panel->Flash() by ==, which also needs the two lengths to match.
std::vector<std::uint8_t> FileBytes(const std::string& Name) {
    const std::string Text = ReadFile(Name);
    return {Text.begin(), Text.end()};
}

// Flashes the whole example with both languages on a fresh panel, then builds the same three files
// to a binary and requires the panel's flash to equal it byte for byte.
TEST(CliFlash, ExampleWithLanguagesPrintsTheSixLinesAndTheFlashEqualsTheBuild) {
    TTempDir Dir;
    auto Panel = StartPanel();
    // No --baud is given, so the device speed checked below is the one the CLI picks on its own.
    const TRunResult R = RunCliFast(Join({"flash", "--port", Panel->SlavePath()}, ExampleFiles()));
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(Lines(R.Out), Join(ReadingLines(), DefaultSessionLines()));

    // Build opens no port, so it runs at the real pacing. The ASSERT stops the test before a
    // missing image.bin is compared with the flash.
    ASSERT_EQ(RunCli(Join(Join({"build"}, ExampleFiles()), {"-o", Dir / "image.bin"})).ExitCode, 0);
    EXPECT_TRUE(Panel->Flash() == FileBytes(Dir / "image.bin"));
    EXPECT_EQ(Panel->Counters().ErasedBlocks.size(), 9u); // the erase-all command
    EXPECT_EQ(Panel->DeviceBaud(), 38400u);               // the window's default speed
}

// The simulator program, as a technician would start it beside the programmer.
class TBootSim {
public:
    // Forks and execs the simulator with stdout on a pipe, then reads its first output line as the
    // terminal path. Argv holds pointers into Arguments, so Arguments must not change between
    // building Argv and execv.
    explicit TBootSim(const std::vector<std::string>& Options) {
        int Out[2];
        if (::pipe(Out) != 0)
            throw std::runtime_error("pipe failed");
        // The program path goes first, so it is both the file execv runs and its argv[0].
        std::vector<std::string> Arguments{M16C_BOOTSIM_PATH};
        Arguments.insert(Arguments.end(), Options.begin(), Options.end());
        std::vector<char*> Argv;
        // data() gives the mutable char* that execv takes. Each pointer points into its string in
        // Arguments.
        for (std::string& Argument : Arguments)
            Argv.push_back(Argument.data());
        Argv.push_back(nullptr);
        FPid = ::fork();
        // Child branch: _exit(127) runs only if execv returns, that is, if it failed. _exit keeps
        // the child from running the test program's exit handlers or flushing stdio buffers copied
        // from the parent.
        if (FPid == 0) {
            ::dup2(Out[1], STDOUT_FILENO);
            ::close(Out[0]);
            ::close(Out[1]);
            ::execv(Argv[0], Argv.data());
            ::_exit(127);
        }
        ::close(Out[1]);
        // Its first line is the terminal's path.
        char c;
        // Reads one byte at a time and stops at the newline, at end of file or on error. Because
        // the parent closed its write end, a child that dies early gives end of file, and the path
        // then stays empty or partial.
        while (::read(Out[0], &c, 1) == 1 && c != '\n')
            FPath += c;
        ::close(Out[0]);
    }
    // Stopping in the destructor means a failed ASSERT still leaves no simulator running.
    ~TBootSim() { Stop(); }
    const std::string& Path() const { return FPath; }
    // Ends it the way it is meant to end, so that it saves its flash.
    int Stop() {
        // FPid is -1 before a fork and after a wait, so a second Stop, such as the destructor
        // after an explicit call, only returns the status it already saved.
        if (FPid <= 0)
            return FStatus;
        ::kill(FPid, SIGTERM);
        ::waitpid(FPid, &FStatus, 0);
        // Marks the child as reaped, so no later call signals a pid that may have been reused.
        FPid = -1;
        return FStatus;
    }

private:
    // Child pid from the fork. It stays -1 until then and goes back to -1 once waitpid has reaped
    // the child.
    pid_t FPid = -1;
    // Raw waitpid status, as Stop returns it. It is -1 until the child has been reaped.
    int FStatus = -1;
    // Terminal path read from the child's first output line. It is empty if the child printed
    // none.
    std::string FPath;
};

// The simulator starts with the old program, takes a full flash, then is stopped so that it writes
// its --save file. That file must match the build of the same inputs at every address of the
// device flash.
TEST(CliFlash, SimulatorProgramSavesWhatTheBuildWrites) {
    TTempDir Dir;
    TBootSim Sim({"--image", Example("old_program.hex"), "--id", ExampleID, "--busy-scale", "0.01",
                  "--save", Dir / "saved.hex"});
    // An empty path means the simulator printed no line, for example because execv failed.
    // Flashing would then have no port.
    ASSERT_FALSE(Sim.Path().empty());
    const TRunResult R = RunCliFast(Join({"flash", "--port", Sim.Path()}, ExampleFiles()));
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(Lines(R.Out), Join(ReadingLines(), DefaultSessionLines()));
    // Must come before saved.hex is read, since the simulator writes that file only when it is
    // ended this way.
    Sim.Stop();

    ASSERT_EQ(RunCli(Join(Join({"build"}, ExampleFiles()), {"-o", Dir / "image.hex"})).ExitCode, 0);
    // 0xA0000 plus 0x60000 is 0x100000, so both images span exactly 0xA0000..0xFFFFF, the
    // addresses the loop below walks.
    TBinaryImage Built(0xA0000, 0x60000);
    Built.LoadFromHexFile(Dir / "image.hex");
    TBinaryImage Saved(0xA0000, 0x60000);
    Saved.LoadFromHexFile(Dir / "saved.hex");
    // ASSERT stops at the first differing address and prints it in hex, rather than reporting
    // every one of up to 0x60000 mismatches.
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a)
        ASSERT_EQ(Saved.ByteAt(a), Built.ByteAt(a)) << std::hex << a;
}

// With --no-verify the session prints every default line but the last. Options in the --name=value
// form must work too, and the device must end at the requested 57600 baud.
TEST(CliFlash, VerifyOffEndsWithTheProgrammingLine) {
    auto Panel = StartPanel();
    const TRunResult R = RunCliFast(Join(
        {"flash", "--no-verify", "--baud=57600", "--port=" + Panel->SlavePath()}, ExampleFiles()));
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    auto Expected = Join(ReadingLines(), DefaultSessionLines());
    // Drops the last default session line, which a session without verification never prints.
    Expected.pop_back();
    EXPECT_EQ(Lines(R.Out), Expected);
    EXPECT_EQ(Panel->DeviceBaud(), 57600u);
    const auto Image =
        BuildImage(Example("program.hex"), {Example("english.hex"), Example("german.hex")});
    const std::vector<std::uint8_t> Flash = Panel->Flash();
    // The flash vector starts at 0xA0000, so address a is at index a - 0xA0000; for example
    // 0xF8100 is index 0x58100.
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a)
        ASSERT_EQ(Flash[a - 0xA0000], Image->ByteAt(a)) << std::hex << a;
}

// A patch covering 0xF8100..0xF82FF (0x200 bytes) is flashed with --range. Only the block holding
// it may be erased. Every byte of that block outside the range, and all other blocks, must keep
// what the panel held before.
TEST(CliFlash, RangePatchesOneRegionAndKeepsTheRestOfItsBlock) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const std::vector<std::uint8_t> Before = Panel->Flash();
    const auto Program = BuildImage(Example("program.hex"));
    TBinaryImage Patch(0xF8100, 0x200);
    for (std::uint32_t a = 0xF8100; a <= 0xF82FF; ++a)
        Patch.Cell(a) = Program->Cell(a);
    WriteIntelHexFile(Patch, Dir / "patch.hex");

    // Two --id values are given, the first not ExampleID, and the session must still succeed, so
    // the second ID is also tried. With --range the output has no "Reading" line, only the session
    // lines.
    const TRunResult R = RunCliFast({"flash", "--range", "0xF8100-0xF82FF", "--id",
                                     "11-22-33-44-55-66-77", "--id", ExampleID, "--baud", "115200",
                                     "--port", Panel->SlavePath(), Dir / "patch.hex"});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(Lines(R.Out), DefaultSessionLines());
    // Exactly one block is erased, the one at 0xF8000 that contains the range.
    EXPECT_EQ(Panel->Counters().ErasedBlocks, std::vector<std::uint32_t>{0xF8000});
    EXPECT_EQ(Panel->DeviceBaud(), 115200u);
    const std::vector<std::uint8_t> After = Panel->Flash();
    // Inside the range the expected byte is the program's; elsewhere, including 0xF8000..0xF80FF
    // and 0xF8300 onward in the same block, it is the byte captured before the flash.
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a) {
        const std::uint8_t Expected =
            a >= 0xF8100 && a <= 0xF82FF ? Program->ByteAt(a) : Before[a - 0xA0000];
        ASSERT_EQ(After[a - 0xA0000], Expected) << std::hex << a;
    }
}

// The same range session runs twice, each on a fresh panel. When stderr is a terminal it carries
// the bar, ending at 100 % Complete. When it is not, stderr stays empty.
TEST(CliFlash, ProgressBarOnlyOnATerminal) {
    TTempDir Dir;
    TBinaryImage Patch(0xFA000, 0x2000);
    // Fills the range with values 0x00..0x7F repeating every 128 addresses; for example 0xFA085
    // gets 0x05.
    for (std::uint32_t a = 0xFA000; a < 0xFC000; ++a)
        Patch.Cell(a) = static_cast<std::int32_t>(a & 0x7F);
    WriteIntelHexFile(Patch, Dir / "block.hex");
    const std::vector<std::string> Arguments = {"flash", "--range", "0xFA000-0xFBFFF",
                                                "--id",  ExampleID, Dir / "block.hex"};
    {
        auto Panel = StartPanel();
        TRunOptions Terminal;
        Terminal.ErrTerminal = true;
        const TRunResult R = RunCliFast(Join(Arguments, {"--port", Panel->SlavePath()}), Terminal);
        EXPECT_EQ(R.ExitCode, 0) << R.Err;
        EXPECT_EQ(Lines(R.Out), DefaultSessionLines());
        EXPECT_NE(R.Err.find("] 100%  Complete"), std::string::npos) << R.Err;
    }
    {
        auto Panel = StartPanel();
        const TRunResult R = RunCliFast(Join(Arguments, {"--port", Panel->SlavePath()}));
        EXPECT_EQ(R.ExitCode, 0) << R.Err;
        EXPECT_EQ(R.Err, "");
    }
}

// Every bar line drawn on the terminal: "[###---]  37%  Programming  01:12 left".
struct TBarLine {
    // Stays -1 only on a line that was never parsed; BarLines returns only parsed lines.
    int Percent = -1;
    std::string Stage;
    std::string Left; // "01:12 left"; empty when none
};

// Splits stderr at each "\r\033[K" (carriage return, then erase to end of line) and parses each
// piece that starts with '['. Example: "[###---]  37%  Programming  01:12 left". "] " is at 7 and
// "%  " at 12, so the percent text is " 37", which stoi turns into 37. The rest, "Programming
// 01:12 left", splits at the double space into the stage and the time left.
std::vector<TBarLine> BarLines(const std::string& Err) {
    std::vector<TBarLine> Result;
    const std::string Clear = "\r\033[K";
    for (std::size_t At = Err.find(Clear); At != std::string::npos;) {
        const std::size_t From = At + Clear.size();
        const std::size_t Next = Err.find(Clear, From);
        // For the last piece Next is npos, and npos as the length takes the rest of the string.
        const std::string Piece = Err.substr(From, Next == std::string::npos ? Next : Next - From);
        At = Next;
        // Skips empty pieces between two adjacent clears and text that is not a bar, such as a log
        // line written after a clear.
        if (Piece.empty() || Piece[0] != '[')
            continue;
        TBarLine Line;
        const std::size_t Close = Piece.find("] ");
        const std::size_t Percent = Piece.find("%  ");
        // A piece that starts with '[' but lacks either marker is reported as a failure, and
        // parsing carries on with the next piece.
        if (Close == std::string::npos || Percent == std::string::npos) {
            ADD_FAILURE() << "not a bar line: " << Piece;
            continue;
        }
        Line.Percent = std::stoi(Piece.substr(Close + 2, Percent - Close - 2));
        const std::string Rest = Piece.substr(Percent + 3);
        const std::size_t Gap = Rest.find("  ");
        Line.Stage = Rest.substr(0, Gap);
        // With no double space, as in "Complete", the whole rest is the stage and Left stays
        // empty.
        if (Gap != std::string::npos)
            Line.Left = Rest.substr(Gap + 2);
        Result.push_back(Line);
    }
    return Result;
}

// One session for the bar test. Arguments may hold the placeholders "BLOCK" and "OUT", which the
// test replaces with paths inside its own temporary folder.
struct TBarCase {
    const char* Name;
    std::vector<std::string> Arguments; // before --port
    std::vector<std::string> Stages;    // in order, as the bar names them
};

// Lets gtest print the case by its name alone.
void PrintTo(const TBarCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class CliBarLine : public testing::TestWithParam<TBarCase> {};

// One bar for the whole session on a terminal: it names each stage in turn, never goes back,
// tells the time left, and reaches 100 % only with its last line.
TEST_P(CliBarLine, OneBarOverTheWholeSessionWithStageAndTimeLeft) {
    // Runs the session on a fresh panel with stderr as a terminal, then checks the bar lines
    // parsed from stderr.
    const TBarCase& Case = GetParam();
    TTempDir Dir;
    TBinaryImage Patch(0xFA000, 0x2000);
    for (std::uint32_t a = 0xFA000; a < 0xFC000; ++a)
        Patch.Cell(a) = static_cast<std::int32_t>(a & 0x7F);
    WriteIntelHexFile(Patch, Dir / "block.hex");
    std::vector<std::string> Arguments;
    // Placeholders become real paths here, because the temporary folder exists only within the
    // test body.
    for (const std::string& Argument : Case.Arguments)
        Arguments.push_back(Argument == "BLOCK" ? std::string(Dir / "block.hex")
                            : Argument == "OUT" ? std::string(Dir / "out.hex")
                                                : Argument);
    auto Panel = StartPanel();
    TRunOptions Terminal;
    Terminal.ErrTerminal = true;
    const TRunResult R = RunCliFast(Join(Arguments, {"--port", Panel->SlavePath()}), Terminal);
    ASSERT_EQ(R.ExitCode, 0) << R.Err;

    const std::vector<TBarLine> Bars = BarLines(R.Err);
    // At least ten bar lines are needed, so that the ordering and time-left checks below cover
    // more than a few lines.
    ASSERT_GE(Bars.size(), 10u) << R.Err;
    std::vector<std::string> Stages;
    int Last = 0;
    for (std::size_t i = 0; i < Bars.size(); ++i) {
        const TBarLine& Bar = Bars[i];
        // Last starts at 0 and follows each line, so the percentages must never decrease from one
        // line to the next.
        EXPECT_GE(Bar.Percent, Last) << "went back at line " << i << " (" << Bar.Stage << ")";
        Last = Bar.Percent;
        // Only changes of stage are recorded, so repeated redraws of one stage count once. A stage
        // that came back after another would add a second entry, and the comparison at the end
        // would fail.
        if (Stages.empty() || Stages.back() != Bar.Stage)
            Stages.push_back(Bar.Stage);
        // The bar is drawn again below each log line: the last one may come more than once.
        if (Bar.Stage != "Complete") {
            // Before Complete, each line must be under 100 and end in " left" with at least one
            // character before it.
            EXPECT_LT(Bar.Percent, 100) << "100 % before the end, at " << Bar.Stage;
            EXPECT_TRUE(Bar.Left.size() > 5 && Bar.Left.substr(Bar.Left.size() - 5) == " left")
                << Bar.Left;
        } else {
            EXPECT_EQ(Bar.Percent, 100);
            EXPECT_EQ(Bar.Left, "");
        }
    }
    // The bar must finish on Complete at 100.
    EXPECT_EQ(Bars.back().Percent, 100);
    EXPECT_EQ(Bars.back().Stage, "Complete");
    // The distinct stages must appear exactly in the case's order.
    EXPECT_EQ(Stages, Case.Stages);
}

// Two flash sessions, one range-limited and one whole, plus a range read. The lambda names each
// instance after its case, for example
// Sessions/CliBarLine.OneBarOverTheWholeSessionWithStageAndTimeLeft/Read.
INSTANTIATE_TEST_SUITE_P(
    Sessions, CliBarLine,
    testing::Values(TBarCase{"Range",
                             {"flash", "--range", "0xFA000-0xFBFFF", "--id", ExampleID, "BLOCK"},
                             {"Connecting", "Erasing", "Programming", "Verifying", "Complete"}},
                    TBarCase{"WholeFlash",
                             {"flash", Example("program.hex"), Example("english.hex")},
                             {"Connecting", "Erasing", "Programming", "Verifying", "Complete"}},
                    TBarCase{"Read",
                             {"read", "--id", ExampleID, "--start", "0xFA000", "--end", "0xFBFFF",
                              "-o", "OUT"},
                             {"Connecting", "Reading", "Complete"}}),
    [](const testing::TestParamInfo<TBarCase>& Info) { return std::string(Info.param.Name); });

// A device fault, the stdout line it leaves without its ending, the first stderr line, and any
// hint lines that follow it.
struct TFailureCase {
    const char* Name;
    TDeviceOptions Device;
    std::vector<std::string> Options;
    std::string LastLine; // the line left open
    std::string Error;
    std::string Hints = {}; // the lines that follow the error, each ending in a line end
};

// Test names say which case it is; no need for the bytes of the case.
void PrintTo(const TFailureCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

// Applies Set to default device options. A captureless lambda converts to this function pointer,
// so each case changes just the one fault field it names.
TDeviceOptions Faulty(void (*Set)(TDeviceOptions&)) {
    TDeviceOptions Device;
    Set(Device);
    return Device;
}

class CliFlashFailures : public testing::TestWithParam<TFailureCase> {};

// Runs a full flash at the real pacing against the faulty panel. It needs exit 1, stderr holding
// exactly the error and hints, and stdout matching a complete session line by line up to the one
// left open.
TEST_P(CliFlashFailures, LeaveTheLineOpenShowTheBoxTextAndExit1) {
    const TFailureCase& Case = GetParam();
    auto Panel = StartPanel(Case.Device);
    auto Arguments = Join({"flash", "--port", Panel->SlavePath()}, Case.Options);
    const TRunResult R = RunCli(Join(Arguments, ExampleFiles()));
    EXPECT_EQ(R.ExitCode, 1);
    // Each hint line ends in a line end already. With no hints, stderr must therefore be exactly
    // one line.
    EXPECT_EQ(R.Err, Case.Error + "\n" + Case.Hints);
    const std::vector<std::string> Out = Lines(R.Out);
    ASSERT_FALSE(Out.empty());
    EXPECT_EQ(Out.back(), Case.LastLine) << R.Out;
    // Every line before the open one is complete, as in the window.
    const auto Complete = Join(ReadingLines(), DefaultSessionLines());
    // at() throws if stdout has more lines than a complete session, and gtest reports the throw as
    // a failure.
    for (std::size_t i = 0; i + 1 < Out.size(); ++i)
        EXPECT_EQ(Out[i], Complete.at(i));
}

// Six faults, each stopping the session at a different stage. The open line shows which stage it
// reached. The ShortVersion line keeps its trailing space after the dash.
INSTANTIATE_TEST_SUITE_P(
    Faults, CliFlashFailures,
    testing::Values(TFailureCase{"Silent",
                                 Faulty([](TDeviceOptions& D) { D.SilentFromStart = true; }),
                                 {},
                                 "Initialising Communications Interface...",
                                 "Failed to synchronise comms - Restart CPU"},
                    TFailureCase{"WrongBaudEcho",
                                 Faulty([](TDeviceOptions& D) { D.WrongBaudEchoes = 1000; }),
                                 {},
                                 "Initialising Communications Interface...",
                                 "Unable to set baud - Restart CPU"},
                    TFailureCase{"ShortVersion",
                                 Faulty([](TDeviceOptions& D) { D.ShortVersion = true; }),
                                 {},
                                 "M16C Flash Version String - ",
                                 "Failed to read bootloader version"},
                    TFailureCase{"IDRefused",
                                 Faulty([](TDeviceOptions& D) { D.RefuseAllIDs = true; }),
                                 {},
                                 "Verifying Software ID...",
                                 "Software ID not matched",
                                 "hint: the software IDs tried: FF-FF-FF-FF-FF-FF-FF, "
                                 "A3-5C-19-77-0D-00-6B\n"
                                 "hint: the panel's program has an ID that this image's table "
                                 "does not hold\n"},
                    TFailureCase{"EraseError",
                                 Faulty([](TDeviceOptions& D) { D.EraseError = true; }),
                                 {},
                                 "Erasing flash program area...",
                                 "Erase Failed"},
                    TFailureCase{"ProgramError",
                                 Faulty([](TDeviceOptions& D) { D.ProgramErrorPage = 0xFFF00; }),
                                 {},
                                 "Programming Flash Device...",
                                 "Programming failed"}),
    [](const testing::TestParamInfo<TFailureCase>& Info) { return Info.param.Name; });

// An image whose ID is not in the known list fails before any session starts: stdout stops after
// the file's "Reading" line, and the panel receives no byte.
TEST(CliFlash, UnsupportedIDNeverTouchesThePort) {
    TTempDir Dir;
    auto Panel = StartPanel();
    auto Image = BuildImage(Example("program.hex"));
    Image->WriteWord(0xFFFFA, 0x4200, 0); // ID7 (0xFFFFB) becomes 42
    WriteFile(Dir / "other.hex", IntelHexText(*Image));
    const TRunResult R = RunCli({"flash", "--port", Panel->SlavePath(), Dir / "other.hex"});
    EXPECT_EQ(R.ExitCode, 1);
    // No "Initialising" line is printed, so the ID check comes before the port is opened.
    EXPECT_EQ(R.Out, "Reading other.hex\n");
    EXPECT_EQ(R.Err, "Unable to match Software to known ID list\n");
    EXPECT_EQ(Panel->Counters().BytesReceived, 0u);
}

// The port path cannot be opened, yet the exit code is 1 with the range error rather than 3 with a
// port error. The data check therefore comes before the port is opened, though after the
// "Initialising" line is printed.
TEST(CliFlash, RangeOutsideTheDeviceFlash) {
    TTempDir Dir;
    TBinaryImage Low(0x90000, 0x100);
    Low.Cell(0x90000) = 1;
    WriteIntelHexFile(Low, Dir / "low.hex");
    const TRunResult R = RunCli(
        {"flash", "--port", "/dev/null/none", "--range", "0x90000-0x900FF", Dir / "low.hex"});
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Out, "Initialising Communications Interface...\n");
    EXPECT_EQ(R.Err, "Data outside M16C flash range\n");
}

// A port path that does not exist exits 3 with the open error and a hint naming the path.
TEST(CliFlash, MissingDeviceExits3WithAHint) {
    TTempDir Dir;
    const std::string Device = Dir / "ttyNone";
    const TRunResult R = RunCli(Join({"flash", "--port", Device}, ExampleFiles()));
    EXPECT_EQ(R.ExitCode, 3);
    EXPECT_EQ(Lines(R.Out), Join(ReadingLines(), {"Initialising Communications Interface..."}));
    const std::vector<std::string> Err = Lines(R.Err);
    ASSERT_EQ(Err.size(), 2u) << R.Err;
    EXPECT_EQ(Err[0], "Failed to open communications port");
    // rfind with position 0 is a prefix test. Text after "does not exist" is left unchecked.
    EXPECT_EQ(Err[1].rfind("hint: " + Device + " does not exist", 0), 0u) << Err[1];
}

// A forked child takes an exclusive lock on the panel's terminal first. The CLI must then exit 3,
// name the holder's pid in its hint, and send the panel nothing.
TEST(CliFlash, PortHeldByAnotherProcessExits3NamingIt) {
    auto Panel = StartPanel();
    // Another holder of the port, as a second programmer would be: a child process that takes
    // the port's lock and waits.
    int Ready[2];
    ASSERT_EQ(::pipe(Ready), 0);
    // The child reports over the pipe whether it got the lock, then pauses so the lock lasts until
    // it is killed. The CLI runs only after the parent has read that byte.
    const pid_t Holder = ::fork();
    ASSERT_GE(Holder, 0);
    if (Holder == 0) {
        const int Fd = ::open(Panel->SlavePath().c_str(), O_RDWR | O_NOCTTY);
        // LOCK_NB makes a failed lock return at once instead of blocking, so the child always
        // writes its byte.
        const bool Locked = Fd >= 0 && ::flock(Fd, LOCK_EX | LOCK_NB) == 0;
        const char Byte = Locked ? 'y' : 'n';
        (void)!::write(Ready[1], &Byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(Ready[1]);
    char Byte = 0;
    ASSERT_EQ(::read(Ready[0], &Byte, 1), 1);
    ::close(Ready[0]);
    // 'n' fails the test here, instead of testing a port that nobody holds.
    ASSERT_EQ(Byte, 'y');

    // The holder is killed and reaped before any ASSERT below, so a failure cannot leave it
    // paused. The forked child keeps the test program's process name, which the hint shows in
    // parentheses.
    const TRunResult R = RunCli(Join({"flash", "--port", Panel->SlavePath()}, ExampleFiles()));
    ::kill(Holder, SIGKILL);
    ::waitpid(Holder, nullptr, 0);
    EXPECT_EQ(R.ExitCode, 3);
    const std::vector<std::string> Err = Lines(R.Err);
    ASSERT_EQ(Err.size(), 2u) << R.Err;
    EXPECT_EQ(Err[0], "Failed to open communications port");
    EXPECT_EQ(Err[1], "hint: " + Panel->SlavePath() + " is in use by process " +
                          std::to_string(Holder) + " (cli_tests)");
    EXPECT_EQ(Panel->Counters().BytesReceived, 0u);
}

// Makes the port unopenable for the CLI and checks that its hint names the group that owns the
// terminal.
TEST(CliFlash, MissingPermissionExits3NamingTheGroup) {
    auto Panel = StartPanel();
    TRunOptions Options;
    // Root opens any device: the program then runs as nobody, who is not in the terminal's
    // group, from copies that nobody can reach wherever the checkout lives.
    TTempDir Dir(TTempDir::ForOthers);
    std::string Program = CliPath();
    std::vector<std::string> Files = ExampleFiles();
    // As root, the CLI runs as user and group 65534, the ids the comment above calls nobody, using
    // the program and example files copied into the shared folder.
    if (::geteuid() == 0) {
        Options.User = 65534;
        Options.Group = 65534;
        // Copies the program and the three examples into Dir and returns the copied program's
        // path.
        Program = CopyProgramInto(Dir, {"program.hex", "english.hex", "german.hex"});
        Files = {Dir / "program.hex", Dir / "english.hex", Dir / "german.hex"};
        Options.WorkingDirectory = Dir.Path();
        // A state folder nobody may write, as a user's own is: the download's record goes to
        // the records database there.
        ASSERT_EQ(::mkdir((Dir / "state").c_str(), 0700), 0);
        ASSERT_EQ(::chown((Dir / "state").c_str(), 65534, 65534), 0);
        Options.StateHome = Dir / "state";
    } else {
        // Not root: clearing every permission bit makes opening the terminal fail for its owner
        // too.
        ASSERT_EQ(::chmod(Panel->SlavePath().c_str(), 0), 0);
    }
    struct stat Info {};
    ASSERT_EQ(::stat(Panel->SlavePath().c_str(), &Info), 0);
    // The group name must be looked up, because the hint names the group rather than its number.
    const group* Owner = ::getgrgid(Info.st_gid);
    ASSERT_NE(Owner, nullptr);
    const TRunResult R =
        RunProgram(Join({Program, "flash", "--port", Panel->SlavePath()}, Files), Options);
    EXPECT_EQ(R.ExitCode, 3) << R.Err;
    EXPECT_EQ(Lines(R.Out), Join(ReadingLines(), {"Initialising Communications Interface..."}));
    const std::vector<std::string> Err = Lines(R.Err);
    // Only the first two stderr lines are checked; more may follow.
    ASSERT_GE(Err.size(), 2u) << R.Err;
    EXPECT_EQ(Err[0], "Failed to open communications port");
    EXPECT_EQ(Err[1], "hint: no permission to open " + Panel->SlavePath() +
                          ", which belongs to group " + Owner->gr_name);
    EXPECT_EQ(Panel->Counters().BytesReceived, 0u);
}

// A signal and how many times it is sent back to back.
struct TSignalCase {
    const char* Name;
    int Signal;
    int Count;
};

// Test names say which case it is; no need for the bytes of the case.
void PrintTo(const TSignalCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class CliFlashStop : public testing::TestWithParam<TSignalCase> {};

// Signals the CLI when programming starts. It must exit 130 by itself, with no signal exit, leave
// the programming line open, stop talking to the panel, and free the port for the next run.
TEST_P(CliFlashStop, DuringProgrammingStopsAsFlashStopAndExits130) {
    const TSignalCase& Case = GetParam();
    auto Panel = StartPanel();
    TRunOptions Options;
    bool Sent = false;
    // The callback runs again on later output, so Sent keeps the signals from being sent more than
    // once.
    Options.OnOutput = [&](const std::string& Out, int Pid) {
        // This line is written when the programming line opens.
        if (!Sent &&
            Out.find("Erasing flash program area...Erase complete\n") != std::string::npos) {
            Sent = true;
            for (int i = 0; i < Case.Count; ++i)
                ::kill(Pid, Case.Signal);
        }
    };
    Options.Timeout = std::chrono::milliseconds(20000);
    const TRunResult R =
        RunCli(Join({"flash", "--port", Panel->SlavePath()}, ExampleFiles()), Options);
    EXPECT_TRUE(Sent);
    // Signal 0 means the process exited normally, so the CLI handled every signal rather than
    // being ended by one.
    EXPECT_EQ(R.Signal, 0);
    EXPECT_EQ(R.ExitCode, 130) << R.Err;
    // The log's last line stays open, as the window leaves it; standard error tells the stage
    // and what the stop left of the panel.
    EXPECT_EQ(R.Err, "The download was stopped while programming the flash.\n"
                     "The panel's flash is incomplete: flash it again before use.\n");
    EXPECT_EQ(Lines(R.Out).back(), "Programming Flash Device...");
    // The session ended: nothing more reaches the panel, and most pages were never programmed.
    const std::uint64_t Received = Panel->Counters().BytesReceived;
    // Bytes counted before the pause must still be the total after it, showing nothing reaches the
    // panel once the CLI has exited.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Panel->Counters().BytesReceived, Received);
    EXPECT_LT(Panel->Counters().PagePrograms.size(), 100u);
    // And the port is free: a second programmer gets past the port to the panel.
    Panel->Reset();
    TTempDir Dir;
    const TRunResult Again = RunCli({"read", "--port", Panel->SlavePath(), "--id", ExampleID,
                                     "--start", "0xFFF00", "-o", Dir / "top.hex"});
    EXPECT_EQ(Again.ExitCode, 0) << Again.Err;
}

// Interrupt once and twice, terminate and hang-up must all end the same way.
INSTANTIATE_TEST_SUITE_P(
    Signals, CliFlashStop,
    testing::Values(TSignalCase{"CtrlC", SIGINT, 1}, TSignalCase{"CtrlCTwice", SIGINT, 2},
                    TSignalCase{"Terminate", SIGTERM, 1}, TSignalCase{"HangUp", SIGHUP, 1}),
    [](const testing::TestParamInfo<TSignalCase>& Info) { return Info.param.Name; });

// A read prints four session lines and no "Reading" line, writes the panel's bytes for
// 0xFE000..0xFFFFF, and neither erases nor programs anything.
TEST(CliRead, ReturnsWhatThePanelHolds) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const TRunResult R = RunCli({"read", "--port", Panel->SlavePath(), "--id", ExampleID, "--start",
                                 "0xFE000", "--end", "0xFFFFF", "-o", Dir / "back.hex"});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(Lines(R.Out),
              (std::vector<std::string>{"Initialising Communications Interface...Complete",
                                        "M16C Flash Version String - VER.1.00",
                                        "Verifying Software ID...matched OK",
                                        "Reading Flash Device...OK"}));
    // 0xFE000 plus 0x2000 is 0x100000, so the image covers exactly the range that was read.
    TBinaryImage Back(0xFE000, 0x2000);
    Back.LoadFromHexFile(Dir / "back.hex");
    const std::vector<std::uint8_t> Flash = Panel->Flash();
    for (std::uint32_t a = 0xFE000; a <= 0xFFFFF; ++a)
        ASSERT_EQ(Back.Cell(a), Flash[a - 0xA0000]) << std::hex << a;
    EXPECT_TRUE(Panel->Counters().ErasedBlocks.empty());
    EXPECT_TRUE(Panel->Counters().PagePrograms.empty());
}

// With no --start or --end, a read covers 0xA0000..0xFFFFF. That is slow at the real pacing, hence
// the fast build.
TEST(CliRead, WholeFlashByDefault) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const TRunResult R = RunCliFast(
        {"read", "--port", Panel->SlavePath(), "--id", ExampleID, "-o", Dir / "all.hex"});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    TBinaryImage Back(0xA0000, 0x60000);
    Back.LoadFromHexFile(Dir / "all.hex");
    const std::vector<std::uint8_t> Flash = Panel->Flash();
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a)
        ASSERT_EQ(Back.Cell(a), Flash[a - 0xA0000]) << std::hex << a;
}

// Without --id, only the default ID is tried, and the hint names it. A refused read must leave no
// output file.
TEST(CliRead, WrongIDWritesNoFile) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const TRunResult R =
        RunCli({"read", "--port", Panel->SlavePath(), "--start", "0xFFF00", "-o", Dir / "x.hex"});
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Err, "Software ID not matched\n"
                     "hint: the software ID tried: FF-FF-FF-FF-FF-FF-FF\n"
                     "hint: give another ID with --id: the ID of the program that the panel "
                     "holds, which 'px80flash-cli info PROGRAM.hex' prints\n");
    EXPECT_EQ(Lines(R.Out).back(), "Verifying Software ID...");
    EXPECT_FALSE(std::filesystem::exists(Dir / "x.hex"));
}

// A settings file next to a copy of the program maps port names to paths. "com7" in lower case
// still finds the COM7 entry, whose path is absent, giving exit 3 with the does-not-exist hint.
TEST(CliPorts, ComPortMappedBySettingsFile) {
    TTempDir Dir;
    auto Panel = StartPanel();
    std::filesystem::copy_file(CliPath(), Dir / "px80flash-cli");
    WriteFile(Dir / "px80flash.ini", "[FlashOptions]\nProgram=1\nVerify=1\n[Ports]\nCOM6=" +
                                         Panel->SlavePath() + "\nCOM7=" + Dir / "absent" + "\n");
    const TRunResult Read = RunProgram({Dir / "px80flash-cli", "read", "--port", "COM6", "--id",
                                        ExampleID, "--start", "0xFFF00", "-o", Dir / "x.hex"});
    EXPECT_EQ(Read.ExitCode, 0) << Read.Err;
    const TRunResult Absent =
        RunProgram({Dir / "px80flash-cli", "read", "--port", "com7", "-o", Dir / "y.hex"});
    EXPECT_EQ(Absent.ExitCode, 3);
    EXPECT_NE(Absent.Err.find("hint: " + Dir / "absent" + " does not exist"), std::string::npos)
        << Absent.Err;
}

} // namespace

namespace {

// The ID "ALeRASE" makes some loaders erase the whole flash: every command that sends IDs
// refuses it before the port is opened, as a session failure.
TEST(CliFlash, ForcedEraseIDIsRefusedBeforeThePortIsOpened) {
    // For flash, verify and read alike, the refused ID is rejected even when a usable ID comes
    // first. Only the "Initialising" line is printed, the panel receives no byte, and read writes
    // no file.
    TTempDir Dir;
    TBinaryImage Patch(0xFFF00, 0x100);
    Patch.Cell(0xFFF00) = 0x12;
    WriteIntelHexFile(Patch, Dir / "patch.hex");
    const std::string ForcedErase = "41-4c-65-52-41-53-45";
    const std::vector<std::vector<std::string>> Commands = {
        {"flash", "--range", "0xFFF00-0xFFFFF", Dir / "patch.hex"},
        {"verify", "--range", "0xFFF00-0xFFFFF", Dir / "patch.hex"},
        {"read", "--start", "0xFFF00", "-o", Dir / "read.hex"},
    };
    for (const std::vector<std::string>& Command : Commands) {
        // A fresh panel per command, so each one's zero byte count is its own.
        auto Panel = StartPanel();
        const TRunResult R = RunCli(
            Join(Command, {"--id", ExampleID, "--id", ForcedErase, "--port", Panel->SlavePath()}));
        // Names the command in any failure reported below it.
        SCOPED_TRACE(Command.front());
        EXPECT_EQ(R.ExitCode, 1);
        EXPECT_EQ(R.Out, "Initialising Communications Interface...\n");
        EXPECT_EQ(Lines(R.Err),
                  std::vector<std::string>{"Software ID " + ForcedErase +
                                           " is refused: it spells \"ALeRASE\", which makes the "
                                           "boot loader of some M16C parts erase the whole flash"});
        EXPECT_EQ(Panel->Counters().BytesReceived, 0u);
    }
    // Checked after the loop: the read command's refusal must have left no file behind.
    EXPECT_FALSE(std::filesystem::exists(Dir / "read.hex"));
}

} // namespace
