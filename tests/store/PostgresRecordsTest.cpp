#include "store/PostgresRecords.h"

#include "store/DownloadRecord.h"
#include "store/UnitPool.h"
#include "tests/support/PgCluster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A record with every field set, N making it its own.
TDownloadRecord FullRecord(int N) {
    TDownloadRecord Record;
    const std::string Second = std::to_string(10 + N % 50);
    Record.StartTime = "2026-05-04T09:30:" + Second + ".345Z";
    Record.EndTime = "2026-05-04T09:31:" + Second + ".690Z";
    Record.Host = "station-7";
    Record.Port = "COM3";
    Record.Device = "/dev/ttyUSB0";
    Record.Speed = 115200;
    Record.Program = TRecordFile{"/srv/fw/panel \"A\".mot", std::string(64, 'a')};
    Record.Languages = {{"/srv/fw/de.mot", std::string(64, 'b')}, {"/srv/fw/fr.mot", std::nullopt}};
    Record.Checksum = 0xBEEF;
    Record.SoftwareID = "A3-5C-19-77-0D-00-6B";
    Record.AcceptedID = "A3-5C-19-77-0D-00-6B";
    Record.BootVersion = "VER.2.01 \xE9";
    Record.Result = drFailed;
    Record.ErrorCode = 17;
    Record.ErrorText = "Verify failed at 0F8000h: ünexpected\ttab";
    Record.DurationMs = 65345;
    Record.PagesProgrammed = 124;
    Record.PagesVerified = 120;
    Record.Unit = static_cast<std::uint64_t>(N);
    Record.Mode = "fast";
    Record.JobName = "line3-panel";
    Record.JobSha256 = std::string(64, 'c');
    Record.AfterLinesError = "could not set RTS";
    Record.RestoredFrom = "/var/backups/panel.json";
    Record.RecordId = "00000000-0000-4000-8000-" + std::to_string(100000000000 + N);
    Record.RunId = "11111111-1111-4111-8111-111111111111";
    Record.UnitData = std::to_string(1000 + N);
    return Record;
}

// A record with as little as a record has.
TDownloadRecord SparseRecord() {
    TDownloadRecord Record;
    Record.StartTime = "2026-05-04T10:00:00.001Z";
    Record.EndTime = "2026-05-04T10:00:00.002Z";
    Record.Host = "station-8";
    Record.Result = drAborted;
    Record.RecordId = "22222222-2222-4222-8222-222222222222";
    return Record;
}

class PostgresRecordsTest : public testing::Test {
protected:
    void SetUp() override {
        if (!Cluster.Running())
            GTEST_SKIP() << Cluster.SkipReason();
        Cluster.CreateDatabase("line");
    }

    TDatabaseTarget Target(const std::string& Database = "line",
                           const std::string& User = "px80") const {
        return ParseDatabaseTarget(Cluster.Uri(Database, User));
    }
    std::unique_ptr<TRecordsDatabase> Open(const std::string& Database = "line",
                                           const std::string& User = "px80") const {
        return OpenPostgresRecords(Target(Database, User));
    }
    std::unique_ptr<TRecordsDatabase> Prepared() const {
        auto Database = Open();
        Database->Prepare();
        return Database;
    }
    int Count(const std::string& Database = "line") {
        return std::stoi(Cluster.Value("SELECT count(*) FROM downloads", Database));
    }

    TPgCluster Cluster;
};

TEST_F(PostgresRecordsTest, RowsComeBackAsTheRecordsLines) {
    const auto Database = Prepared();
    for (const TDownloadRecord& Record : {FullRecord(1), SparseRecord()}) {
        SCOPED_TRACE(Record.RecordId);
        EXPECT_TRUE(Database->Insert(RecordRow(Record, "slot-" + Record.Host)));
        TRecordQuery Query;
        Query.Host = Record.Host;
        const auto Rows = Database->Records(Query);
        ASSERT_EQ(Rows.size(), 1u);
        EXPECT_EQ(RecordRowLine(Rows[0]), DownloadRecordLine(Record));
        EXPECT_EQ(Rows[0].Station, "slot-" + Record.Host);
        EXPECT_EQ(Rows[0].RecordId(), Record.RecordId);
    }
}

TEST_F(PostgresRecordsTest, ZeroCharacterIsKeptVisibleNotCutOff) {
    // PostgreSQL's text cannot hold U+0000, and libpq would end the value there: the row is
    // stored with U+FFFD in its place, and the rest of the text stays.
    const auto Database = Prepared();
    TDownloadRecord Record = FullRecord(2);
    Record.BootVersion = std::string("V\0X", 3);
    ASSERT_TRUE(Database->Insert(RecordRow(Record, "s")));
    const auto Rows = Database->Records({});
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].Fields["boot_version"], "V\xEF\xBF\xBDX");
}

