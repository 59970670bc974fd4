// px80flash-cli's files and names: argument bytes kept as they are, the reasons of output
// failures, and the formats of read. Everything is written in the tests' own folders.
#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace clitest;
namespace fs = std::filesystem;

namespace {

// Names that are not valid UTF-8 (nor text in any other encoding a decoder might guess).
const std::string OddProgram = "prog\xff\xfe.hex";
const std::string OddOutput = "out\xe9\x80.hex";
const std::string OddPort = "tty\xc3\x28";

TEST(CliArguments, NameBytesReachTheFileSystemUnchanged) {
    TTempDir Dir;
    fs::copy_file(Example("program.hex"), Dir / OddProgram);

    const TRunResult Info = RunCli({"info", Dir / OddProgram});
    EXPECT_EQ(Info.ExitCode, 0) << Info.Err;
    EXPECT_EQ(Lines(Info.Out).front(), "Reading " + OddProgram);

    const TRunResult Build = RunCli({"build", Dir / OddProgram, "-o", Dir / OddOutput});
    EXPECT_EQ(Build.ExitCode, 0) << Build.Err;
    EXPECT_TRUE(fs::exists(Dir / OddOutput));

    const TRunResult Flash = RunCli({"flash", "--port", Dir / OddPort, Dir / OddProgram});
    EXPECT_EQ(Flash.ExitCode, 3);
    EXPECT_EQ(Lines(Flash.Err),
              (std::vector<std::string>{"Failed to open communications port",
                                        "hint: " + Dir / OddPort +
                                            " does not exist (No such file or directory)"}));
}

struct TUnwritableCase {
    const char* Name;
    std::string Output; // relative to the folder
    std::string Hint;   // "@" stands for the folder
};

void PrintTo(const TUnwritableCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class CliUnwritableOutput : public testing::TestWithParam<TUnwritableCase> {};

TEST_P(CliUnwritableOutput, SaysWhyAndKeepsWhatWasThere) {
    const TUnwritableCase& Case = GetParam();
    // A folder that only its owner may write in; root writes anywhere, so the program then runs
    // as nobody, from copies nobody can reach.
    TTempDir Dir(TTempDir::ForOthers);
    fs::create_directory(Dir / "closed");
    WriteFile(Dir / "closed/out.hex", "old\n");
    ::chmod((Dir / "closed").c_str(), 0555);
    fs::create_directory(Dir / "folder.hex");
    TRunOptions Options;
    std::string Program = CliPath();
    if (::geteuid() == 0) {
        Options.User = 65534;
        Options.Group = 65534;
        Program = CopyProgramInto(Dir, {"program.hex"});
    } else {
        fs::copy_file(Example("program.hex"), Dir / "program.hex");
    }
    const TRunResult R =
        RunProgram({Program, "build", Dir / "program.hex", "-o", Dir / Case.Output}, Options);
    ::chmod((Dir / "closed").c_str(), 0755);
    EXPECT_EQ(R.ExitCode, 1);
    std::string Hint = Case.Hint;
    for (std::size_t At; (At = Hint.find('@')) != std::string::npos;)
        Hint.replace(At, 1, Dir.Path());
    EXPECT_EQ(Lines(R.Err),
              (std::vector<std::string>{"Unable to write to " + Dir / Case.Output + ".", Hint}));
    EXPECT_EQ(ReadFile(Dir / "closed/out.hex"), "old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir / "closed"), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, CliUnwritableOutput,
    testing::Values(TUnwritableCase{"NoPermission", "closed/out.hex",
                                    "hint: no permission to write in the folder @/closed"},
                    TUnwritableCase{"MissingFolder", "none/out.hex",
                                    "hint: the folder @/none does not exist"},
                    TUnwritableCase{"Folder", "folder.hex", "hint: @/folder.hex is a folder"}),
    [](const testing::TestParamInfo<TUnwritableCase>& Info) { return Info.param.Name; });

struct TReadFormatCase {
    const char* Name;
    std::string Output; // "-": standard output
    bool Binary;
};

void PrintTo(const TReadFormatCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class CliReadFormats : public testing::TestWithParam<TReadFormatCase> {};

TEST_P(CliReadFormats, BinForANameEndingInBinElseIntelHex) {
    const TReadFormatCase& Case = GetParam();
    TTempDir Dir;
    auto Panel = StartPanel();
    const std::string Output = Case.Output == "-" ? "-" : Dir / Case.Output;
    const TRunResult R = RunCli({"read", "--port", Panel->SlavePath(), "--id", ExampleID, "--start",
                                 "0xFFE00", "-o", Output});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    const std::vector<std::string> Log = {
        "Initialising Communications Interface...Complete", "M16C Flash Version String - VER.1.00",
        "Verifying Software ID...matched OK", "Reading Flash Device...OK"};
    // With the data on standard output, the log moves to standard error.
    EXPECT_EQ(Lines(Case.Output == "-" ? R.Err : R.Out), Log);
    const std::string Written = Case.Output == "-" ? R.Out : ReadFile(Output);
    const std::vector<std::uint8_t> Flash = Panel->Flash();
    const std::string Expected(Flash.end() - 0x200, Flash.end());
    if (Case.Binary) {
        EXPECT_TRUE(Written == Expected);
        return;
    }
    WriteFile(Dir / "check.hex", Written);
    TBinaryImage Back(0xFFE00, 0x200);
    Back.LoadFromHexFile(Dir / "check.hex");
    for (std::uint32_t a = 0xFFE00; a <= 0xFFFFF; ++a)
        ASSERT_EQ(Back.Cell(a), static_cast<std::uint8_t>(Expected[a - 0xFFE00])) << std::hex << a;
}

INSTANTIATE_TEST_SUITE_P(Names, CliReadFormats,
                         testing::Values(TReadFormatCase{"UpperCaseBin", "backup.BIN", true},
                                         TReadFormatCase{"Bin", "backup.bin", true},
                                         TReadFormatCase{"Hex", "backup.hex", false},
                                         TReadFormatCase{"OtherName", "backup.img", false},
                                         TReadFormatCase{"StandardOutput", "-", false}),
                         [](const testing::TestParamInfo<TReadFormatCase>& Info) {
                             return Info.param.Name;
                         });

// Standard output and other descriptors named as files are written where they stand: a file
// opened for appending keeps what it held, a pipe gets the data, and for standard output the
// log goes to standard error. Each case writes only to a descriptor of its own.
TEST(CliReadToDescriptor, NamedDescriptorsAreWrittenInPlace) {
    struct TCase {
        const char* Name;
        std::string Output;
        int ChildFd;   // where the child gets our append-mode file; -1: none (stdout a pipe)
        bool LogOnErr; // the log moves to standard error
    };
    const TCase Cases[] = {
        {"DevStdoutPipe", "/dev/stdout", -1, true},     {"DevStdoutAppend", "/dev/stdout", 1, true},
        {"ProcSelfFdOne", "/proc/self/fd/1", 1, true},  {"DevFdFive", "/dev/fd/5", 5, false},
        {"ProcSelfFdSix", "/proc/self/fd/6", 6, false},
    };
    const std::vector<std::string> Log = {
        "Initialising Communications Interface...Complete", "M16C Flash Version String - VER.1.00",
        "Verifying Software ID...matched OK", "Reading Flash Device...OK"};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        auto Panel = StartPanel();
        const std::vector<std::uint8_t> Flash = Panel->Flash();
        TTempDir Dir;
        const std::string Archive = Dir / "archive.hex";
        WriteFile(Archive, "kept before\n");
        const int Fd = ::open(Archive.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(Fd, 0);
        TRunOptions Run;
        if (Case.ChildFd >= 0)
            Run.Descriptors.push_back({Case.ChildFd, Fd});
        const TRunResult R = RunCli({"read", "--port", Panel->SlavePath(), "--id", ExampleID,
                                     "--start", "0xFFE00", "-o", Case.Output},
                                    Run);
        ::close(Fd);
        ASSERT_EQ(R.ExitCode, 0) << R.Err;
        EXPECT_EQ(Lines(Case.LogOnErr ? R.Err : R.Out), Log);
        std::string Written;
        if (Case.ChildFd < 0) {
            Written = R.Out;
        } else {
            const std::string All = ReadFile(Archive);
            ASSERT_EQ(All.rfind("kept before\n", 0), 0u) << All;
            Written = All.substr(12);
        }
        EXPECT_TRUE(fs::is_regular_file(Archive));
        WriteFile(Dir / "check.hex", Written);
        TBinaryImage Back(0xFFE00, 0x200);
        Back.LoadFromHexFile(Dir / "check.hex");
        for (std::uint32_t a = 0xFFE00; a <= 0xFFFFF; ++a)
            ASSERT_EQ(Back.Cell(a), Flash[a - 0xA0000]) << std::hex << a;
    }
}

} // namespace
