// The records database in a SQLite file: a record goes in and comes back as the same JSON line,
// once however often it is sent; the queries' filters; the schema's making and versions; the
// files it refuses; and two processes writing to one file at once.

#include "RecordsDbTestSupport.h"

#include "store/RecordRow.h"
#include "store/SqliteRecords.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

using namespace recordsdb;

namespace {

// Opens a connection and runs Prepare, which makes or migrates the schema. Every test goes through
// it before inserting.
std::unique_ptr<TRecordsDatabase> Prepared(const std::string& File) {
    auto Db = OpenSqliteRecords(SqliteTarget(File));
    Db->Prepare();
    return Db;
}

// Collects the record ids in the order the query returned the rows.
std::vector<std::string> Ids(const std::vector<TRecordRow>& Rows) {
    std::vector<std::string> Result;
    for (const TRecordRow& Row : Rows)
        Result.push_back(Row.RecordId());
    return Result;
}

} // namespace

TEST(SqliteRecords, FullRecordComesBackAsTheSameLine) {
    TTempFolder Temp;
    const std::string File = Temp.Path("records.db");
    auto Db = Prepared(File);
    const TDownloadRecord Record = FullRecord();
    // Insert returns true when a new row is stored. The station is passed apart from the record,
    // and it is not ASCII.
    EXPECT_TRUE(Db->Insert(RecordRow(Record, "Station Ä")));

    const auto Rows = Db->Records({});
    ASSERT_EQ(Rows.size(), 1u);
    // The stored row must turn back into the same JSON line as the source record, so every field
    // survives the round trip.
    EXPECT_EQ(RecordRowLine(Rows[0]), DownloadRecordLine(Record));
    EXPECT_EQ(Rows[0].Station, "Station Ä");

    // Each column holds its own SQL type, not a text of everything: the report's sums and a
    // person's queries depend on it.
    TRawSqlite Raw(File);
    // There is only one row, so each typeof query yields a single value. duration_seconds is real
    // because the milliseconds are stored as seconds, and the report below turns 1500 ms into 1.5.
    const std::map<std::string, std::string> Types = {
        {"speed", "integer"},         {"unit", "integer"},        {"error_code", "integer"},
        {"duration_seconds", "real"}, {"language_files", "text"}, {"start_time", "text"},
        {"record_id", "text"},        {"station", "text"},
    };
    for (const auto& [Column, Type] : Types)
        EXPECT_EQ(Raw.Column("SELECT typeof(" + Column + ") FROM downloads"),
                  std::vector<std::string>{Type})
            << Column;
    // The language files as their JSON text, readable by SQLite's own JSON functions.
    EXPECT_EQ(Raw.Column("SELECT json_extract(language_files, '$[1].file') FROM downloads"),
              std::vector<std::string>{"/srv/fw/français.hex"});
}

TEST(SqliteRecords, NullFieldsStayNull) {
    TTempFolder Temp;
    auto Db = Prepared(Temp.Path("records.db"));
    // Record is given no port and never sets a unit. The duration is cleared as well.
    TDownloadRecord Sparse = Record("id-1", "2026-05-04T09:00:00.000Z", std::nullopt);
    Sparse.DurationMs.reset();
    ASSERT_TRUE(Db->Insert(RecordRow(Sparse, "pc1")));
    const auto Rows = Db->Records({});
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(RecordRowLine(Rows[0]), DownloadRecordLine(Sparse));
    // Missing fields come back as JSON null under their key; at would throw if the key were left
    // out.
    EXPECT_TRUE(Rows[0].Fields.at("port").is_null());
    EXPECT_TRUE(Rows[0].Fields.at("unit").is_null());
}

TEST(SqliteRecords, InsertIsIdempotentByRecordId) {
    TTempFolder Temp;
    auto Db = Prepared(Temp.Path("records.db"));
    const TDownloadRecord First = Record("same-id", "2026-05-04T09:00:00.000Z", "COM1");
    const TDownloadRecord Again = Record("same-id", "2026-05-04T10:00:00.000Z", "COM2");
    EXPECT_TRUE(Db->Insert(RecordRow(First, "pc1")));
    // A record id that is already stored is refused and returns false, even when the time, port
    // and station differ.
    EXPECT_FALSE(Db->Insert(RecordRow(First, "pc1")));
    EXPECT_FALSE(Db->Insert(RecordRow(Again, "pc2")));
    EXPECT_TRUE(Db->Insert(RecordRow(Record("other-id", "2026-05-04T09:00:00.000Z"), "pc1")));
    const auto Rows = Db->Records({});
    ASSERT_EQ(Rows.size(), 2u);
    // The first one stored stays as it was.
    EXPECT_EQ(RecordRowLine(Rows[1]), RecordRowLine(RecordRow(First, "pc1")));
    EXPECT_EQ(Rows[1].Station, "pc1");
}