TEST_F(PostgresRecordsTest, RecordSentTwiceIsStoredOnce) {
    const auto Database = Prepared();
    const TRecordRow Row = RecordRow(FullRecord(3), "s1");
    EXPECT_TRUE(Database->Insert(Row));
    EXPECT_FALSE(Database->Insert(Row));
    // Another connection, another station, the same record_id: still the first row.
    TRecordRow Again = RecordRow(FullRecord(3), "s2");
    Again.Fields["result"] = "ok";
    EXPECT_FALSE(Open()->Insert(Again));
    EXPECT_EQ(Count(), 1);
    const auto Rows = Database->Records({});
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].Station, "s1");
    EXPECT_EQ(Rows[0].Fields["result"], "failed");
}

TEST_F(PostgresRecordsTest, ContainsSameCountsNullEqualToNull) {
    const auto Database = Prepared();
    TDownloadRecord Bare = SparseRecord(); // port and unit null
    TDownloadRecord Slot = FullRecord(4);  // port COM3, unit 4
    ASSERT_TRUE(Database->Insert(RecordRow(Bare, "s")));
    ASSERT_TRUE(Database->Insert(RecordRow(Slot, "s")));
    struct TCase {
        const char* Name;
        TDownloadRecord Record;
        bool Expected;
    };
    const auto Changed = [](TDownloadRecord Record, auto Change) {
        Change(Record);
        Record.RecordId = "33333333-3333-4333-8333-333333333333";
        return Record;
    };
    const TCase Cases[] = {
        {"same, nulls", Changed(Bare, [](auto&) {}), true},
        {"same, values", Changed(Slot, [](auto&) {}), true},
        {"port where null", Changed(Bare, [](auto& R) { R.Port = "COM3"; }), false},
        {"unit where null", Changed(Bare, [](auto& R) { R.Unit = 1; }), false},
        {"null where port", Changed(Slot, [](auto& R) { R.Port.reset(); }), false},
        {"null where unit", Changed(Slot, [](auto& R) { R.Unit.reset(); }), false},
        {"other unit", Changed(Slot, [](auto& R) { R.Unit = 5; }), false},
        {"other host", Changed(Bare, [](auto& R) { R.Host = "station-9"; }), false},
        {"other time", Changed(Bare, [](auto& R) { R.StartTime = "2026-05-04T10:00:00.000Z"; }),
         false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Database->ContainsSame(RecordRow(Case.Record, "other")), Case.Expected);
    }
}

