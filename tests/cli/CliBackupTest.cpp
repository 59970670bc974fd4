// px80flash-cli flash --range and its backups: the blocks a download erases kept on disk until
// it has succeeded, the command that finishes one that did not, and the backups command.
#include "cli/ImageOutput.h"

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace clitest;

namespace {

// The window: the top of block 0xF8000 and the bottom of block 0xFA000, both 8 KB, both only
// partly covered.
constexpr std::uint32_t WindowStart = 0xF9F00;
constexpr std::uint32_t WindowEnd = 0xFA0FF;
constexpr std::uint32_t BlocksStart = 0xF8000;
constexpr std::uint32_t BlocksEnd = 0xFBFFF;
const std::string Range = "0xF9F00-0xFA0FF";

std::uint8_t ImageByte(std::uint32_t Address) {
    return static_cast<std::uint8_t>((Address * 7 + 3) & 0xFF);
}

std::uint8_t PanelByte(std::uint32_t Address, unsigned Seed) {
    return static_cast<std::uint8_t>(((Address >> 3) * 13 + Address + Seed) & 0xFF);
}

std::string WindowFile(const TTempDir& Dir) {
    TBinaryImage Window(WindowStart, WindowEnd - WindowStart + 1);
    for (std::uint32_t a = WindowStart; a <= WindowEnd; ++a)
        Window.Cell(a) = ImageByte(a);
    WriteIntelHexFile(Window, Dir / "window.hex");
    return Dir / "window.hex";
}

// Fills both blocks of the window with the panel's own bytes (none of them FF throughout).
void FillBlocks(TSimulatedPanel& Panel, unsigned Seed) {
    std::vector<std::uint8_t> Bytes;
    for (std::uint32_t a = BlocksStart; a <= BlocksEnd; ++a)
        Bytes.push_back(PanelByte(a, Seed));
    Panel.WriteFlash(BlocksStart, Bytes);
}

// The panel holds the image in the window and Outside (a function of the address) around it.
template <typename TOutside> void ExpectFlash(const TSimulatedPanel& Panel, TOutside Outside) {
    const std::vector<std::uint8_t> Flash = Panel.Flash();
    for (std::uint32_t a = BlocksStart; a <= BlocksEnd; ++a) {
        const std::uint8_t Expected =
            a >= WindowStart && a <= WindowEnd ? ImageByte(a) : Outside(a);
        ASSERT_EQ(Flash[a - 0xA0000], Expected) << std::hex << a;
    }
}

// The backups' JSON files in Folder.
std::vector<std::string> BackupFiles(const std::string& Folder) {
    std::vector<std::string> Files;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error))
        if (Entry.path().extension() == ".json")
            Files.push_back(Entry.path().string());
    return Files;
}

// The words of the command that stderr gives after Marker (paths and IDs need no quotes).
std::vector<std::string> CommandAfter(const std::string& Err, const std::string& Marker) {
    const std::size_t At = Err.find(Marker);
    if (At == std::string::npos)
        return {};
    const std::size_t End = Err.find('\n', At);
    std::istringstream Words(Err.substr(At + Marker.size(), End - At - Marker.size()));
    std::vector<std::string> Result;
    for (std::string Word; Words >> Word;)
        Result.push_back(Word);
    return Result;
}

struct TKillCase {
    const char* Name;
    // True once the panel's record of what it took shows the moment.
    bool (*Reached)(const TSimCounters& Counters);
};