TEST(SqliteRecords, ContainsSameCountsNullEqualToNull) {
    TTempFolder Temp;
    auto Db = Prepared(Temp.Path("records.db"));
    TDownloadRecord NoPort = Record("a", "2026-05-04T09:00:00.000Z", std::nullopt);
    TDownloadRecord Unit3 = Record("b", "2026-05-04T09:00:01.000Z", "COM1");
    Unit3.Unit = 3;
    ASSERT_TRUE(Db->Insert(RecordRow(NoPort, "pc1")));
    ASSERT_TRUE(Db->Insert(RecordRow(Unit3, "pc1")));

    struct TCase {
        const char* What;
        std::string Start;
        std::optional<std::string> Port;
        std::optional<std::uint64_t> Unit;
        std::string Host;
        bool Expected;
    };
    const TCase Cases[] = {
        {"null port and unit, both null", "2026-05-04T09:00:00.000Z", std::nullopt, std::nullopt,
         "pc1", true},
        {"a port where it has none", "2026-05-04T09:00:00.000Z", "COM1", std::nullopt, "pc1",
         false},
        {"a unit where it has none", "2026-05-04T09:00:00.000Z", std::nullopt, 1, "pc1", false},
        {"the same unit", "2026-05-04T09:00:01.000Z", "COM1", 3, "pc1", true},
        {"no unit where it has one", "2026-05-04T09:00:01.000Z", "COM1", std::nullopt, "pc1",
         false},
        {"another unit", "2026-05-04T09:00:01.000Z", "COM1", 4, "pc1", false},
        {"another host", "2026-05-04T09:00:01.000Z", "COM1", 3, "pc2", false},
        {"another time", "2026-05-04T09:00:02.000Z", "COM1", 3, "pc1", false},
    };
    for (const TCase& Case : Cases) {
        TDownloadRecord Probe = Record("probe", Case.Start, Case.Port, std::nullopt, Case.Host);
        Probe.Unit = Case.Unit;
        // The probe's record id and station differ from the stored rows in every case, yet the
        // true cases still match. Time, host, port and unit decide the match, and a null matches a
        // null.
        EXPECT_EQ(Db->ContainsSame(RecordRow(Probe, "elsewhere")), Case.Expected) << Case.What;
    }
}

