// A --range download with unit data leaves a backup: the backup keeps the download's value
// reserved, its restore writes that same value and marks it used, and its removal voids it.
#include "cli/system/OutputFile.h"
#include "tests/cli/CliTestSupport.h"

#include "image/SoftwareIds.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace clitest;

namespace {

namespace fs = std::filesystem;

// The window covers the bottom of the top block, which holds the ID cells: the block is saved
// before it is erased. The value goes just above the file's cells, out of the checksum area.
const std::string Range = "0xFF000-0xFF1FF";
constexpr std::uint32_t ValueAddress = 0xFF100;

bool Has(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

std::string WindowFile(const TTempDir& Dir) {
    TBinaryImage Window(0xFF000, 0x100);
    for (std::uint32_t a = 0xFF000; a < 0xFF100; ++a)
        Window.Cell(a) = static_cast<std::uint8_t>((a * 7 + 3) & 0xFF);
    WriteIntelHexFile(Window, Dir / "window.hex");
    return Dir / "window.hex";
}

// One value of a query on the SQLite file; empty for none.
std::string SqlValue(const std::string& File, const std::string& Sql) {
    sqlite3* Db = nullptr;
    std::string Value;
    if (sqlite3_open_v2(File.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* Statement = nullptr;
        if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Statement, nullptr) == SQLITE_OK &&
            sqlite3_step(Statement) == SQLITE_ROW && sqlite3_column_text(Statement, 0))
            Value = reinterpret_cast<const char*>(sqlite3_column_text(Statement, 0));
        sqlite3_finalize(Statement);
    }
    sqlite3_close(Db);
    return Value;
}

std::vector<std::string> BackupFiles(const std::string& Folder) {
    std::vector<std::string> Files;
    std::error_code Error;
    for (const auto& Entry : fs::directory_iterator(Folder, Error))
        if (Entry.path().extension() == ".json")
            Files.push_back(Entry.path().string());
    return Files;
}

struct TSetup {
    std::string Job;
    std::string Database; // the SQLite file
    std::string Backups;
    TRunOptions Run;
};

TSetup MakeJob(const TTempDir& Dir) {
    TSetup Setup;
    Setup.Job = Dir / "unit.px80job";
    Setup.Database = Dir / "records.db";
    Setup.Run.StateHome = Dir / "state";
    Setup.Backups = Dir / "state/px80flash/backups";
    const TRunResult Made = RunCli(
        {"job", "create", "-o", Setup.Job, "--range", Range, "--id", ExampleID, "--baud", "115200",
         "--database", "sqlite:" + Setup.Database, "--unit-data-address", "0xFF100",
         "--unit-data-format", "u32le", "--unit-data-start", "1000", WindowFile(Dir)});
    EXPECT_EQ(Made.ExitCode, 0) << Made.Err;
    return Setup;
}

// A download killed once it has erased the top block, its backup saved: the restore finishes the
// panel with the same value, used once, by the restore's record.
TEST(CliUnitDataBackup, ARestoreAfterAKillWritesTheSameValueAndUsesItOnce) {
    TTempDir Dir;
    const TSetup Setup = MakeJob(Dir);
    TSimOptions Options;
    Options.Pace = true; // the moment after the erase is far enough from the end to be hit
    Options.ID = ParseSoftwareIDBytes(ExampleID);
    TSimulatedPanel Panel(Options);
    Panel.Start();

    TRunOptions Run = Setup.Run;
    std::atomic<bool> Stop{false}, Killed{false};
    std::thread Watcher;
    Run.OnStart = [&](int Pid) {
        Watcher = std::thread([&, Pid] {
            while (!Stop.load()) {
                if (!Panel.Counters().ErasedBlocks.empty()) {
                    ::kill(Pid, SIGKILL);
                    Killed = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    };
    const TRunResult First =
        RunCliFast({"flash", "--job", Setup.Job, "--port", Panel.SlavePath()}, Run);
    Stop = true;
    Watcher.join();
    ASSERT_TRUE(Killed.load()) << First.Out << First.Err;
    ASSERT_EQ(First.Signal, SIGKILL);
    const std::vector<std::string> Backups = BackupFiles(Setup.Backups);
    ASSERT_EQ(Backups.size(), 1u);
    EXPECT_TRUE(Has(ReadFile(Backups[0]), "\"unitData\"")) << ReadFile(Backups[0]);

    // Another run of the job on this PC meanwhile settles what the log holds: the backup's
    // value is not the log's to settle, and the run draws a new one.
    const TRunResult Other =
        RunCliFast({"flash", "--job", Setup.Job, "--port", Dir / "ttyNone"}, Setup.Run);
    EXPECT_NE(Other.ExitCode, 0);
    EXPECT_EQ(SqlValue(Setup.Database, "SELECT state FROM unit_values WHERE value = '1000'"),
              "reserved");

    Panel.Reset();
    const TRunResult Restored =
        RunCliFast({"flash", "--range", Range, "--id", ExampleID, "--id", ErasedDeviceID, "--port",
                    Panel.SlavePath(), "--database", "sqlite:" + Setup.Database, "--restore",
                    Backups[0], Dir / "window.hex"},
                   Setup.Run);
    EXPECT_EQ(Restored.ExitCode, 0) << Restored.Out << Restored.Err;
    EXPECT_TRUE(Has(Restored.Out, "Unit data: 1000")) << Restored.Out;
    const std::vector<std::uint8_t> Flash = Panel.Flash();
    EXPECT_EQ(std::vector<std::uint8_t>(Flash.begin() + (ValueAddress - 0xA0000),
                                        Flash.begin() + (ValueAddress - 0xA0000) + 4),
              (std::vector<std::uint8_t>{0xE8, 0x03, 0x00, 0x00}));
    EXPECT_TRUE(BackupFiles(Setup.Backups).empty());
    EXPECT_EQ(SqlValue(Setup.Database, "SELECT state FROM unit_values WHERE value = '1000'"),
              "used");
    EXPECT_EQ(SqlValue(Setup.Database, "SELECT count(*) FROM unit_values WHERE state = 'used'"),
              "1");
    // Used by the restore's record, which passed and carries the value.
    EXPECT_EQ(SqlValue(Setup.Database,
                       "SELECT count(*) FROM downloads d JOIN unit_values v ON v.record_id = "
                       "d.record_id WHERE d.result = 'ok' AND d.unit_data = '1000'"),
              "1");
}

// A download that fails after its erase keeps its backup and its value reserved; removing the
// backup (a scrapped panel) voids the value, and a restore of it is no longer possible.
TEST(CliUnitDataBackup, RemovingTheBackupVoidsItsValue) {
    TTempDir Dir;
    const TSetup Setup = MakeJob(Dir);
    TDeviceOptions Device;
    Device.ProgramErrorPage = 0xFF000;
    TSimOptions Options;
    static_cast<TDeviceOptions&>(Options) = Device;
    Options.ID = ParseSoftwareIDBytes(ExampleID);
    TSimulatedPanel Panel(Options);
    Panel.Start();
    const TRunResult Failed =
        RunCliFast({"flash", "--job", Setup.Job, "--port", Panel.SlavePath()}, Setup.Run);
    EXPECT_EQ(Failed.ExitCode, 1) << Failed.Out << Failed.Err;
    // The command it tells finishes the job in the value's database.
    EXPECT_TRUE(Has(Failed.Err, "--database sqlite:" + Setup.Database)) << Failed.Err;
    const std::vector<std::string> Backups = BackupFiles(Setup.Backups);
    ASSERT_EQ(Backups.size(), 1u);
    EXPECT_EQ(SqlValue(Setup.Database, "SELECT state FROM unit_values WHERE value = '1000'"),
              "reserved");

    const TRunResult Removed = RunCli({"backups", "--remove", Backups[0]}, Setup.Run);
    EXPECT_EQ(Removed.ExitCode, 0) << Removed.Err;
    EXPECT_TRUE(Has(Removed.Out, "Removed " + Backups[0])) << Removed.Out;
    EXPECT_EQ(SqlValue(Setup.Database, "SELECT state FROM unit_values WHERE value = '1000'"),
              "void");
}

} // namespace
