// The writer of the command line's output files, in this process and, for the stop signals, in
// a small program of its own. Everything happens in the test's own folder; no device node is
// ever written.
#include "cli/system/OutputFile.h"

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace clitest;
namespace fs = std::filesystem;

namespace {

std::set<std::string> Names(const TTempDir& Dir) {
    std::set<std::string> Result;
    for (const auto& Entry : fs::directory_iterator(Dir.Path()))
        Result.insert(Entry.path().filename().string());
    return Result;
}

mode_t CurrentUmask() {
    // Reading the umask means setting it; this test's own process may do so.
    const mode_t Mask = ::umask(022);
    ::umask(Mask);
    return Mask;
}

struct TTargetCase {
    const char* Name;
    // Prepares the folder; returns the name to write to, relative to the folder.
    std::string (*Prepare)(const TTempDir& Dir);
    // Where the bytes must end up, relative to the folder.
    std::string Landing;
    // What the folder holds afterwards.
    std::set<std::string> After;
    // The mode the written file must have; 0: the mode a new file gets from the umask.
    mode_t Mode;
};

void PrintTo(const TTargetCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class OutputTargets : public testing::TestWithParam<TTargetCase> {};

TEST_P(OutputTargets, ReplaceOnlyWhatIsARegularFile) {
    const TTargetCase& Case = GetParam();
    TTempDir Dir;
    const std::string Name = Dir / Case.Prepare(Dir);
    struct stat Before {};
    const bool Existed = ::stat((Dir / Case.Landing).c_str(), &Before) == 0;
    const mode_t Mask = CurrentUmask();

    WriteOutputFile(Name, "new bytes\n");

    EXPECT_EQ(ReadFile(Dir / Case.Landing), "new bytes\n");
    EXPECT_EQ(Names(Dir), Case.After);
    struct stat After {};
    ASSERT_EQ(::lstat((Dir / Case.Landing).c_str(), &After), 0);
    EXPECT_TRUE(S_ISREG(After.st_mode));
    EXPECT_EQ(After.st_mode & 07777, Case.Mode ? Case.Mode : 0666 & ~Mask);
    // Replaced, not written over: a reader of the old file keeps the old bytes.
    if (Existed) {
        EXPECT_NE(After.st_ino, Before.st_ino);
    }
    EXPECT_EQ(CurrentUmask(), Mask);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OutputTargets,
    testing::Values(TTargetCase{"NewName",
                                [](const TTempDir&) { return std::string("out.hex"); },
                                "out.hex",
                                {"out.hex"},
                                0},
                    TTargetCase{"ExistingFileKeepsItsMode",
                                [](const TTempDir& Dir) {
                                    WriteFile(Dir / "out.hex", "old bytes\n");
                                    ::chmod((Dir / "out.hex").c_str(), 0640);
                                    return std::string("out.hex");
                                },
                                "out.hex",
                                {"out.hex"},
                                0640},
                    TTargetCase{"LinkToAFileStaysALink",
                                [](const TTempDir& Dir) {
                                    fs::create_directory(Dir / "store");
                                    WriteFile(Dir / "store/real.hex", "old bytes\n");
                                    ::chmod((Dir / "store/real.hex").c_str(), 0600);
                                    fs::create_symlink("store/real.hex", Dir / "link.hex");
                                    return std::string("link.hex");
                                },
                                "store/real.hex",
                                {"link.hex", "store"},
                                0600},
                    TTargetCase{"DanglingLinkCreatesItsTarget",
                                [](const TTempDir& Dir) {
                                    fs::create_symlink("made.hex", Dir / "link.hex");
                                    return std::string("link.hex");
                                },
                                "made.hex",
                                {"link.hex", "made.hex"},
                                0}),
    [](const testing::TestParamInfo<TTargetCase>& Info) { return Info.param.Name; });

TEST(OutputTargets, LinkStaysALinkToTheSameFile) {
    TTempDir Dir;
    WriteFile(Dir / "real.hex", "old\n");
    fs::create_symlink("real.hex", Dir / "link.hex");
    WriteOutputFile(Dir / "link.hex", "new\n");
    EXPECT_TRUE(fs::is_symlink(Dir / "link.hex"));
    EXPECT_EQ(fs::read_symlink(Dir / "link.hex"), "real.hex");
}

TEST(OutputTargets, NamedPipeIsWrittenInPlace) {
    TTempDir Dir;
    const std::string Pipe = Dir / "pipe.hex";
    ASSERT_EQ(::mkfifo(Pipe.c_str(), 0600), 0);
    std::string Received;
    std::thread Reader([&] {
        const int Fd = ::open(Pipe.c_str(), O_RDONLY);
        char Buffer[4096];
        for (ssize_t Got; Fd >= 0 && (Got = ::read(Fd, Buffer, sizeof Buffer)) > 0;)
            Received.append(Buffer, static_cast<std::size_t>(Got));
        ::close(Fd);
    });
    const std::string Bytes(200000, 'p'); // more than a pipe holds at once
    WriteOutputFile(Pipe, Bytes);
    Reader.join();
    EXPECT_TRUE(Received == Bytes);
    struct stat Info {};
    ASSERT_EQ(::lstat(Pipe.c_str(), &Info), 0);
    EXPECT_TRUE(S_ISFIFO(Info.st_mode));
    EXPECT_EQ(Names(Dir), std::set<std::string>{"pipe.hex"});
}

struct TRefusalCase {
    const char* Name;
    std::string (*Prepare)(const TTempDir& Dir); // the name, relative to the folder
    std::string Reason;                          // "@" stands for the folder
};

void PrintTo(const TRefusalCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class OutputRefusals : public testing::TestWithParam<TRefusalCase> {};

TEST_P(OutputRefusals, SayWhyAndLeaveNothingBehind) {
    const TRefusalCase& Case = GetParam();
    TTempDir Dir;
    const std::string Name = Dir / Case.Prepare(Dir);
    const std::set<std::string> Before = Names(Dir);
    std::string Reason = Case.Reason;
    for (std::size_t At; (At = Reason.find('@')) != std::string::npos;)
        Reason.replace(At, 1, Dir.Path());
    try {
        WriteOutputFile(Name, "bytes\n");
        FAIL() << "written";
    } catch (const TOutputError& Error) {
        EXPECT_EQ(Error.Message(), "Unable to write to " + Name);
        EXPECT_EQ(Error.Reason(), Reason);
    }
    EXPECT_EQ(Names(Dir), Before);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, OutputRefusals,
    testing::Values(TRefusalCase{"Folder",
                                 [](const TTempDir& Dir) {
                                     fs::create_directory(Dir / "out.hex");
                                     return std::string("out.hex");
                                 },
                                 "@/out.hex is a folder"},
                    TRefusalCase{"MissingFolder",
                                 [](const TTempDir&) { return std::string("none/out.hex"); },
                                 "the folder @/none does not exist"},
                    TRefusalCase{"PathThroughAFile",
                                 [](const TTempDir& Dir) {
                                     WriteFile(Dir / "file", "");
                                     return std::string("file/out.hex");
                                 },
                                 "@/file/out.hex: Not a directory"}),
    [](const testing::TestParamInfo<TRefusalCase>& Info) { return Info.param.Name; });

struct TStopCase {
    const char* Name;
    int Signal;
    bool Existing; // the output replaces a file
};

void PrintTo(const TStopCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class OutputStop : public testing::TestWithParam<TStopCase> {};

TEST_P(OutputStop, LeavesNoTemporaryFileAndExits130) {
    const TStopCase& Case = GetParam();
    TTempDir Dir;
    if (Case.Existing)
        WriteFile(Dir / "out.hex", "old bytes\n");
    const std::set<std::string> Before = Names(Dir);
    const TRunResult R =
        RunProgram({OUTPUT_STOP_PROBE_PATH, std::to_string(Case.Signal), Dir / "out.hex"});
    EXPECT_EQ(R.ExitCode, 130) << R.Err;
    // The signal came while a temporary file beside the output was being written...
    const std::vector<std::string> Written = Lines(R.Out);
    ASSERT_EQ(Written.size(), 1u) << R.Out;
    EXPECT_EQ(Written[0].rfind(Dir / "out.hex.", 0), 0u) << Written[0];
    // ...and it is gone; the output is as it was.
    EXPECT_EQ(Names(Dir), Before);
    if (Case.Existing) {
        EXPECT_EQ(ReadFile(Dir / "out.hex"), "old bytes\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, OutputStop,
                         testing::Values(TStopCase{"CtrlC", SIGINT, false},
                                         TStopCase{"Terminate", SIGTERM, true},
                                         TStopCase{"HangUp", SIGHUP, true}),
                         [](const testing::TestParamInfo<TStopCase>& Info) {
                             return Info.param.Name;
                         });

} // namespace