TEST_F(PostgresRecordsTest, QueriesSelectTheirRowsInOrder) {
    const auto Database = Prepared();
    struct TMade {
        const char* Id;
        const char* Start;
        const char* Job; // "" for none
        const char* Station;
        const char* Port;
        const char* Host;
    };
    const TMade Made[] = {
        {"r1", "2026-05-03T23:59:59.999Z", "jobA", "st1", "COM1", "pc1"},
        {"r2", "2026-05-04T00:00:00.000Z", "jobA", "st1", "COM2", "pc1"},
        {"r3", "2026-05-04T08:00:00.000Z", "jobB", "st2", "COM1", "pc2"},
        {"r4", "2026-05-04T08:00:00.000Z", "", "st2", "COM1", "pc2"},
        {"r5", "2026-05-05T00:00:00.000Z", "jobA", "st3", "COM3", "pc3"},
    };
    // Inserted out of order: the order comes from the query.
    for (const int I : {4, 2, 0, 3, 1}) {
        TDownloadRecord Record = FullRecord(I);
        Record.RecordId = Made[I].Id;
        Record.StartTime = Made[I].Start;
        Record.JobName = *Made[I].Job ? std::optional<std::string>(Made[I].Job) : std::nullopt;
        Record.Port = Made[I].Port;
        Record.Host = Made[I].Host;
        Record.Result = I == 1 ? drOk : drFailed;
        Record.ErrorCode = I == 1 ? std::nullopt : std::optional<int>(I);
        Record.ErrorText = I == 1 ? std::nullopt : std::optional<std::string>("cause");
        Record.DurationMs = 1000 * I + 250;
        ASSERT_TRUE(Database->Insert(RecordRow(Record, Made[I].Station)));
    }
    struct TCase {
        const char* Name;
        TRecordQuery Query;
        std::vector<std::string> Ids;
    };
    const auto Q = [](auto Change) {
        TRecordQuery Query;
        Change(Query);
        return Query;
    };
    const TCase Cases[] = {
        {"all", {}, {"r1", "r2", "r3", "r4", "r5"}},
        {"since a day", Q([](auto& Q) { Q.Since = "2026-05-04"; }), {"r2", "r3", "r4", "r5"}},
        {"until a day", Q([](auto& Q) { Q.Until = "2026-05-04"; }), {"r1"}},
        {"one day",
         Q([](auto& Q) {
             Q.Since = "2026-05-04";
             Q.Until = "2026-05-05";
         }),
         {"r2", "r3", "r4"}},
        {"until a time", Q([](auto& Q) { Q.Until = "2026-05-04T08:00:00.000Z"; }), {"r1", "r2"}},
        {"job", Q([](auto& Q) { Q.Job = "jobA"; }), {"r1", "r2", "r5"}},
        {"station", Q([](auto& Q) { Q.Station = "st2"; }), {"r3", "r4"}},
        {"port", Q([](auto& Q) { Q.Port = "COM1"; }), {"r1", "r3", "r4"}},
        {"host", Q([](auto& Q) { Q.Host = "pc3"; }), {"r5"}},
        {"nothing", Q([](auto& Q) { Q.Host = "pc9"; }), {}},
        {"all filters",
         Q([](auto& Q) {
             Q.Since = "2026-05-04";
             Q.Until = "2026-05-05";
             Q.Job = "jobB";
             Q.Station = "st2";
             Q.Port = "COM1";
             Q.Host = "pc2";
         }),
         {"r3"}},
        {"newest first", Q([](auto& Q) { Q.NewestFirst = true; }), {"r5", "r4", "r3", "r2", "r1"}},
        {"limit", Q([](auto& Q) { Q.Limit = 2; }), {"r1", "r2"}},
        {"newest two",
         Q([](auto& Q) {
             Q.NewestFirst = true;
             Q.Limit = 2;
         }),
         {"r5", "r4"}},
        {"text is data", Q([](auto& Q) { Q.Job = "jobA' OR '1'='1"; }), {}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::vector<std::string> Ids;
        for (const TRecordRow& Row : Database->Records(Case.Query))
            Ids.push_back(Row.RecordId());
        EXPECT_EQ(Ids, Case.Ids);
        // The report reads the same rows, oldest first.
        std::vector<std::string> Starts;
        for (const TReportRow& Row : Database->ReportRows(Case.Query))
            Starts.push_back(Row.StartTime);
        std::vector<std::string> Expected;
        for (const TRecordRow& Row : Database->Records(Case.Query))
            Expected.push_back(Row.Fields["start_time"]);
        if (Case.Query.NewestFirst)
            std::reverse(Expected.begin(), Expected.end());
        if (!Case.Query.Limit) {
            EXPECT_EQ(Starts, Expected);
        }
    }
    TRecordQuery Day;
    Day.Since = "2026-05-04T00";
    Day.Until = "2026-05-04T08:30";
    const auto Report = Database->ReportRows(Day);
    ASSERT_EQ(Report.size(), 3u);
    EXPECT_EQ(Report[0].JobName, "jobA");
    EXPECT_EQ(Report[0].Station, "st1");
    EXPECT_EQ(Report[0].Port, "COM2");
    EXPECT_EQ(Report[0].Result, "ok");
    EXPECT_EQ(Report[0].ErrorCode, std::nullopt);
    EXPECT_EQ(Report[0].ErrorText, std::nullopt);
    EXPECT_EQ(Report[0].DurationSeconds, 1.25);
    EXPECT_EQ(Report[0].EndTime, FullRecord(1).EndTime);
    EXPECT_EQ(Report[2].JobName, std::nullopt);
    EXPECT_EQ(Report[2].Result, "failed");
    EXPECT_EQ(Report[2].ErrorCode, 3);
    EXPECT_EQ(Report[2].ErrorText, "cause");
    EXPECT_EQ(Report[2].DurationSeconds, 3.25);
}

TEST_F(PostgresRecordsTest, StationsPreparingAtOnceMakeTheTablesOnce) {
    for (int Round = 0; Round < 4; ++Round) {
        const std::string Name = "race" + std::to_string(Round);
        Cluster.CreateDatabase(Name);
        constexpr int Stations = 4;
        std::vector<std::unique_ptr<TRecordsDatabase>> Connections;
        for (int I = 0; I < Stations; ++I)
            Connections.push_back(Open(Name));
        std::atomic<int> Ready{0};
        std::vector<std::string> Errors(Stations);
        std::vector<std::thread> Threads;
        for (int I = 0; I < Stations; ++I)
            Threads.emplace_back([&, I] {
                ++Ready;
                while (Ready < Stations) {
                }
                try {
                    Connections[I]->Prepare();
                } catch (const std::exception& Error) {
                    Errors[I] = Error.what();
                }
            });
        for (std::thread& Thread : Threads)
            Thread.join();
        for (const std::string& Error : Errors)
            EXPECT_EQ(Error, "");
        EXPECT_EQ(Cluster.Value("SELECT count(*) FROM schema_version", Name), "1");
        EXPECT_EQ(Cluster.Value("SELECT version FROM schema_version", Name), "2");
        EXPECT_TRUE(Connections[0]->Insert(RecordRow(FullRecord(1), "s")));
    }
}

// The least a station's own role needs once the owner has made the tables.
const char* const StationGrants = R"(
    CREATE ROLE station LOGIN;
    REVOKE ALL ON DATABASE line FROM PUBLIC;
    REVOKE ALL ON SCHEMA public FROM PUBLIC;
    GRANT CONNECT ON DATABASE line TO station;
    GRANT USAGE ON SCHEMA public TO station;
    GRANT SELECT, INSERT ON downloads TO station;
    GRANT SELECT ON schema_version TO station;
    GRANT USAGE ON SEQUENCE downloads_id_seq TO station;
    GRANT SELECT, INSERT, UPDATE ON unit_pools, unit_values TO station;
)";