void PrintTo(const TKillCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class CliBackupKill : public testing::TestWithParam<TKillCase> {};

// The programmer killed at a moment between the first erase and the end of programming; the
// next start lists the backup with its restore command, which makes the panel whole.
TEST_P(CliBackupKill, TheNextStartListsTheCommandThatFinishesTheJob) {
    TTempDir Dir;
    const std::string State = Dir / "state";
    const std::string Backups = State + "/px80flash/backups";
    // At the line's real pace the moments are far enough apart to be hit.
    TSimOptions Options;
    Options.Pace = true;
    Options.ImageFile = Example("old_program.hex");
    Options.ID = ParseSoftwareIDBytes(ExampleID);
    TSimulatedPanel Panel(Options);
    Panel.Start();
    FillBlocks(Panel, 1);
    const std::vector<std::uint8_t> Before = Panel.Flash();

    TRunOptions Run;
    Run.StateHome = State;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Killed{false};
    std::thread Watcher;
    Run.OnStart = [&](int Pid) {
        Watcher = std::thread([&, Pid] {
            while (!Stop.load()) {
                if (GetParam().Reached(Panel.Counters())) {
                    ::kill(Pid, SIGKILL);
                    Killed = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    };
    const TRunResult R = RunCliFast({"flash", "--range", Range, "--id", ExampleID, "--baud",
                                     "115200", "--port", Panel.SlavePath(), WindowFile(Dir)},
                                    Run);
    Stop = true;
    Watcher.join();
    ASSERT_TRUE(Killed.load()) << R.Err;
    ASSERT_EQ(R.Signal, SIGKILL);
    // Killed after the first erase and before the programming was over.
    const TSimCounters AtKill = Panel.Counters();
    EXPECT_GE(AtKill.ErasedBlocks.size(), 1u);
    EXPECT_LT(AtKill.PagePrograms.size(), 64u);
    ASSERT_EQ(BackupFiles(Backups).size(), 1u);

    // The next start, on a port that is not there: it lists the backup, then goes on.
    TRunOptions Next;
    Next.StateHome = State;
    const TRunResult Listing =
        RunCliFast({"flash", "--range", Range, "--port", Dir / "ttyNone", WindowFile(Dir)}, Next);
    EXPECT_EQ(Listing.ExitCode, 3);
    EXPECT_NE(Listing.Err.find("Unfinished backup of this range: " + BackupFiles(Backups)[0]),
              std::string::npos)
        << Listing.Err;
    const std::vector<std::string> Restore = CommandAfter(Listing.Err, "to finish it: ");
    ASSERT_FALSE(Restore.empty()) << Listing.Err;

    // The operator restarts the panel's CPU and runs it. What the panel sent that the killed
    // program never read is still queued on the line: the new opening must not take it for a
    // reply.
    Panel.Reset();
    const TRunResult Finished = RunProgram(Restore, Next);
    EXPECT_EQ(Finished.ExitCode, 0) << Finished.Err;
    EXPECT_EQ(Lines(Finished.Out).back(), "Verifying Flash Device...OK");
    ExpectFlash(Panel, [&](std::uint32_t a) { return Before[a - 0xA0000]; });
    // Done: the backup is gone.
    EXPECT_TRUE(BackupFiles(Backups).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CliBackupKill,
    testing::Values(TKillCase{"AfterTheFirstErase",
                              [](const TSimCounters& C) { return C.ErasedBlocks.size() >= 1; }},
                    TKillCase{"AfterTheLastErase",
                              [](const TSimCounters& C) { return C.ErasedBlocks.size() >= 2; }},
                    TKillCase{"WhileProgramming",
                              [](const TSimCounters& C) { return C.PagePrograms.size() >= 20; }}),
    [](const testing::TestParamInfo<TKillCase>& Info) { return Info.param.Name; });

// A download that fails after its erases leaves a backup, and says how to finish the job.
struct TFailedPanel {
    std::unique_ptr<TSimulatedPanel> Panel;
    std::vector<std::uint8_t> Before;
    std::vector<std::string> Restore; // the command it printed
};

TFailedPanel FailAfterErasing(const TTempDir& Dir, const TRunOptions& Run) {
    TFailedPanel Failed;
    TDeviceOptions Device;
    Device.ProgramErrorPage = 0xFA000;
    Failed.Panel = StartPanel(Device);
    FillBlocks(*Failed.Panel, 1);
    Failed.Before = Failed.Panel->Flash();
    const TRunResult R = RunCliFast({"flash", "--range", Range, "--id", ExampleID, "--port",
                                     Failed.Panel->SlavePath(), WindowFile(Dir)},
                                    Run);
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(Lines(R.Err).at(0), "Programming failed");
    EXPECT_EQ(Lines(R.Err).at(1).rfind("The panel's bytes outside the image are kept in the "
                                       "backup ",
                                       0),
              0u)
        << R.Err;
    Failed.Restore = CommandAfter(R.Err, "To finish the job: ");
    EXPECT_FALSE(Failed.Restore.empty()) << R.Err;
    return Failed;
}

TEST(CliBackup, BlankPanelAfterAFailureGetsNothingForeignUnlessRestored) {
    TTempDir Dir;
    TRunOptions Run;
    Run.StateHome = Dir / "state";
    const TFailedPanel Failed = FailAfterErasing(Dir, Run);

    // Another panel, blank, without --restore: the window only, FF around it.
    auto Blank = StartPanel({}, "");
    const TRunResult R =
        RunCliFast({"flash", "--range", Range, "--id", ExampleID, "--id", "FF-FF-FF-FF-FF-FF-FF",
                    "--port", Blank->SlavePath(), WindowFile(Dir)},
                   Run);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_NE(R.Err.find("Unfinished backup of this range: "), std::string::npos) << R.Err;
    ExpectFlash(*Blank, [](std::uint32_t) { return std::uint8_t{0xFF}; });

    // A blank panel with --restore (the command the failure printed, on this panel's port):
    // the first panel's bytes are written around the window.
    auto Replacement = StartPanel({}, "");
    std::vector<std::string> Restore = Failed.Restore;
    for (std::size_t i = 0; i + 1 < Restore.size(); ++i)
        if (Restore[i] == "--port")
            Restore[i + 1] = Replacement->SlavePath();
    const TRunResult Restored = RunProgram(Restore, Run);
    EXPECT_EQ(Restored.ExitCode, 0) << Restored.Err;
    ExpectFlash(*Replacement, [&](std::uint32_t a) { return Failed.Before[a - 0xA0000]; });
    EXPECT_TRUE(BackupFiles(Run.StateHome + "/px80flash/backups").empty());
}

TEST(CliBackup, PanelWithOtherDataIsRefusedAndNothingErased) {
    TTempDir Dir;
    TRunOptions Run;
    Run.StateHome = Dir / "state";
    const TFailedPanel Failed = FailAfterErasing(Dir, Run);

    auto Other = StartPanel();
    FillBlocks(*Other, 2);
    const std::vector<std::uint8_t> Before = Other->Flash();
    std::vector<std::string> Restore = Failed.Restore;
    for (std::size_t i = 0; i + 1 < Restore.size(); ++i)
        if (Restore[i] == "--port")
            Restore[i + 1] = Other->SlavePath();
    const TRunResult R = RunProgram(Restore, Run);
    EXPECT_EQ(R.ExitCode, 1);
    ASSERT_FALSE(Lines(R.Err).empty());
    EXPECT_EQ(Lines(R.Err).front().rfind("The panel does not match the backup: block ", 0), 0u)
        << R.Err;
    EXPECT_TRUE(Other->Counters().ErasedBlocks.empty());
    EXPECT_TRUE(Other->Counters().PagePrograms.empty());
    EXPECT_TRUE(Other->Flash() == Before);
    // The backup stays for the panel it belongs to.
    EXPECT_EQ(BackupFiles(Run.StateHome + "/px80flash/backups").size(), 1u);
}

// Panels of a gang begin together, and their backups must not take each other's place.
TEST(CliBackup, EachPanelOfAGangKeepsItsOwnBackup) {
    TTempDir Dir;
    TDeviceOptions Device;
    Device.ProgramErrorPage = 0xFA000;
    std::vector<std::unique_ptr<TSimulatedPanel>> Panels;
    std::vector<std::string> Arguments{"flash",   "--range",      Range,       "--id",
                                       ExampleID, "--backup-dir", Dir / "kept"};
    for (unsigned Seed = 1; Seed <= 3; ++Seed) {
        Panels.push_back(StartPanel(Device));
        FillBlocks(*Panels.back(), Seed);
        Arguments.push_back("--port");
        Arguments.push_back(Panels.back()->SlavePath());
    }
    Arguments.push_back(WindowFile(Dir));
    const TRunResult R = RunCliFast(Arguments);
    EXPECT_EQ(R.ExitCode, 1) << R.Err;
    EXPECT_EQ(BackupFiles(Dir / "kept").size(), Panels.size());
    // Each panel's own command finishes its own job.
    for (unsigned i = 0; i < Panels.size(); ++i) {
        const std::string& Port = Panels[i]->SlavePath();
        SCOPED_TRACE(Port);
        std::vector<std::string> Restore = CommandAfter(R.Err, Port + ": To finish the job: ");
        ASSERT_FALSE(Restore.empty()) << R.Err;
        // Another panel, the blocks blank: it takes the backup's bytes.
        auto Healthy = StartPanel();
        Healthy->WriteFlash(BlocksStart,
                            std::vector<std::uint8_t>(BlocksEnd - BlocksStart + 1, 0xFF));
        for (std::size_t w = 0; w + 1 < Restore.size(); ++w)
            if (Restore[w] == "--port")
                Restore[w + 1] = Healthy->SlavePath();
        const TRunResult Done = RunProgram(Restore);
        EXPECT_EQ(Done.ExitCode, 0) << Done.Err;
        ExpectFlash(*Healthy, [&](std::uint32_t a) { return PanelByte(a, i + 1); });
    }
    EXPECT_TRUE(BackupFiles(Dir / "kept").empty());
}

TEST(CliBackup, SuccessfulSessionLeavesNoBackup) {
    TTempDir Dir;
    auto Panel = StartPanel();
    FillBlocks(*Panel, 3);
    const std::vector<std::uint8_t> Before = Panel->Flash();
    const TRunResult R = RunCliFast({"flash", "--range", Range, "--id", ExampleID, "--backup-dir",
                                     Dir / "kept", "--port", Panel->SlavePath(), WindowFile(Dir)});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    ExpectFlash(*Panel, [&](std::uint32_t a) { return Before[a - 0xA0000]; });
    EXPECT_TRUE(BackupFiles(Dir / "kept").empty());
}

TEST(CliBackup, BackupsListsAndRemoves) {
    TTempDir Dir;
    TRunOptions Run;
    Run.StateHome = Dir / "state";
    const TFailedPanel Failed = FailAfterErasing(Dir, Run);
    const std::string Backups = Dir / "state/px80flash/backups";
    ASSERT_EQ(BackupFiles(Backups).size(), 1u);
    const std::string Json = BackupFiles(Backups).front();

    const TRunResult List = RunCli({"backups"}, Run);
    EXPECT_EQ(List.ExitCode, 0);
    ASSERT_EQ(Lines(List.Out).size(), 1u) << List.Out;
    const std::string Line = Lines(List.Out).front();
    EXPECT_EQ(Line.rfind(Json + "  time ", 0), 0u) << Line;
    EXPECT_NE(Line.find("  port " + Failed.Panel->SlavePath() + "  range " + Range +
                        "  blocks 0xF8000-0xF9FFF,0xFA000-0xFBFFF"),
              std::string::npos)
        << Line;
    // The same through --backup-dir.
    EXPECT_EQ(RunCli({"backups", "--backup-dir", Backups}).Out, List.Out);

    const TRunResult Remove = RunCli({"backups", "--remove", Json}, Run);
    EXPECT_EQ(Remove.ExitCode, 0) << Remove.Err;
    EXPECT_FALSE(std::filesystem::exists(Json));
    const TRunResult Empty = RunCli({"backups"}, Run);
    EXPECT_EQ(Empty.ExitCode, 0);
    EXPECT_EQ(Empty.Out, "");
}

TEST(CliBackup, RestoreArgumentsAreCheckedBeforeAnythingStarts) {
    TTempDir Dir;
    TRunOptions Run;
    Run.StateHome = Dir / "state";
    const TFailedPanel Failed = FailAfterErasing(Dir, Run);
    const std::string Json = BackupFiles(Dir / "state/px80flash/backups").front();
    auto Panel = StartPanel();
    auto Second = StartPanel();
    const std::vector<std::vector<std::string>> Lines = {
        // Another range than the backup's.
        {"flash", "--range", "0xF9F00-0xFA1FF", "--restore", Json, "--port", Panel->SlavePath(),
         WindowFile(Dir)},
        // Two panels for one backup.
        {"flash", "--range", Range, "--restore", Json, "--port", Panel->SlavePath(), "--port",
         Second->SlavePath(), WindowFile(Dir)},
        // A whole program has no backup.
        {"flash", "--restore", Json, "--port", Panel->SlavePath(), Example("program.hex")},
    };
    for (const std::vector<std::string>& Arguments : Lines) {
        const TRunResult R = RunCli(Arguments, Run);
        EXPECT_EQ(R.ExitCode, 2) << R.Err;
        EXPECT_EQ(R.Out, "");
    }
    EXPECT_EQ(Panel->Counters().BytesReceived, 0u);
    EXPECT_EQ(Second->Counters().BytesReceived, 0u);
    EXPECT_EQ(BackupFiles(Dir / "state/px80flash/backups").size(), 1u);
}

} // namespace