TEST(SqliteRecords, QueriesFilterOrderAndLimit) {
    TTempFolder Temp;
    auto Db = Prepared(Temp.Path("records.db"));
    struct TRow {
        const char* Id;
        const char* Start;
        const char* Port;
        const char* Job;
        const char* Host;
        const char* Station;
    };
    // r0 shares r2's start time, so the record id breaks the tie and puts r0 first.
    const TRow Rows[] = {
        {"r1", "2026-05-03T23:59:59.999Z", "COM1", "Line 3", "pc1", "s1"},
        {"r2", "2026-05-04T08:00:00.000Z", "COM2", "Line 3", "pc1", "s1"},
        {"r3", "2026-05-04T09:00:00.000Z", "COM1", "Line 4", "pc2", "s2"},
        {"r4", "2026-05-05T00:00:00.000Z", "COM1", nullptr, "pc2", "s2"},
        // The same start as r2: the record's id orders them.
        {"r0", "2026-05-04T08:00:00.000Z", "COM1", "Line 3", "pc1", "s1"},
    };
    for (const TRow& Row : Rows) {
        TDownloadRecord R =
            Record(Row.Id, Row.Start, std::string(Row.Port),
                   Row.Job ? std::optional<std::string>(Row.Job) : std::nullopt, Row.Host);
        // r3 is the only failed record, and the report checks below read it back.
        if (std::string(Row.Id) == "r3") {
            R.Result = drFailed;
            R.ErrorCode = 6;
            R.ErrorText = "Erase Failed";
        }
        ASSERT_TRUE(Db->Insert(RecordRow(R, Row.Station)));
    }

    struct TCase {
        const char* What;
        TRecordQuery Query;
        std::vector<std::string> Expected;
    };
    // Builds a TRecordQuery by applying a setter lambda to a default one.
    const auto Query = [](auto Set) {
        TRecordQuery Q;
        Set(Q);
        return Q;
    };
    const TCase Cases[] = {
        {"all, oldest first", {}, {"r1", "r0", "r2", "r3", "r4"}},
        {"newest first",
         Query([](TRecordQuery& Q) { Q.NewestFirst = true; }),
         {"r4", "r3", "r2", "r0", "r1"}},
        {"a day by a prefix of a time",
         Query([](TRecordQuery& Q) {
             // Bounds are compared as text, so a bare date covers a whole day. r1 "2026-05-03T23…"
             // falls before Since, and r4 "2026-05-05T00…" is not below Until.
             Q.Since = "2026-05-04";
             Q.Until = "2026-05-05";
         }),
         {"r0", "r2", "r3"}},
        {"until excludes its bound",
         Query([](TRecordQuery& Q) { Q.Until = "2026-05-04T08:00:00.000Z"; }),
         {"r1"}},
        {"a job", Query([](TRecordQuery& Q) { Q.Job = "Line 3"; }), {"r1", "r0", "r2"}},
        {"a station", Query([](TRecordQuery& Q) { Q.Station = "s2"; }), {"r3", "r4"}},
        {"a port", Query([](TRecordQuery& Q) { Q.Port = "COM2"; }), {"r2"}},
        {"a host", Query([](TRecordQuery& Q) { Q.Host = "pc2"; }), {"r3", "r4"}},
        {"a value that is SQL", Query([](TRecordQuery& Q) { Q.Job = "x' OR '1'='1"; }), {}},
        {"filters together",
         Query([](TRecordQuery& Q) {
             // Filters combine with AND, and r0 is the one row that meets all three.
             Q.Job = "Line 3";
             Q.Port = "COM1";
             Q.Since = "2026-05-04";
         }),
         {"r0"}},
        {"the newest two",
         Query([](TRecordQuery& Q) {
             Q.NewestFirst = true;
             // The limit applies after ordering, so with NewestFirst it keeps the latest two. In
             // the case below, a limit of zero returns no rows rather than meaning no limit.
             Q.Limit = 2;
         }),
         {"r4", "r3"}},
        {"a limit of none", Query([](TRecordQuery& Q) { Q.Limit = 0; }), {}},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(Ids(Db->Records(Case.Query)), Case.Expected) << Case.What;
        // ReportRows must honour the same filters, checked here by the row count.
        const auto Report = Db->ReportRows(Case.Query);
        EXPECT_EQ(Report.size(), Case.Expected.size()) << Case.What;
    }

    TRecordQuery Failed;
    Failed.Job = "Line 4";
    const auto Report = Db->ReportRows(Failed);
    ASSERT_EQ(Report.size(), 1u);
    EXPECT_EQ(Report[0].JobName, "Line 4");
    EXPECT_EQ(Report[0].Station, "s2");
    EXPECT_EQ(Report[0].Port, "COM1");
    EXPECT_EQ(Report[0].StartTime, "2026-05-04T09:00:00.000Z");
    EXPECT_EQ(Report[0].EndTime, "2026-05-04T09:00:00.000Z");
    EXPECT_EQ(Report[0].Result, "failed");
    EXPECT_EQ(Report[0].ErrorCode, 6);
    EXPECT_EQ(Report[0].ErrorText, "Erase Failed");
    // Record sets DurationMs to 1500, and the report gives it as 1.5 seconds. drFailed appears as
    // the text "failed".
    EXPECT_EQ(Report[0].DurationSeconds, 1.5);
    TRecordQuery NoJob;
    NoJob.Host = "pc2";
    NoJob.NewestFirst = true;
    const auto Newest = Db->ReportRows(NoJob);
    ASSERT_EQ(Newest.size(), 2u);
    // Newest first for pc2 is r4. Its job was null, and since it succeeded its error code and text
    // are null too.
    EXPECT_EQ(Newest[0].JobName, std::nullopt);
    EXPECT_EQ(Newest[0].ErrorCode, std::nullopt);
    EXPECT_EQ(Newest[0].ErrorText, std::nullopt);
}

