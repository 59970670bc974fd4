// px80flash-cli flash --range and its backups: the blocks a download erases kept on disk until
// it has succeeded, the command that finishes one that did not, and the backups command.
#include "cli/system/OutputFile.h"

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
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

const std::string RestartLine = "Restart the panel's CPU (power or reset) first: a line cut "
                                "mid-page leaves its boot loader waiting.";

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
    // A line cut mid-page leaves the boot loader waiting: the CPU is restarted first.
    EXPECT_EQ(Lines(R.Err).at(2), RestartLine) << R.Err;
    EXPECT_EQ(Lines(R.Err).at(3).rfind("To finish the job: ", 0), 0u) << R.Err;
    Failed.Restore = CommandAfter(R.Err, "To finish the job: ");
    EXPECT_FALSE(Failed.Restore.empty()) << R.Err;
    return Failed;
}

// The restore command with its --port on Panel.
std::vector<std::string> OnPort(std::vector<std::string> Restore, const TSimulatedPanel& Panel) {
    for (std::size_t i = 0; i + 1 < Restore.size(); ++i)
        if (Restore[i] == "--port")
            Restore[i + 1] = Panel.SlavePath();
    return Restore;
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
    EXPECT_NE(R.Err.find("\n" + RestartLine + "\n  to finish it: "), std::string::npos) << R.Err;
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
        // --force only goes with a restore.
        {"flash", "--range", Range, "--force", "--port", Panel->SlavePath(), WindowFile(Dir)},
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

// A failed page program or block erase leaves the preserved cells between the backup's bytes
// and FF: still the panel the backup was made from, and the restore makes it whole.
TEST(CliBackup, RestoreRepairsAHalfProgrammedPageOrAHalfErasedBlock) {
    for (const bool HalfProgrammed : {true, false}) {
        SCOPED_TRACE(HalfProgrammed ? "half-programmed page" : "half-erased block");
        TTempDir Dir;
        TRunOptions Run;
        Run.StateHome = Dir / "state";
        std::unique_ptr<TSimulatedPanel> Panel;
        std::vector<std::uint8_t> Before;
        std::vector<std::string> Restore;
        if (HalfProgrammed) {
            // The first page written back, outside the window, is programmed only in part.
            TDeviceOptions Device;
            Device.HalfProgramPage = BlocksStart;
            Panel = StartPanel(Device);
            FillBlocks(*Panel, 1);
            Before = Panel->Flash();
            const TRunResult R = RunCliFast({"flash", "--range", Range, "--id", ExampleID, "--port",
                                             Panel->SlavePath(), WindowFile(Dir)},
                                            Run);
            ASSERT_EQ(R.ExitCode, 1) << R.Err;
            Restore = CommandAfter(R.Err, "To finish the job: ");
            const std::vector<std::uint8_t> Left = Panel->Flash();
            ASSERT_EQ(Left[BlocksStart - 0xA0000], Before[BlocksStart - 0xA0000] | 0xF0);
        } else {
            const TFailedPanel Failed = FailAfterErasing(Dir, Run);
            Before = Failed.Before;
            // Its flash, the preserved cells of the first block as an erase cut short leaves
            // them, in a panel whose page that failed now programs.
            std::vector<std::uint8_t> Left = Failed.Panel->Flash();
            for (std::uint32_t a = BlocksStart; a < WindowStart; ++a)
                Left[a - 0xA0000] = static_cast<std::uint8_t>(Before[a - 0xA0000] | 0x0F);
            Panel = StartPanel();
            Panel->SetFlash(Left);
            Restore = OnPort(Failed.Restore, *Panel);
        }
        ASSERT_FALSE(Restore.empty());
        // As the failure says: the panel's CPU restarted first.
        Panel->Reset();
        const TRunResult Done = RunProgram(Restore, Run);
        EXPECT_EQ(Done.ExitCode, 0) << Done.Err;
        ExpectFlash(*Panel, [&](std::uint32_t a) { return Before[a - 0xA0000]; });
        EXPECT_TRUE(BackupFiles(Run.StateHome + "/px80flash/backups").empty());
    }
}

// --force applies a backup to a panel that does not match it, after saying how far it differs.
TEST(CliBackup, ForcedRestoreTellsTheDifferenceAndGoesOn) {
    TTempDir Dir;
    TRunOptions Run;
    Run.StateHome = Dir / "state";
    const TFailedPanel Failed = FailAfterErasing(Dir, Run);
    auto Other = StartPanel();
    FillBlocks(*Other, 2);
    std::vector<std::string> Restore = OnPort(Failed.Restore, *Other);
    Restore.push_back("--force");
    const TRunResult R = RunProgram(Restore, Run);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    ASSERT_FALSE(Lines(R.Err).empty());
    const std::string Told = Lines(R.Err).front();
    EXPECT_EQ(Told.rfind("The panel does not match the backup: ", 0), 0u) << R.Err;
    EXPECT_NE(Told.find(" cells differ, in blocks 0xF8000-0xF9FFF, 0xFA000-0xFBFFF; --force "
                        "writes the backup's bytes all the same"),
              std::string::npos)
        << Told;
    ExpectFlash(*Other, [&](std::uint32_t a) { return Failed.Before[a - 0xA0000]; });
    EXPECT_TRUE(BackupFiles(Run.StateHome + "/px80flash/backups").empty());
}

// A download that succeeded but could not remove its backup: the panel is done, the leftover
// files and the command that removes them are named, and nothing says the job is unfinished.
TEST(CliBackup, BackupThatCannotBeRemovedAfterSuccessIsNamedAsLeftOver) {
    TTempDir Dir;
    const std::string Kept = Dir / "kept";
    TSimOptions Options;
    Options.Pace = true;
    Options.ImageFile = Example("old_program.hex");
    Options.ID = ParseSoftwareIDBytes(ExampleID);
    TSimulatedPanel Panel(Options);
    Panel.Start();
    FillBlocks(Panel, 1);
    const std::vector<std::uint8_t> Before = Panel.Flash();

    // Once the programming has begun, the backup's JSON file becomes something that cannot
    // be unlinked (a folder).
    std::atomic<bool> Stop{false};
    std::atomic<bool> Swapped{false};
    std::string Json;
    std::thread Watcher([&] {
        while (!Stop.load()) {
            if (!Panel.Counters().PagePrograms.empty()) {
                const std::vector<std::string> Files = BackupFiles(Kept);
                if (Files.size() == 1) {
                    Json = Files.front();
                    std::filesystem::rename(Json, Json + ".moved");
                    std::filesystem::create_directory(Json);
                    Swapped = true;
                }
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const TRunResult R =
        RunCliFast({"flash", "--range", Range, "--id", ExampleID, "--baud", "115200",
                    "--backup-dir", Kept, "--port", Panel.SlavePath(), WindowFile(Dir)});
    Stop = true;
    Watcher.join();
    ASSERT_TRUE(Swapped.load()) << R.Err;
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    ExpectFlash(Panel, [&](std::uint32_t a) { return Before[a - 0xA0000]; });
    EXPECT_EQ(R.Err.find("To finish the job"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Err.find("Restart the panel's CPU"), std::string::npos) << R.Err;
    const std::vector<std::string> Err = Lines(R.Err);
    ASSERT_EQ(Err.size(), 3u) << R.Err;
    EXPECT_EQ(Err[0].rfind("The panel is done; its backup could not be removed: ", 0), 0u);
    const std::string Hex = Json.substr(0, Json.size() - 5) + ".hex";
    EXPECT_EQ(Err[1], "Left over: " + Json + " " + Hex);
    EXPECT_EQ(Err[2], "Remove them with: rm -f -- " + Json + " " + Hex);
}

// A relative --backup-dir still gives commands that work from any folder.
TEST(CliBackup, PrintedCommandsUseAbsolutePaths) {
    TTempDir Dir;
    std::filesystem::create_directory(Dir / "work");
    TDeviceOptions Device;
    Device.ProgramErrorPage = 0xFA000;
    auto Panel = StartPanel(Device);
    FillBlocks(*Panel, 1);
    WindowFile(Dir);
    TRunOptions Run;
    Run.WorkingDirectory = Dir / "work";
    const TRunResult R = RunCliFast({"flash", "--range", Range, "--id", ExampleID, "--backup-dir",
                                     "kept", "--port", Panel->SlavePath(), "../window.hex"},
                                    Run);
    EXPECT_EQ(R.ExitCode, 1) << R.Err;
    const std::vector<std::string> Restore = CommandAfter(R.Err, "To finish the job: ");
    ASSERT_FALSE(Restore.empty()) << R.Err;
    EXPECT_EQ(Restore.front().front(), '/');
    for (std::size_t i = 0; i + 1 < Restore.size(); ++i) {
        if (Restore[i] == "--restore" || Restore[i] == "--backup-dir") {
            EXPECT_EQ(Restore[i + 1].rfind(Dir / "work/kept", 0), 0u) << Restore[i + 1];
        }
    }
    EXPECT_EQ(Restore.back(), Dir / "window.hex");
    // The listing at the next start too.
    const TRunResult Next = RunCliFast({"flash", "--range", Range, "--backup-dir", "kept", "--port",
                                        Dir / "ttyNone", "../window.hex"},
                                       Run);
    EXPECT_NE(Next.Err.find("Unfinished backup of this range: " + Dir / "work/kept/"),
              std::string::npos)
        << Next.Err;
    EXPECT_EQ(CommandAfter(Next.Err, "to finish it: "), Restore);
}

// The listing at the start of each download checks only what is cheap: a backup whose bytes
// no longer match their digest is still listed there (loading it refuses it), and 'backups'
// names its problem. One whose HEX file is empty is not listed.
TEST(CliBackup, StartListingChecksOnlyWhatIsCheap) {
    TTempDir Dir;
    TRunOptions Run;
    Run.StateHome = Dir / "state";
    const TFailedPanel Failed = FailAfterErasing(Dir, Run);
    const std::string Json = BackupFiles(Dir / "state/px80flash/backups").front();
    const std::string Hex = Json.substr(0, Json.size() - 5) + ".hex";
    std::string Text = ReadFile(Hex);
    // One data digit changed: the line's checksum no longer fits.
    Text[9] = Text[9] == '0' ? '1' : '0';
    WriteFile(Hex, Text);

    const std::vector<std::string> Start = {"flash",  "--range",       Range,
                                            "--port", Dir / "ttyNone", WindowFile(Dir)};
    const TRunResult Listed = RunCli(Start, Run);
    EXPECT_EQ(Listed.ExitCode, 3);
    EXPECT_NE(Listed.Err.find("Unfinished backup of this range: " + Json), std::string::npos)
        << Listed.Err;
    const TRunResult All = RunCli({"backups"}, Run);
    EXPECT_NE(All.Out.find(Json + "  time "), std::string::npos) << All.Out;
    EXPECT_NE(All.Out.find("  cannot be used: Backup " + Json + " is damaged: its HEX file"),
              std::string::npos)
        << All.Out;
    // Using it checks it all.
    const TRunResult Used = RunProgram(Failed.Restore, Run);
    EXPECT_EQ(Used.ExitCode, 1);
    EXPECT_EQ(Used.Err.rfind("Backup " + Json + " is damaged: ", 0), 0u) << Used.Err;

    WriteFile(Hex, "");
    const TRunResult Empty = RunCli(Start, Run);
    EXPECT_EQ(Empty.Err.find("Unfinished backup"), std::string::npos) << Empty.Err;
}

// Names reserved whose JSON file never came and temporary files of writes that never ended:
// listed as incomplete with their age, removed by --clean unless their process still runs.
TEST(CliBackup, IncompleteLeftoversAreListedAndCleaned) {
    TTempDir Dir;
    const std::string Kept = Dir / "kept";
    std::filesystem::create_directory(Kept);
    // A process that has ended: its pid runs nothing now.
    const int Gone = ::fork();
    if (Gone == 0)
        ::_exit(0);
    ASSERT_GT(Gone, 0);
    int Status = 0;
    ::waitpid(Gone, &Status, 0);
    const std::string Dead = std::to_string(Gone);
    const std::string Alive = std::to_string(::getpid());
    const std::string Reserved = Kept + "/px80-backup-20260101-120000-000-" + Dead + ".hex";
    const std::string Temporary =
        Kept + "/.px80-backup-20260101-120000-000-" + Dead + ".json.a1B2c3";
    const std::string Running = Kept + "/.px80-backup-20260101-120000-001-" + Alive + ".hex.Zz9yX8";
    for (const std::string& File : {Reserved, Temporary, Running}) {
        WriteFile(File, File == Temporary ? "{\"time\":" : "");
        // Two hours old.
        const timeval Then[2] = {{::time(nullptr) - 7300, 0}, {::time(nullptr) - 7300, 0}};
        ASSERT_EQ(::utimes(File.c_str(), Then), 0);
    }

    const TRunResult List = RunCli({"backups", "--backup-dir", Kept});
    EXPECT_EQ(List.ExitCode, 0) << List.Err;
    std::vector<std::string> Expected = {Running + "  incomplete  age 2 h",
                                         Temporary + "  incomplete  age 2 h",
                                         Reserved + "  incomplete  age 2 h"};
    std::vector<std::string> Got = Lines(List.Out);
    std::sort(Expected.begin(), Expected.end());
    std::sort(Got.begin(), Got.end());
    EXPECT_EQ(Got, Expected) << List.Out;

    const TRunResult Clean = RunCli({"backups", "--backup-dir", Kept, "--clean"});
    EXPECT_EQ(Clean.ExitCode, 0) << Clean.Err;
    EXPECT_FALSE(std::filesystem::exists(Reserved));
    EXPECT_FALSE(std::filesystem::exists(Temporary));
    EXPECT_TRUE(std::filesystem::exists(Running)) << Clean.Out;
    EXPECT_NE(Clean.Out.find("Kept " + Running + ": its process " + Alive + " is still running"),
              std::string::npos)
        << Clean.Out;
}

// The first panel of a port, killed after its first erase and restarted, then the same
// command again: the panel may still need the backup, so nothing is erased; the message names
// the backup and the two ways on, and the printed finish makes the panel whole.
TEST(CliBackup, SameCommandAgainAfterAKillStopsBeforeTheErase) {
    TTempDir Dir;
    const std::string State = Dir / "state";
    const std::string Backups = State + "/px80flash/backups";
    TSimOptions Options;
    Options.Pace = true;
    Options.ImageFile = Example("old_program.hex");
    Options.ID = ParseSoftwareIDBytes(ExampleID);
    TSimulatedPanel Panel(Options);
    Panel.Start();
    FillBlocks(Panel, 1);
    const std::vector<std::uint8_t> Before = Panel.Flash();
    const std::vector<std::string> Command = {"flash",           "--range",      Range,    "--id",
                                              ExampleID,         "--baud",       "115200", "--port",
                                              Panel.SlavePath(), WindowFile(Dir)};
    TRunOptions Run;
    Run.StateHome = State;
    std::atomic<bool> Stop{false};
    std::thread Watcher;
    Run.OnStart = [&](int Pid) {
        Watcher = std::thread([&, Pid] {
            while (!Stop.load()) {
                if (!Panel.Counters().ErasedBlocks.empty()) {
                    ::kill(Pid, SIGKILL);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    };
    const TRunResult Killed = RunCliFast(Command, Run);
    Stop = true;
    Watcher.join();
    ASSERT_EQ(Killed.Signal, SIGKILL) << Killed.Err;
    ASSERT_EQ(BackupFiles(Backups).size(), 1u);
    const std::string Json = BackupFiles(Backups).front();

    Panel.Reset();
    const std::vector<std::uint8_t> Left = Panel.Flash();
    const std::size_t Erases = Panel.Counters().ErasedBlocks.size();
    TRunOptions Again;
    Again.StateHome = State;
    const TRunResult R = RunCliFast(Command, Again);
    EXPECT_EQ(R.ExitCode, 1) << R.Out << R.Err;
    EXPECT_NE(R.Err.find("\nThis panel may still need the unfinished backup " + Json + "\n"),
              std::string::npos)
        << R.Err;
    const std::vector<std::string> Finish =
        CommandAfter(R.Err, "  if it is that panel, to finish it: ");
    const std::vector<std::string> Remove =
        CommandAfter(R.Err, "  if it is another panel, remove the backup, then run this again: ");
    ASSERT_FALSE(Finish.empty()) << R.Err;
    ASSERT_EQ(Remove.size(), 4u) << R.Err;
    EXPECT_EQ(std::vector<std::string>(Remove.begin() + 1, Remove.end()),
              (std::vector<std::string>{"backups", "--remove", Json}));
    // Nothing erased or programmed: the cells the backup protects are as the kill left them.
    EXPECT_EQ(Panel.Counters().ErasedBlocks.size(), Erases);
    EXPECT_TRUE(Panel.Flash() == Left);
    EXPECT_EQ(BackupFiles(Backups), std::vector<std::string>{Json});

    EXPECT_NE(R.Err.find("\n" + RestartLine + "\n  if it is that panel, to finish it: "),
              std::string::npos)
        << R.Err;

    // As told: the CPU restarted first, then the finish.
    Panel.Reset();
    const TRunResult Finished = RunProgram(Finish, Again);
    EXPECT_EQ(Finished.ExitCode, 0) << Finished.Err;
    ExpectFlash(Panel, [&](std::uint32_t a) { return Before[a - 0xA0000]; });
    EXPECT_TRUE(BackupFiles(Backups).empty());
}

// After a failure on a port, the panels that come to that port: one that could be the failed
// one (its cells between the backup's bytes and FF, a blank one among them) is refused before
// any erase; one that still holds the backup's bytes, or bytes that cannot have come from it,
// is programmed as usual. The backup stays in every case.
TEST(CliBackup, NextPanelOnThePortIsRefusedWhenItMayNeedTheBackup) {
    struct TCase {
        const char* Name;
        bool Refused;
        // The next panel's flash, from the failed one's flash before and after its download.
        std::vector<std::uint8_t> (*Flash)(const std::vector<std::uint8_t>& Before,
                                           const std::vector<std::uint8_t>& After);
    };
    const std::vector<TCase> Cases = {
        {"the failed panel", true,
         [](const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>& After) {
             return After;
         }},
        {"a new blank panel", true,
         [](const std::vector<std::uint8_t>& Before, const std::vector<std::uint8_t>&) {
             return std::vector<std::uint8_t>(Before.size(), 0xFF);
         }},
        {"a panel that still holds the bytes", false,
         [](const std::vector<std::uint8_t>& Before, const std::vector<std::uint8_t>&) {
             return Before;
         }},
        {"a panel with other bytes", false,
         [](const std::vector<std::uint8_t>& Before, const std::vector<std::uint8_t>&) {
             std::vector<std::uint8_t> Other = Before;
             for (std::uint32_t a = BlocksStart; a <= BlocksEnd; ++a)
                 Other[a - 0xA0000] = static_cast<std::uint8_t>(Before[a - 0xA0000] ^ 0xFF) & 0x7F;
             return Other;
         }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TTempDir Dir;
        TRunOptions Run;
        Run.StateHome = Dir / "state";
        const std::string Backups = Run.StateHome + "/px80flash/backups";
        // A panel that fails after its erases, behind a link that names the port.
        TSimOptions Options;
        Options.BusyScale = 0.01;
        Options.LinkPath = Dir / "port";
        Options.ImageFile = Example("old_program.hex");
        Options.ID = ParseSoftwareIDBytes(ExampleID);
        std::vector<std::uint8_t> Before;
        std::vector<std::uint8_t> After;
        {
            TSimOptions Failing = Options;
            Failing.ProgramErrorPage = 0xFA000;
            TSimulatedPanel Panel(Failing);
            Panel.Start();
            FillBlocks(Panel, 1);
            Before = Panel.Flash();
            const TRunResult R = RunCliFast({"flash", "--range", Range, "--id", ExampleID, "--port",
                                             Dir / "port", WindowFile(Dir)},
                                            Run);
            ASSERT_EQ(R.ExitCode, 1) << R.Err;
            After = Panel.Flash();
        }
        ASSERT_EQ(BackupFiles(Backups).size(), 1u);
        const std::string Json = BackupFiles(Backups).front();
        // The next panel on the same port.
        TSimulatedPanel Next(Options);
        Next.Start();
        Next.SetFlash(Case.Flash(Before, After));
        const std::vector<std::uint8_t> Held = Next.Flash();
        const TRunResult R =
            RunCliFast({"flash", "--range", Range, "--id", ExampleID, "--id",
                        "FF-FF-FF-FF-FF-FF-FF", "--port", Dir / "port", WindowFile(Dir)},
                       Run);
        const bool Told =
            R.Err.find("This panel may still need the unfinished backup") != std::string::npos;
        EXPECT_EQ(BackupFiles(Backups), std::vector<std::string>{Json});
        if (Case.Refused) {
            EXPECT_EQ(R.ExitCode, 1) << R.Err;
            EXPECT_TRUE(Told) << R.Err;
            EXPECT_TRUE(Next.Counters().ErasedBlocks.empty());
            EXPECT_TRUE(Next.Flash() == Held);
        } else {
            EXPECT_EQ(R.ExitCode, 0) << R.Err;
            EXPECT_FALSE(Told) << R.Err;
            EXPECT_EQ(Lines(R.Out).back(), "Verifying Flash Device...OK");
            ExpectFlash(Next, [&](std::uint32_t a) { return Held[a - 0xA0000]; });
        }
    }
}

} // namespace

// --remove says what it removed, a line for each file, and nothing for a backup it could not.
TEST(CliBackup, RemoveConfirmsEachFileItRemoved) {
    TTempDir Dir;
    const std::string Both = Dir / "px80-backup-20240102-030405-006-7.json";
    const std::string JsonOnly = Dir / "px80-backup-20240102-030405-006-8.json";
    const std::string Missing = Dir / "px80-backup-20240102-030405-006-9.json";
    for (const std::string& File : {Both, Both.substr(0, Both.size() - 5) + ".hex", JsonOnly})
        WriteFile(File, "{}");
    const TRunResult R =
        RunCli({"backups", "--remove", Both, "--remove", Missing, "--remove", JsonOnly});
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Out, "Removed " + Both + "\nRemoved " + Both.substr(0, Both.size() - 5) +
                         ".hex\nRemoved " + JsonOnly + "\n");
    EXPECT_NE(R.Err.find(Missing), std::string::npos) << R.Err;
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}