TEST_F(PostgresRecordsTest, StationRoleWithLeastGrantsWritesAndReads) {
    Prepared();
    Cluster.Exec(StationGrants, "line");
    const auto Station = Open("line", "station");
    Station->Prepare(); // current: only read
    EXPECT_TRUE(Station->Insert(RecordRow(FullRecord(1), "s")));
    EXPECT_FALSE(Station->Insert(RecordRow(FullRecord(1), "s")));
    EXPECT_TRUE(Station->ContainsSame(RecordRow(FullRecord(1), "s")));
    EXPECT_EQ(Station->Records({}).size(), 1u);
    EXPECT_EQ(Station->ReportRows({}).size(), 1u);
    // Unit data: a value reserved, then used with its record.
    TUnitPools& Pools = UnitPools(*Station);
    const TUnitValue Value =
        Pools.Reserve(TPoolDefinition::Counter("serials", 100), {"s", "COM3", 2, "unit-2"});
    EXPECT_EQ(Value.Text, "100");
    TDownloadRecord Passed = FullRecord(2);
    Passed.RecordId = "unit-2";
    Passed.UnitData = Value.Text;
    EXPECT_TRUE(Pools.InsertUsed(RecordRow(Passed, "s"), "serials", Value.Seq).Conflict.empty());
    EXPECT_EQ(Pools.PoolStatus("serials").Used, 1);
}

TEST_F(PostgresRecordsTest, StationRoleCannotMakeTheTables) {
    Cluster.Exec(R"(
        CREATE ROLE station LOGIN;
        REVOKE ALL ON DATABASE line FROM PUBLIC;
        REVOKE ALL ON SCHEMA public FROM PUBLIC;
        GRANT CONNECT ON DATABASE line TO station;
        GRANT USAGE ON SCHEMA public TO station;
    )",
                 "line");
    const auto Station = Open("line", "station");
    try {
        Station->Prepare();
        FAIL() << "made the tables";
    } catch (const TDatabaseRefused& Error) {
        EXPECT_NE(
            std::string(Error.what()).find("records database " + Cluster.Uri("line", "station")),
            std::string::npos)
            << Error.what();
        EXPECT_NE(std::string(Error.what()).find("records init"), std::string::npos)
            << Error.what();
    }
    EXPECT_EQ(Cluster.Value("SELECT to_regclass('downloads') IS NULL", "line"), "t");
}

TEST_F(PostgresRecordsTest, NewerTablesAreRefused) {
    Prepared();
    Cluster.Exec("UPDATE schema_version SET version = 3", "line");
    EXPECT_THROW(Open()->Prepare(), TDatabaseRefused);
}