TEST(SqliteRecords, PrepareMakesTheSchemaOnceAndMigratesAnOldOne) {
    TTempFolder Temp;
    const std::string File = Temp.Path("records.db");
    {
        auto Db = Prepared(File);
        ASSERT_TRUE(Db->Insert(RecordRow(Record("kept", "2026-05-04T09:00:00.000Z"), "pc1")));
        // Again, and from a second connection: nothing made twice, nothing lost.
        Db->Prepare();
        Prepared(File);
    }
    TRawSqlite Raw(File);
    EXPECT_EQ(Raw.Column("SELECT version FROM schema_version"), std::vector<std::string>{"2"});
    EXPECT_EQ(Raw.Column("SELECT record_id FROM downloads"), std::vector<std::string>{"kept"});
    // The WAL journal mode is kept in the file itself, so the raw connection reports it too.
    EXPECT_EQ(Raw.Column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // The indexes the report's filters use, by their columns.
    const auto Indexes = Raw.Column("SELECT (SELECT group_concat(name) FROM pragma_index_info("
                                    "m.name)) FROM sqlite_master m WHERE type = 'index' AND "
                                    "tbl_name = 'downloads' AND sql IS NOT NULL ORDER BY 1");
    EXPECT_EQ(Indexes,
              (std::vector<std::string>{"host,start_time", "job_name,start_time", "port,start_time",
                                        "start_time", "station,start_time", "unit_data"}));
    const auto Columns = Raw.Column("SELECT name FROM pragma_table_info('downloads')");
    // Every column of the record; those a later version added, at the end, in their order.
    std::vector<std::string> Expected = {"id"};
    // "id" comes first, then every RecordColumns entry with Since 1, then those with Since 2. A
    // migrated file and a new one end up with the same column order.
    for (int Version = 1; Version <= 2; ++Version)
        for (const TRecordColumn& Column : RecordColumns())
            if (Column.Since == Version)
                Expected.push_back(Column.Name);
    EXPECT_EQ(Columns, Expected);
    // record_id is the key: a second row of it is refused by the table itself.
    EXPECT_NE(Raw.Exec("INSERT INTO downloads (record_id, station, start_time, result) "
                       "VALUES ('kept', 's', 't', 'ok')"),
              SQLITE_OK);
    // A row without a record_id is refused as well.
    EXPECT_NE(Raw.Exec("INSERT INTO downloads (station, start_time, result) "
                       "VALUES ('s', 't', 'ok')"),
              SQLITE_OK);

    // A file at version 0 (the version table made, nothing else) is brought to version 2.
    const std::string Old = Temp.Path("old.db");
    {
        TRawSqlite OldRaw(Old);
        // A file holding only the version table at 0. Prepare must make the downloads table and
        // step it up to version 2.
        ASSERT_EQ(OldRaw.Exec("CREATE TABLE schema_version (version INTEGER NOT NULL);"
                              "INSERT INTO schema_version VALUES (0)"),
                  SQLITE_OK);
    }
    auto Migrated = Prepared(Old);
    EXPECT_TRUE(Migrated->Insert(RecordRow(Record("new", "2026-05-04T09:00:00.000Z"), "pc1")));
    EXPECT_EQ(TRawSqlite(Old).Column("SELECT version FROM schema_version"),
              std::vector<std::string>{"2"});
}

TEST(SqliteRecords, NewerSchemaIsRefused) {
    TTempFolder Temp;
    const std::string File = Temp.Path("records.db");
    Prepared(File);
    // Raises the version past the one the code knows.
    ASSERT_EQ(TRawSqlite(File).Exec("UPDATE schema_version SET version = 3"), SQLITE_OK);
    auto Db = OpenSqliteRecords(SqliteTarget(File));
    try {
        // Prepare must throw TDatabaseRefused with a one-line message naming the file and "version
        // 3". It must leave the stored version at 3.
        Db->Prepare();
        FAIL() << "a newer schema was taken";
    } catch (const TDatabaseRefused& Error) {
        const std::string Message = Error.what();
        EXPECT_NE(Message.find(File), std::string::npos) << Message;
        EXPECT_NE(Message.find("version 3"), std::string::npos) << Message;
        EXPECT_EQ(Message.find('\n'), std::string::npos) << Message;
    }
    EXPECT_EQ(TRawSqlite(File).Column("SELECT version FROM schema_version"),
              std::vector<std::string>{"3"});
}

TEST(SqliteRecords, UnusableFilesAreRefusedByName) {
    TTempFolder Temp;
    // Gives a regular file, a directory where a database file is expected, and 8192 bytes of 'x'
    // that SQLite cannot read as a database.
    const std::string Plain = Temp.Write("plain", "not a folder");
    std::filesystem::create_directory(Temp.Path("folder.db"));
    const std::string Garbage = Temp.Write("garbage.db", std::string(8192, 'x'));
    struct TCase {
        const char* What;
        std::string File;
    };
    const TCase Cases[] = {
        {"a folder that cannot be made", Plain + "/sub/records.db"},
        {"a file under a regular file", Plain + "/records.db"},
        {"a folder where the file should be", Temp.Path("folder.db")},
        {"a file that is no database", Garbage},
    };
    for (const TCase& Case : Cases) {
        try {
            // Opening or Prepare may throw. The message must start with the path and ": ", carry a
            // reason after that, and stay on one line.
            auto Db = OpenSqliteRecords(SqliteTarget(Case.File));
            Db->Prepare();
            ADD_FAILURE() << Case.What << ": opened";
        } catch (const TDatabaseRefused& Error) {
            const std::string Message = Error.what();
            EXPECT_EQ(Message.rfind(Case.File + ": ", 0), 0u) << Case.What << ": " << Message;
            EXPECT_GT(Message.size(), Case.File.size() + 2) << Case.What;
            EXPECT_EQ(Message.find('\n'), std::string::npos) << Case.What << ": " << Message;
        }
    }
    // The garbage is left as it was.
    EXPECT_EQ(Temp.Read("garbage.db"), std::string(8192, 'x'));
}

TEST(SqliteRecords, MissingFoldersAreMade) {
    TTempFolder Temp;
    // Two missing folder levels have to be made before the file can be created.
    const std::string File = Temp.Path("state/px80flash/records.db");
    auto Db = Prepared(File);
    EXPECT_TRUE(Db->Insert(RecordRow(Record("a", "2026-05-04T09:00:00.000Z"), "pc1")));
    EXPECT_TRUE(std::filesystem::is_regular_file(File));
}

// Two processes, each with its own connection, both making the tables of a new file and then
// writing at once: every record stored exactly once.
TEST(SqliteRecords, TwoProcessesWriteToOneFileAtOnce) {
    TTempFolder Temp;
    const std::string File = Temp.Path("records.db");
    constexpr int PerProcess = 200;
    // The pipe is a start gate. Each child blocks in read until the parent closes the write end,
    // and read then returns 0.
    int Go[2];
    ASSERT_EQ(::pipe(Go), 0);
    std::vector<pid_t> Children;
    for (int Process = 0; Process < 2; ++Process) {
        const pid_t Child = ::fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            int Code = 0;
            try {
                ::close(Go[1]);
                char Byte;
                // Any byte or error from read means the gate went wrong, and the child exits with
                // code 3.
                if (::read(Go[0], &Byte, 1) != 0)
                    ::_exit(3);
                auto Db = OpenSqliteRecords(SqliteTarget(File));
                // Both children run Prepare on the same new file at once, so making the schema
                // races as well.
                Db->Prepare();
                for (int I = 0; I < PerProcess; ++I) {
                    const std::string Id = "p" + std::to_string(Process) + "-" + std::to_string(I);
                    // A false from Insert means a new id was taken for a duplicate, which gives
                    // code 2. Any exception gives code 1.
                    if (!Db->Insert(RecordRow(Record(Id, "2026-05-04T09:00:00.000Z"),
                                              "s" + std::to_string(Process))))
                        Code = 2;
                }
            } catch (...) {
                Code = 1;
            }
            ::_exit(Code);
        }
        Children.push_back(Child);
    }
    ::close(Go[0]);
    ::close(Go[1]); // both start now
    // The children are released together when the parent closes its write end. Each must exit
    // normally with code 0.
    for (const pid_t Child : Children) {
        int Status = 0;
        ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "status " << Status;
    }
    // Opens the file only after both children have exited, to read back everything they wrote.
    auto Db = Prepared(File);
    const auto Rows = Db->Records({});
    EXPECT_EQ(Rows.size(), 2u * PerProcess);
    std::set<std::string> Unique;
    for (const TRecordRow& Row : Rows)
        Unique.insert(Row.RecordId());
    EXPECT_EQ(Unique.size(), 2u * PerProcess);
    // Every id each child wrote must be present exactly once.
    for (int Process = 0; Process < 2; ++Process)
        for (int I = 0; I < PerProcess; ++I)
            EXPECT_EQ(Unique.count("p" + std::to_string(Process) + "-" + std::to_string(I)), 1u);
}
