// Every download of the command line in the records database: the default SQLite file, the
// choice of --database, the job and the settings, none with --no-database or Database=off, a
// station's records, a database that does not answer, and values refused before any port opens.
#include "core/SystemInfo.h"
#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace clitest;

namespace {

namespace fs = std::filesystem;

// One row of the downloads table, the columns these tests look at.
struct TRow {
    std::string RecordId;
    std::string RunId;
    std::string Station;
    std::string Port;
    std::string Result;
    std::optional<long long> Unit;
};

std::string Column(sqlite3_stmt* Statement, int Index) {
    const unsigned char* Text = sqlite3_column_text(Statement, Index);
    return Text ? reinterpret_cast<const char*>(Text) : "";
}

// The rows of the database file, in the order they were stored; none when there is no file.
std::vector<TRow> DatabaseRows(const std::string& File) {
    std::vector<TRow> Rows;
    if (!fs::exists(File))
        return Rows;
    sqlite3* Database = nullptr;
    if (sqlite3_open_v2(File.c_str(), &Database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << File << ": " << sqlite3_errmsg(Database);
        sqlite3_close(Database);
        return Rows;
    }
    sqlite3_stmt* Statement = nullptr;
    if (sqlite3_prepare_v2(Database,
                           "SELECT record_id, run_id, station, port, result, unit FROM downloads "
                           "ORDER BY id",
                           -1, &Statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << File << ": " << sqlite3_errmsg(Database);
    } else {
        while (sqlite3_step(Statement) == SQLITE_ROW) {
            TRow Row{Column(Statement, 0), Column(Statement, 1), Column(Statement, 2),
                     Column(Statement, 3), Column(Statement, 4), std::nullopt};
            if (sqlite3_column_type(Statement, 5) != SQLITE_NULL)
                Row.Unit = sqlite3_column_int64(Statement, 5);
            Rows.push_back(Row);
        }
    }
    sqlite3_finalize(Statement);
    sqlite3_close(Database);
    return Rows;
}

std::vector<nlohmann::json> RecordLines(const std::string& File) {
    std::vector<nlohmann::json> Result;
    for (const std::string& Line : Lines(ReadFile(File))) {
        const nlohmann::json Record = nlohmann::json::parse(Line, nullptr, false);
        EXPECT_TRUE(Record.is_object()) << Line;
        Result.push_back(Record);
    }
    return Result;
}

std::string Text(const nlohmann::json& Record, const char* Field) {
    const auto Found = Record.find(Field);
    return Found != Record.end() && Found->is_string() ? Found->get<std::string>() : "";
}

// A run's own state and settings folders inside Dir, and where its records go by default.
struct TFolders {
    explicit TFolders(const TTempDir& Dir) {
        Options.StateHome = Dir / "state";
        Options.ConfigHome = Dir / "config";
    }
    std::string DefaultDatabase() const { return Options.StateHome + "/px80flash/records.db"; }
    std::string Spool() const { return Options.StateHome + "/px80flash/spool.db"; }
    // The settings file with its [Records] Database=.
    void SetDatabase(const std::string& Value) const {
        fs::create_directories(Options.ConfigHome + "/px80flash");
        WriteFile(Options.ConfigHome + "/px80flash/px80flash.ini",
                  "[Records]\nDatabase=" + Value + "\n");
    }
    TRunOptions Options;
};

std::vector<std::string> BlockFlash(const TTempDir& Dir, const TSimulatedPanel& Panel,
                                    const std::vector<std::string>& More = {}) {
    return Join({"flash", "--range", "0xFA000-0xFBFFF", "--id", ExampleID, "--port",
                 Panel.SlavePath(), "--record", Dir / "records.jsonl", BlockFile(Dir)},
                More);
}

// A single flash with the simulator: its record in records.db of the state folder, the same
// record_id and run_id as its --record line, the host name as its station.
TEST(CliDatabase, FlashWritesItsRecordIntoTheDefaultDatabase) {
    TTempDir Dir;
    const TFolders Folders(Dir);
    auto Panel = StartPanel();
    const TRunResult Run = RunCliFast(BlockFlash(Dir, *Panel), Folders.Options);
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_EQ(Run.Err, "");

    const std::vector<nlohmann::json> Lines = RecordLines(Dir / "records.jsonl");
    ASSERT_EQ(Lines.size(), 1u);
    const std::vector<TRow> Rows = DatabaseRows(Folders.DefaultDatabase());
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].RecordId, Text(Lines[0], "record_id"));
    EXPECT_EQ(Rows[0].RunId, Text(Lines[0], "run_id"));
    EXPECT_EQ(Rows[0].RecordId.size(), 36u);
    EXPECT_EQ(Rows[0].RunId.size(), 36u);
    EXPECT_NE(Rows[0].RunId, Rows[0].RecordId);
    EXPECT_EQ(Rows[0].Station, HostName());
    EXPECT_EQ(Rows[0].Port, Panel->SlavePath());
    EXPECT_EQ(Rows[0].Result, "ok");
    EXPECT_FALSE(Rows[0].Unit);
    // Nothing waits.
    EXPECT_EQ(Run.Err.find("DATABASE OFFLINE"), std::string::npos);
}

// --no-database for a run, and Database=off in the settings: the record line is written, no
// database is made, nothing is spooled.
TEST(CliDatabase, NoDatabaseAndSettingsOffWriteNone) {
    struct TCase {
        const char* Name;
        std::vector<std::string> More;
        const char* Settings; // [Records] Database=, or null for no settings file
    };
    const TCase Cases[] = {
        {"--no-database", {"--no-database"}, nullptr},
        {"Database=off", {}, "off"},
        {"Database=OFF", {}, "OFF"},
        {"--no-database over the settings", {"--no-database"}, "sqlite:/nowhere/x.db"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TTempDir Dir;
        const TFolders Folders(Dir);
        if (Case.Settings)
            Folders.SetDatabase(Case.Settings);
        auto Panel = StartPanel();
        const TRunResult Run = RunCliFast(BlockFlash(Dir, *Panel, Case.More), Folders.Options);
        EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
        EXPECT_EQ(Run.Err, "");
        EXPECT_EQ(RecordLines(Dir / "records.jsonl").size(), 1u);
        EXPECT_FALSE(fs::exists(Folders.DefaultDatabase()));
        EXPECT_FALSE(fs::exists(Folders.Spool()));
    }
}

// The command line wins, then the job, then the settings, then the default file; told by
// which file gets the row. The job's sqlite: path is read against the job's folder, and its
// Station= is the station of its records.
TEST(CliDatabase, CommandLineWinsThenTheJobThenTheSettings) {
    TTempDir Dir;
    const TFolders Folders(Dir);
    const std::string Settings = Dir / "settings.db";
    const std::string FromJob = Dir / "job.db";
    const std::string Given = Dir / "given.db";
    Folders.SetDatabase("sqlite:" + Settings);

    // The job, made in its folder with a relative sqlite: path; run from another folder.
    TRunOptions InDir = Folders.Options;
    InDir.WorkingDirectory = Dir.Path();
    const TRunResult Made = RunCli(
        {"job", "create", "-o", "line.px80job", "--range", "0xFA000-0xFBFFF", "--id", ExampleID,
         "--database", "sqlite:job.db", "--station-name", "Line 3 left", BlockFile(Dir)},
        InDir);
    ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
    const std::string Job = Dir / "line.px80job";
    fs::create_directories(Dir / "elsewhere");
    TRunOptions Elsewhere = Folders.Options;
    Elsewhere.WorkingDirectory = Dir / "elsewhere";

    // A panel each: one that has been programmed has left boot mode.
    struct TCase {
        const char* Name;
        std::function<std::vector<std::string>(const TSimulatedPanel&)> Arguments;
        std::string Expected; // the file that gets the row; empty: none
        std::string Station;
    };
    using TPanel = const TSimulatedPanel&;
    const std::vector<TCase> Cases = {
        {"settings", [&](TPanel Panel) { return BlockFlash(Dir, Panel); }, Settings, HostName()},
        {"job over settings",
         [&](TPanel Panel) {
             return std::vector<std::string>{"flash", "--job", Job, "--port", Panel.SlavePath()};
         },
         FromJob, "Line 3 left"},
        {"command line over job",
         [&](TPanel Panel) {
             return std::vector<std::string>{"flash",          "--job",           Job,
                                             "--port",         Panel.SlavePath(), "--database",
                                             "sqlite:" + Given};
         },
         Given, "Line 3 left"},
        {"command line over settings",
         [&](TPanel Panel) {
             return BlockFlash(Dir, Panel, {"--database", "sqlite:" + Given});
         },
         Given, HostName()},
        {"--no-database over job",
         [&](TPanel Panel) {
             return std::vector<std::string>{"flash",  "--job",           Job,
                                             "--port", Panel.SlavePath(), "--no-database"};
         },
         "", ""},
    };
    std::map<std::string, std::size_t> Expected = {{Settings, 0}, {FromJob, 0}, {Given, 0}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        auto Panel = StartPanel();
        const TRunResult Run = RunCliFast(Case.Arguments(*Panel), Elsewhere);
        EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
        if (!Case.Expected.empty())
            ++Expected[Case.Expected];
        for (const auto& [File, Count] : Expected)
            EXPECT_EQ(DatabaseRows(File).size(), Count) << File;
        if (!Case.Expected.empty() && !DatabaseRows(Case.Expected).empty()) {
            EXPECT_EQ(DatabaseRows(Case.Expected).back().Station, Case.Station);
        }
    }
    EXPECT_FALSE(fs::exists(Dir / "elsewhere/job.db"));
    EXPECT_FALSE(fs::exists(Folders.DefaultDatabase()));
}

// A station of two slots: units from 1 under one run_id, each record in the database once,
// and the database holding the records of the JSON-lines file.
TEST(CliDatabase, StationRecordsAreInTheDatabaseOnceUnderOneRun) {
    TTempDir Dir;
    const TFolders Folders(Dir);
    std::vector<std::unique_ptr<TSimulatedPanel>> Panels;
    Panels.push_back(StartPanel());
    Panels.push_back(StartPanel());
    const TRunResult Run =
        RunCliFast(Join({"station", "--range", "0xFA000-0xFBFFF", "--id", ExampleID, "--record",
                         Dir / "records.jsonl", "--max-units", "2", BlockFile(Dir)},
                        PortOptions(Panels)),
                   Folders.Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Run.ExitCode, 0) << Run.Out << Run.Err;

    const std::vector<nlohmann::json> Lines = RecordLines(Dir / "records.jsonl");
    ASSERT_EQ(Lines.size(), 2u);
    const std::vector<TRow> Rows = DatabaseRows(Folders.DefaultDatabase());
    ASSERT_EQ(Rows.size(), 2u);
    std::map<std::string, TRow> ById;
    for (const TRow& Row : Rows)
        ById[Row.RecordId] = Row;
    EXPECT_EQ(ById.size(), 2u);
    std::set<long long> Units;
    for (const nlohmann::json& Line : Lines) {
        const auto Found = ById.find(Text(Line, "record_id"));
        ASSERT_NE(Found, ById.end()) << Line.dump();
        EXPECT_EQ(Found->second.RunId, Text(Line, "run_id"));
        EXPECT_EQ(Found->second.RunId, Text(Lines[0], "run_id"));
        EXPECT_EQ(Found->second.Port, Text(Line, "port"));
        ASSERT_TRUE(Found->second.Unit);
        EXPECT_EQ(*Found->second.Unit, Line.value("unit", 0LL));
        Units.insert(*Found->second.Unit);
    }
    EXPECT_EQ(Units, (std::set<long long>{1, 2}));
    EXPECT_EQ(Text(Lines[0], "run_id").size(), 36u);
}

// Values that name no usable database: a usage error (exit 2) before any port opens, which
// never shows the password.
TEST(CliDatabase, PasswordOrMalformedDatabaseIsAUsageErrorBeforeAnyPortOpens) {
    TTempDir Dir;
    const TFolders Folders(Dir);
    auto Panel = StartPanel();
    const std::string Block = BlockFile(Dir);
    struct TCase {
        const char* Name;
        std::vector<std::string> Arguments;
        const char* Settings;
    };
    const std::vector<TCase> Cases = {
        {"user:password@",
         BlockFlash(Dir, *Panel, {"--database", "postgresql://px80:s3cr3t@127.0.0.1:1/x"}),
         nullptr},
        {"password=",
         BlockFlash(Dir, *Panel, {"--database", "postgresql://px80@127.0.0.1:1/x?password=s3cr3t"}),
         nullptr},
        {"station",
         {"station", "--port", Panel->SlavePath(), "--database",
          "postgres://px80:s3cr3t@127.0.0.1:1/x", Example("program.hex")},
         nullptr},
        {"unknown scheme", BlockFlash(Dir, *Panel, {"--database", "mysql://s3cr3t"}), nullptr},
        {"both", BlockFlash(Dir, *Panel, {"--database", "off", "--no-database"}), nullptr},
        {"settings", BlockFlash(Dir, *Panel), "postgresql://px80:s3cr3t@127.0.0.1:1/x"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Folders.SetDatabase(Case.Settings ? Case.Settings : "");
        const TRunResult Run = RunCliFast(Case.Arguments, Folders.Options);
        EXPECT_EQ(Run.ExitCode, 2) << Run.Err;
        EXPECT_EQ(Run.Err.rfind("px80flash-cli: ", 0), 0u) << Run.Err;
        EXPECT_EQ(Run.Err.find("s3cr3t"), std::string::npos) << Run.Err;
        EXPECT_FALSE(fs::exists(Dir / "records.jsonl"));
    }
    EXPECT_EQ(Panel->Counters().BytesReceived, 0u);
    EXPECT_FALSE(fs::exists(Folders.DefaultDatabase()));
}

// A database that answers but refuses (here a SQLite "file" that is a folder): one line that
// names it, exit 1, no port opened.
TEST(CliDatabase, RefusingDatabaseEndsTheRunBeforeAnyPortOpens) {
    TTempDir Dir;
    const TFolders Folders(Dir);
    auto Panel = StartPanel();
    fs::create_directories(Dir / "folder.db");
    for (const std::string Command : {"flash", "station"}) {
        SCOPED_TRACE(Command);
        std::vector<std::string> Arguments =
            BlockFlash(Dir, *Panel, {"--database", "sqlite:" + Dir / "folder.db"});
        Arguments[0] = Command;
        const TRunResult Run = RunCliFast(Arguments, Folders.Options);
        EXPECT_EQ(Run.ExitCode, 1) << Run.Err;
        const std::vector<std::string> Err = Lines(Run.Err);
        ASSERT_FALSE(Err.empty());
        EXPECT_EQ(Err.back().rfind("px80flash-cli: ", 0), 0u) << Run.Err;
        EXPECT_NE(Err.back().find(Dir / "folder.db"), std::string::npos) << Run.Err;
        EXPECT_FALSE(fs::exists(Dir / "records.jsonl"));
    }
    EXPECT_EQ(Panel->Counters().BytesReceived, 0u);
}

// A PostgreSQL server that does not answer: warned of once, the download goes on, and its
// record waits in the spool, said after the download.
TEST(CliDatabase, UnreachableServerIsWarnedOfAndTheRecordIsSpooled) {
    TTempDir Dir;
    const TFolders Folders(Dir);
    auto Panel = StartPanel();
    const TRunResult Run =
        RunCliFast(BlockFlash(Dir, *Panel,
                              {"--database", "postgresql://px80@127.0.0.1:1/x?connect_timeout=2"}),
                   Folders.Options);
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    const std::vector<std::string> Err = Lines(Run.Err);
    ASSERT_EQ(Err.size(), 2u) << Run.Err;
    EXPECT_EQ(Err[0].rfind("warning: ", 0), 0u) << Run.Err;
    EXPECT_EQ(Err[1], "DATABASE OFFLINE: 1 records waiting");
    EXPECT_EQ(RecordLines(Dir / "records.jsonl").size(), 1u);
    EXPECT_TRUE(fs::exists(Folders.Spool()));
    EXPECT_FALSE(fs::exists(Folders.DefaultDatabase()));
    EXPECT_GT(Panel->Counters().BytesReceived, 0u);
}

// job create keeps --database and --station-name; job show checks both, and a job whose
// Database holds a password is refused by job show and by the commands that run it.
TEST(CliDatabase, JobKeepsDatabaseAndStationAndShowChecksThem) {
    TTempDir Dir;
    const TFolders Folders(Dir);
    auto Panel = StartPanel();
    const std::string Block = BlockFile(Dir);
    const std::string Job = Dir / "line.px80job";
    const auto Create = [&](const std::vector<std::string>& More) {
        return RunCli(
            Join({"job", "create", "-o", Job, "--range", "0xFA000-0xFBFFF", "--id", ExampleID},
                 Join(More, {Block})),
            Folders.Options);
    };
    const TRunResult Made = Create(
        {"--database", "postgresql://px80@db.plant:5432/line3", "--station-name", "Line 3 left"});
    ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
    const std::string Text = ReadFile(Job);
    EXPECT_NE(Text.find("\nDatabase=postgresql://px80@db.plant:5432/line3\n"), std::string::npos)
        << Text;
    EXPECT_NE(Text.find("\nStation=Line 3 left\n"), std::string::npos) << Text;
    const TRunResult Shown = RunCli({"job", "show", Job}, Folders.Options);
    EXPECT_EQ(Shown.ExitCode, 0) << Shown.Err;
    EXPECT_NE(Shown.Out.find("Station=Line 3 left"), std::string::npos) << Shown.Out;

    // --no-database keeps Database=off.
    ASSERT_EQ(Create({"--no-database"}).ExitCode, 0);
    EXPECT_NE(ReadFile(Job).find("\nDatabase=off\n"), std::string::npos) << ReadFile(Job);

    // Refused when made.
    for (const auto& More : std::vector<std::vector<std::string>>{
             {"--database", "postgresql://px80:s3cr3t@db.plant/line3"},
             {"--station-name", " "},
         }) {
        const TRunResult Run = Create(More);
        EXPECT_EQ(Run.ExitCode, 2) << Run.Err;
        EXPECT_EQ(Run.Err.find("s3cr3t"), std::string::npos) << Run.Err;
    }

    // A job edited by hand: a password in its Database, a blank Station.
    const std::string Good = ReadFile(Job);
    for (const std::string Line :
         {"Database=postgresql://px80:s3cr3t@db.plant/line3", "Station=\" \""}) {
        SCOPED_TRACE(Line);
        std::string Edited = Good.substr(0, Good.find("Database=")) + Line + "\n";
        WriteFile(Job, Edited);
        const TRunResult Show = RunCli({"job", "show", Job}, Folders.Options);
        EXPECT_EQ(Show.ExitCode, 2) << Show.Err;
        EXPECT_EQ(Show.Err.find("s3cr3t"), std::string::npos) << Show.Err;
        EXPECT_NE(Show.Err.find(Job), std::string::npos) << Show.Err;
    }
    WriteFile(Job, Good.substr(0, Good.find("Database=")) +
                       "Database=postgresql://px80:s3cr3t@db.plant/line3\n");
    const TRunResult Run =
        RunCliFast({"flash", "--job", Job, "--port", Panel->SlavePath()}, Folders.Options);
    EXPECT_EQ(Run.ExitCode, 2) << Run.Err;
    EXPECT_EQ(Run.Err.find("s3cr3t"), std::string::npos) << Run.Err;
    EXPECT_EQ(Panel->Counters().BytesReceived, 0u);
}

} // namespace