TEST_F(PostgresRecordsTest, FailedConnectionsAreOutagesOrRefusals) {
    Cluster.Exec("CREATE ROLE guarded LOGIN PASSWORD 'right-one'");
    Cluster.RequirePassword("guarded");
    // libpq takes a password from the environment: it must never show in a message.
    const char* const Secret = "s3cr3t-from-env";
    ::setenv("PGPASSWORD", Secret, 1);
    struct TCase {
        const char* Name;
        std::string Uri;
        bool Refused;
    };
    const TCase Cases[] = {
        {"missing database", Cluster.Uri("nosuchdb"), true},
        {"missing role", Cluster.Uri("line", "nosuchrole"), true},
        {"wrong password", Cluster.Uri("line", "guarded"), true},
        {"unresolvable host", "postgresql://u@no-such-host.invalid/db", false},
        {"nobody listening", "postgresql://u@127.0.0.1:1/db", false},
        {"no socket", "postgresql://u@/db?host=" + Cluster.SocketFolder() + "/none&port=5432",
         false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        try {
            OpenPostgresRecords(ParseDatabaseTarget(Case.Uri));
            ADD_FAILURE() << "connected";
        } catch (const TDatabaseError& Error) {
            const std::string Message = Error.what();
            EXPECT_EQ(dynamic_cast<const TDatabaseRefused*>(&Error) != nullptr, Case.Refused)
                << Message;
            EXPECT_EQ(dynamic_cast<const TDatabaseUnreachable*>(&Error) != nullptr, !Case.Refused)
                << Message;
            EXPECT_EQ(Message.rfind("records database " + Case.Uri + ": ", 0), 0u) << Message;
            EXPECT_EQ(Message.find(Secret), std::string::npos) << Message;
            EXPECT_EQ(Message.find('\n'), std::string::npos) << Message;
        }
    }
    ::unsetenv("PGPASSWORD");
    // Without any password at all: libpq says one is needed.
    EXPECT_THROW(Open("line", "guarded"), TDatabaseRefused);
    // And the server down.
    Cluster.Stop();
    EXPECT_THROW(Open(), TDatabaseUnreachable);
    Cluster.Start();
    EXPECT_NO_THROW(Open());
}

TEST_F(PostgresRecordsTest, ConnectionCutByARestartIsAnOutageUntilReopened) {
    const auto Database = Prepared();
    ASSERT_TRUE(Database->Insert(RecordRow(FullRecord(1), "s")));
    Cluster.Stop();
    EXPECT_THROW(Database->Insert(RecordRow(FullRecord(2), "s")), TDatabaseUnreachable);
    Cluster.Start();
    EXPECT_THROW(Database->Insert(RecordRow(FullRecord(2), "s")), TDatabaseUnreachable);
    EXPECT_THROW(Database->Records({}), TDatabaseUnreachable);
    const auto Again = Open();
    EXPECT_TRUE(Again->Insert(RecordRow(FullRecord(2), "s")));
    EXPECT_EQ(Count(), 2);
}

TEST_F(PostgresRecordsTest, ReportReadsManyRows) {
    Prepared();
    // 100,000 rows made by the server itself: the test is of reading them back.
    Cluster.Exec(R"(
        INSERT INTO downloads (start_time, end_time, host, port, result, error_code, error_text,
                               duration_seconds, job_name, record_id, station)
        SELECT to_char(timestamp '2026-05-01' + n * interval '1 second',
                       'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
               to_char(timestamp '2026-05-01' + n * interval '1 second' + interval '40 seconds',
                       'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
               'pc' || (n % 4), 'COM' || (n % 8),
               CASE WHEN n % 10 = 0 THEN 'failed' ELSE 'ok' END,
               CASE WHEN n % 10 = 0 THEN 17 END,
               CASE WHEN n % 10 = 0 THEN 'Verify failed' END,
               40.5, 'job' || (n % 3), 'id-' || n, 'st' || (n % 5)
        FROM generate_series(1, 100000) AS n
    )",
                 "line");
    const auto Database = Open();
    const auto Start = std::chrono::steady_clock::now();
    const auto Rows = Database->ReportRows({});
    const auto Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start);
    std::cout << "ReportRows over " << Rows.size() << " rows: " << Took.count() << " s\n";
    ASSERT_EQ(Rows.size(), 100000u);
    int Failed = 0;
    for (const TReportRow& Row : Rows)
        Failed += Row.Result == "failed" && Row.ErrorCode == 17 ? 1 : 0;
    EXPECT_EQ(Failed, 10000);
    EXPECT_TRUE(std::is_sorted(Rows.begin(), Rows.end(), [](const auto& A, const auto& B) {
        return A.StartTime < B.StartTime;
    }));
    TRecordQuery Job;
    Job.Job = "job1";
    EXPECT_EQ(Database->ReportRows(Job).size(), 33334u);
}

} // namespace
