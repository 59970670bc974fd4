// Pools of unit data in SQLite and in a real PostgreSQL server: stations reserving at once never
// get one value twice; released values go out again lowest first, before new ones; a counter's
// End and a list's last line end the pool with its message; a record and its value's use are
// one transaction; what a crashed station left is settled from its reservation log; and a
// database of version 1 with records in it is brought to version 2.

#include "RecordsDbTestSupport.h"

#include "store/PostgresRecords.h"
#include "store/RecordRow.h"
#include "store/RecordSpool.h"
#include "store/ReservationLog.h"
#include "store/SqliteRecords.h"
#include "store/UnitPool.h"
#include "tests/support/PgCluster.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

using namespace recordsdb;

namespace {

enum class TBackend { Sqlite, Postgres };

class UnitPoolTest : public testing::TestWithParam<TBackend> {
protected:
    static void SetUpTestSuite() {
        if (!Cluster)
            Cluster = new TPgCluster;
    }
    static void TearDownTestSuite() {
        delete Cluster;
        Cluster = nullptr;
    }

    void SetUp() override {
        if (GetParam() == TBackend::Postgres) {
            if (!Cluster->Running())
                GTEST_SKIP() << Cluster->SkipReason();
            const std::string Name = "pool" + std::to_string(++Databases);
            Cluster->CreateDatabase(Name);
            FTarget = ParseDatabaseTarget(Cluster->Uri(Name));
            FPgName = Name;
        } else {
            FTarget = SqliteTarget(Temp.Path("records.db"));
        }
    }

    std::unique_ptr<TRecordsDatabase> Open() const {
        auto Db = OpenRecordsDatabase(FTarget);
        Db->Prepare();
        return Db;
    }

    // One value of the database's own, as a person would read it.
    std::string Value(const std::string& Sql) {
        if (GetParam() == TBackend::Postgres)
            return Cluster->Value(Sql, FPgName);
        const auto Column = TRawSqlite(FTarget.Location).Column(Sql);
        return Column.empty() ? std::string() : Column[0];
    }

    static TReservation For(const std::string& RecordId) {
        return TReservation{"pc1", std::string("COM1"), 1, RecordId};
    }

    static TDownloadRecord Passed(const std::string& RecordId, const std::string& UnitData) {
        TDownloadRecord R = Record(RecordId, "2026-05-04T09:00:00.000Z");
        R.UnitData = UnitData;
        return R;
    }

    static inline TPgCluster* Cluster = nullptr;
    static inline int Databases = 0;
    TTempFolder Temp;
    TDatabaseTarget FTarget;
    std::string FPgName;
};

std::string BackendName(const testing::TestParamInfo<TBackend>& Info) {
    return Info.param == TBackend::Sqlite ? "Sqlite" : "Postgres";
}

// Stations reserving at the same instant, each on its own connection: every value once, and
// the values are the counter's own steps with none skipped.
TEST_P(UnitPoolTest, StationsReservingAtOnceNeverGetOneValueTwice) {
    constexpr int Stations = 6;
    constexpr int Each = 15;
    const TPoolDefinition Counter = TPoolDefinition::Counter("serials", 1000, 5);
    std::vector<std::unique_ptr<TRecordsDatabase>> Connections;
    for (int I = 0; I < Stations; ++I)
        Connections.push_back(Open());
    std::atomic<int> Ready{0};
    std::vector<std::vector<TUnitValue>> Got(Stations);
    std::vector<std::string> Errors(Stations);
    std::vector<std::thread> Threads;
    for (int I = 0; I < Stations; ++I)
        Threads.emplace_back([&, I] {
            ++Ready;
            while (Ready < Stations) {
            }
            try {
                for (int N = 0; N < Each; ++N)
                    Got[I].push_back(
                        UnitPools(*Connections[I])
                            .Reserve(Counter, {"st" + std::to_string(I), std::string("COM1"),
                                               static_cast<std::uint64_t>(N + 1),
                                               "r" + std::to_string(I) + "-" + std::to_string(N)}));
            } catch (const std::exception& Error) {
                Errors[I] = Error.what();
            }
        });
    for (std::thread& Thread : Threads)
        Thread.join();
    for (const std::string& Error : Errors)
        EXPECT_EQ(Error, "");
    std::set<std::int64_t> Seqs;
    std::set<std::string> Texts;
    for (const auto& Values : Got)
        for (const TUnitValue& Value : Values) {
            EXPECT_TRUE(Seqs.insert(Value.Seq).second) << "twice: " << Value.Seq;
            EXPECT_TRUE(Texts.insert(Value.Text).second) << "twice: " << Value.Text;
            EXPECT_EQ(Value.Text, std::to_string(Value.Seq));
        }
    ASSERT_EQ(Seqs.size(), static_cast<std::size_t>(Stations * Each));
    std::int64_t Expected = 1000;
    for (const std::int64_t Seq : Seqs) {
        EXPECT_EQ(Seq, Expected);
        Expected += 5;
    }
    const TPoolStatus Status = UnitPools(*Connections[0]).PoolStatus("serials");
    EXPECT_EQ(Status.Reserved, Stations * Each);
    EXPECT_EQ(Status.Next->Text, std::to_string(Expected));
}

// Released values go out again, lowest first, before any new one; a void one never; the
// counter's End (inclusive) ends it with the message the station shows.
TEST_P(UnitPoolTest, ReleasedFirstLowestFirstThenNewUntilTheEnd) {
    auto Db = Open();
    TUnitPools& Pools = UnitPools(*Db);
    const TPoolDefinition Counter = TPoolDefinition::Counter("Line 3", 1, 1, 8);
    for (int N = 1; N <= 5; ++N)
        EXPECT_EQ(Pools.Reserve(Counter, For("a" + std::to_string(N))).Text, std::to_string(N));
    EXPECT_TRUE(Pools.Release("Line 3", 4, "a4"));
    EXPECT_TRUE(Pools.Release("Line 3", 2, "a2"));
    EXPECT_TRUE(Pools.Void("Line 3", 3, "a3"));
    EXPECT_FALSE(Pools.Release("Line 3", 5, "someone else")); // only its own record's value
    EXPECT_FALSE(Pools.Release("Line 3", 3, "a3"));           // void stays void

    TPoolStatus Status = Pools.PoolStatus("Line 3");
    EXPECT_EQ(Status.Next, (TUnitValue{"Line 3", 2, "2"}));
    EXPECT_TRUE(Status.NextIsReleased);
    EXPECT_EQ(Status.Reserved, 2);
    EXPECT_EQ(Status.Released, 2);
    EXPECT_EQ(Status.Void, 1);

    std::vector<std::string> Order;
    for (const char* Id : {"b1", "b2", "b3", "b4", "b5"})
        Order.push_back(Pools.Reserve(Counter, For(Id)).Text);
    EXPECT_EQ(Order, (std::vector<std::string>{"2", "4", "6", "7", "8"}));
    // A retry of a reservation whose answer was lost: the same value, nothing more taken.
    EXPECT_EQ(Pools.Reserve(Counter, For("b5")).Text, "8");

    for (int Round = 0; Round < 2; ++Round) {
        try {
            Pools.Reserve(Counter, For("c1"));
            FAIL() << "a value past the end";
        } catch (const TUnitDataExhausted& Error) {
            EXPECT_STREQ(Error.what(), "no unit data left in counter Line 3");
        }
    }
    EXPECT_FALSE(Pools.PoolStatus("Line 3").Next);
    // A released value still goes out after the end was reached.
    EXPECT_TRUE(Pools.Release("Line 3", 7, "b4"));
    EXPECT_EQ(Pools.Reserve(Counter, For("c1")).Text, "7");
    EXPECT_EQ(Value("SELECT count(*) FROM unit_values WHERE state = 'void'"), "1");
}

// A list: its lines once each, in order; the last ends it. A pool is only ever drawn from in
// the way it was first defined.
TEST_P(UnitPoolTest, ListIsUsedOnceInOrderAndDefinitionsMustAgree) {
    auto Db = Open();
    TUnitPools& Pools = UnitPools(*Db);
    const TPoolDefinition List = TPoolDefinition::List(
        "macs", {"001A2B3C4D01", "001A2B3C4D02", "001A2B3C4D03"}, std::string(64, 'a'));
    EXPECT_EQ(Pools.Reserve(List, For("l1")), (TUnitValue{"macs", 0, "001A2B3C4D01"}));
    EXPECT_EQ(Pools.Reserve(List, For("l2")), (TUnitValue{"macs", 1, "001A2B3C4D02"}));
    EXPECT_EQ(Pools.Reserve(List, For("l3")), (TUnitValue{"macs", 2, "001A2B3C4D03"}));
    EXPECT_THROW(
        {
            try {
                Pools.Reserve(List, For("l4"));
            } catch (const TUnitDataExhausted& Error) {
                EXPECT_STREQ(Error.what(), "no unit data left in counter macs");
                throw;
            }
        },
        TUnitDataExhausted);

    const std::vector<TPoolDefinition> Others = {
        TPoolDefinition::List("macs", List.Values, std::string(64, 'b')),
        TPoolDefinition::List("macs", {"001A2B3C4D01"}, std::string(64, 'a')),
        TPoolDefinition::Counter("macs", 0),
    };
    for (const TPoolDefinition& Other : Others)
        EXPECT_THROW(Pools.Reserve(Other, For("x")), TPoolDefinitionRefused);
    Pools.Reserve(TPoolDefinition::Counter("n", 1, 2), For("n1"));
    for (const TPoolDefinition& Other :
         {TPoolDefinition::Counter("n", 1, 3), TPoolDefinition::Counter("n", 0, 2),
          TPoolDefinition::Counter("n", 1, 2, 99)}) {
        try {
            Pools.Reserve(Other, For("n2"));
            ADD_FAILURE() << "another definition taken";
        } catch (const TPoolDefinitionRefused& Error) {
            EXPECT_NE(
                std::string(Error.what()).find("\"n\" is a counter from 1 by 2 without an end"),
                std::string::npos)
                << Error.what();
        }
    }
    EXPECT_EQ(Value("SELECT count(*) FROM unit_values WHERE pool = 'n'"), "1");
    EXPECT_THROW(Pools.Reserve(TPoolDefinition::Counter("bad", 1, 0), For("z")),
                 TPoolDefinitionRefused);
}

// The record and its value's use in one transaction, idempotent by record_id; a record whose
// value was voided meanwhile is still stored, with the conflict said; a record the database
// refuses leaves its value reserved.
TEST_P(UnitPoolTest, RecordAndItsValueAreStoredTogether) {
    auto Db = Open();
    TUnitPools& Pools = UnitPools(*Db);
    const TPoolDefinition Counter = TPoolDefinition::Counter("serials", 1);
    const TUnitValue One = Pools.Reserve(Counter, For("r1"));
    const TRecordRow Row = RecordRow(Passed("r1", One.Text), "pc1");

    TUsedOutcome First = Pools.InsertUsed(Row, "serials", One.Seq);
    EXPECT_TRUE(First.Stored);
    EXPECT_EQ(First.Conflict, "");
    TUsedOutcome Again = Pools.InsertUsed(Row, "serials", One.Seq);
    EXPECT_FALSE(Again.Stored);
    EXPECT_EQ(Again.Conflict, "");
    EXPECT_EQ(Pools.ValueState("serials", One.Seq)->State, "used");
    EXPECT_EQ(Value("SELECT count(*) FROM downloads WHERE record_id = 'r1' AND unit_data = '1'"),
              "1");

    // Refused by the table (no start time): neither the record nor the value's use.
    const TUnitValue Two = Pools.Reserve(Counter, For("r2"));
    TRecordRow Bad = RecordRow(Passed("r2", Two.Text), "pc1");
    Bad.Fields["start_time"] = nullptr;
    EXPECT_THROW(Pools.InsertUsed(Bad, "serials", Two.Seq), TDatabaseError);
    EXPECT_EQ(Pools.ValueState("serials", Two.Seq)->State, "reserved");
    EXPECT_EQ(Value("SELECT count(*) FROM downloads WHERE record_id = 'r2'"), "0");

    // Voided meanwhile: the record stands, the value stays void, and the caller is told.
    ASSERT_TRUE(Pools.Void("serials", Two.Seq, "r2"));
    const TUsedOutcome Late =
        Pools.InsertUsed(RecordRow(Passed("r2", Two.Text), "pc1"), "serials", Two.Seq);
    EXPECT_TRUE(Late.Stored);
    EXPECT_NE(Late.Conflict.find("void"), std::string::npos) << Late.Conflict;
    EXPECT_EQ(Pools.ValueState("serials", Two.Seq)->State, "void");

    // The records that carried a value, found by it.
    TRecordQuery Query;
    Query.UnitData = "1";
    const auto Rows = Db->Records(Query);
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].RecordId(), "r1");
}

// A hand release: only a reserved value; a void one may be on a panel, a used one is.
TEST_P(UnitPoolTest, HandReleaseTakesOnlyAReservedValue) {
    auto Db = Open();
    TUnitPools& Pools = UnitPools(*Db);
    const TPoolDefinition Counter = TPoolDefinition::Counter("serials", 1);
    Pools.Reserve(Counter, For("r1"));
    Pools.Reserve(Counter, For("r2"));
    Pools.Reserve(Counter, For("r3"));
    ASSERT_TRUE(Pools.Void("serials", 2, "r2"));
    ASSERT_TRUE(Pools.MarkUsed("serials", 3, "r3"));

    EXPECT_EQ(Pools.ReleaseByHand("serials", "1").Seq, 1);
    EXPECT_EQ(Pools.ValueState("serials", 1)->State, "released");
    struct TCase {
        std::string Pool, Value, Says;
    };
    for (const TCase& Case :
         std::vector<TCase>{{"serials", "1", "released already"},
                            {"serials", "2", "is void"},
                            {"serials", "3", "is used by the record r3"},
                            {"serials", "9", "has no value 9"},
                            {"nothing", "1", "no unit-data pool \"nothing\""}}) {
        try {
            Pools.ReleaseByHand(Case.Pool, Case.Value);
            ADD_FAILURE() << Case.Value << " released";
        } catch (const TUnitValueRefused& Error) {
            EXPECT_NE(std::string(Error.what()).find(Case.Says), std::string::npos) << Error.what();
        }
    }
    EXPECT_EQ(Pools.ValueState("serials", 2)->State, "void");
    EXPECT_EQ(Pools.ValueState("serials", 3)->State, "used");
    // The station that held it, had it lived on, changes nothing any more.
    EXPECT_FALSE(Pools.Release("serials", 1, "r1"));
    EXPECT_FALSE(Pools.Void("serials", 1, "r1"));
}

// A kept backup's value moves to each restore's record in turn, only from a record the backup
// names and only while it is reserved: a value used, void or taken over by another record
// stays as it is.
TEST_P(UnitPoolTest, KeptValueMovesOnlyToTheRestoreOfItsOwnBackup) {
    auto Db = Open();
    TUnitPools& Pools = UnitPools(*Db);
    const TPoolDefinition Counter = TPoolDefinition::Counter("serials", 1);
    ASSERT_EQ(Pools.Reserve(Counter, For("download")).Seq, 1);
    ASSERT_EQ(Pools.Reserve(Counter, For("other")).Seq, 2);

    const TReservation Restore{"pc2", std::string("COM3"), 7, "restore1"};
    EXPECT_TRUE(Pools.Reassign("serials", 1, {"download"}, Restore));
    EXPECT_EQ(Pools.ValueState("serials", 1)->RecordId, std::optional<std::string>("restore1"));
    EXPECT_EQ(Value("SELECT station || ' ' || port || ' ' || unit FROM unit_values WHERE seq = 1"),
              "pc2 COM3 7");
    // A retry after a lost answer; a backup that does not name the holder.
    EXPECT_TRUE(Pools.Reassign("serials", 1, {"download", "restore1"}, Restore));
    EXPECT_FALSE(Pools.Reassign("serials", 1, {"download"}, For("restore2")));
    EXPECT_TRUE(Pools.Reassign("serials", 1, {"download", "restore1"}, For("restore2")));
    EXPECT_EQ(Pools.ValueState("serials", 1)->RecordId, std::optional<std::string>("restore2"));
    // Another download's value, an unknown one.
    EXPECT_FALSE(Pools.Reassign("serials", 2, {"download", "restore1"}, For("restore3")));
    EXPECT_FALSE(Pools.Reassign("serials", 9, {"download"}, For("restore3")));
    EXPECT_EQ(Pools.ValueState("serials", 2)->RecordId, std::optional<std::string>("other"));

    // Used by the restore that passed: no later restore takes it.
    ASSERT_TRUE(Pools.MarkUsed("serials", 1, "restore2"));
    EXPECT_FALSE(
        Pools.Reassign("serials", 1, {"download", "restore1", "restore2"}, For("restore3")));
    EXPECT_EQ(Pools.ValueState("serials", 1)->State, "used");
    ASSERT_TRUE(Pools.Void("serials", 2, "other"));
    EXPECT_FALSE(Pools.Reassign("serials", 2, {"other"}, For("restore4")));
    EXPECT_EQ(Pools.ValueState("serials", 2)->State, "void");
}

// A process that has ended, for reservations a crashed station left.
long EndedProcess() {
    const pid_t Child = ::fork();
    if (Child == 0)
        ::_exit(0);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    return Child;
}

// What a crashed station left, settled at the next start: used when its passed record is in
// the database or the spool, void when its page was programmed, released otherwise; one
// settled already is left as it is; one of a process still running is left for it.
TEST_P(UnitPoolTest, CrashedStationsReservationsAreSettledFromTheLog) {
    auto Db = Open();
    TUnitPools& Pools = UnitPools(*Db);
    const TPoolDefinition Counter = TPoolDefinition::Counter("serials", 1);
    const std::string SpoolFile = Temp.Path("state/spool.db");
    TReservationLog Log(SpoolFile);
    TRecordSpool Spool(SpoolFile);

    struct TCase {
        std::string RecordId;
        bool Programmed;
        enum { None, InDatabase, InSpool, FailedInDatabase } Record;
        std::string Before; // "" or how it was settled before the crash
        std::string After;
    };
    const std::vector<TCase> Cases = {
        {"passed-db", true, TCase::InDatabase, "", "used"},
        {"passed-spool", true, TCase::InSpool, "", "used"},
        {"failed-programmed", true, TCase::FailedInDatabase, "", "void"},
        {"programmed", true, TCase::None, "", "void"},
        {"not-sent", false, TCase::None, "", "released"},
        {"failed-early", false, TCase::FailedInDatabase, "", "released"},
        {"settled-used", true, TCase::InDatabase, "used", "used"},
        {"settled-released", false, TCase::None, "released", "released"},
    };
    std::map<std::string, TUnitValue> Values;
    for (const TCase& Case : Cases) {
        const TUnitValue Value = Pools.Reserve(Counter, For(Case.RecordId));
        Values[Case.RecordId] = Value;
        TLoggedReservation Noted{FTarget.Name(), "serials", Value.Seq, Value.Text,
                                 Case.RecordId,  "pc1",     "COM1",    1};
        Log.Note(Noted);
        if (Case.Programmed)
            Log.MarkProgrammed(Case.RecordId);
        TDownloadRecord R = Passed(Case.RecordId, Value.Text);
        if (Case.Record == TCase::FailedInDatabase)
            R.Result = drFailed;
        if (Case.Record == TCase::InDatabase || Case.Record == TCase::FailedInDatabase) {
            ASSERT_TRUE(Db->Insert(RecordRow(R, "pc1")));
        }
        if (Case.Record == TCase::InSpool)
            Spool.Add(FTarget.Name(), RecordRow(R, "pc1"));
    }
    // Still running (this process): its own end settles it.
    const TUnitValue Live = Pools.Reserve(Counter, For("live"));
    // Settled before the crash, after every value was handed out.
    for (const TCase& Case : Cases) {
        if (Case.Before == "used") {
            ASSERT_TRUE(Pools.MarkUsed("serials", Values[Case.RecordId].Seq, Case.RecordId));
        }
        if (Case.Before == "released") {
            ASSERT_TRUE(Pools.Release("serials", Values[Case.RecordId].Seq, Case.RecordId));
        }
    }
    Log.Note({FTarget.Name(), "serials", Live.Seq, Live.Text, "live", "pc1", "COM2", 2});
    // Another database's reservation is not this one's to settle.
    Log.Note({"sqlite:/elsewhere.db", "serials", 1, "1", "elsewhere", "pc1", "COM3", 3});
    // The crashed station's process is gone.
    const long Ended = EndedProcess();
    TRawSqlite(SpoolFile).Exec("UPDATE reservations SET pid = " + std::to_string(Ended) +
                               " WHERE record_id NOT IN ('live')");

    const TSettleCounts Counts = Log.Settle(*Db, Spool);
    EXPECT_EQ(Counts.Used, 2u);
    EXPECT_EQ(Counts.Void, 2u);
    EXPECT_EQ(Counts.Released, 2u);
    EXPECT_EQ(Counts.Settled, 2u);
    EXPECT_EQ(Counts.Running, 1u);
    for (const TCase& Case : Cases)
        EXPECT_EQ(Pools.ValueState("serials", Values[Case.RecordId].Seq)->State, Case.After)
            << Case.RecordId;
    EXPECT_EQ(Pools.ValueState("serials", Live.Seq)->State, "reserved");
    std::vector<std::string> Left;
    for (const TLoggedReservation& R : Log.Entries())
        Left.push_back(R.RecordId);
    EXPECT_EQ(Left, (std::vector<std::string>{"live", "elsewhere"}));
    // Settling again changes nothing.
    EXPECT_EQ(Log.Settle(*Db, Spool).Total(), 0u);
    // The released ones go out first again, lowest first: never a used or void one.
    EXPECT_EQ(Pools.Reserve(Counter, For("next")).Seq, Values["not-sent"].Seq);
}

INSTANTIATE_TEST_SUITE_P(Backends, UnitPoolTest,
                         testing::Values(TBackend::Sqlite, TBackend::Postgres), BackendName);

// A SQLite file of version 1 with records in it, as the earlier build made it: brought to
// version 2 under the lock, its records kept with unit_data null, its pools ready.
TEST(UnitPoolMigration, SqliteVersionOneWithRecordsIsMigrated) {
    TTempFolder Temp;
    const std::string File = Temp.Path("records.db");
    {
        TRawSqlite Raw(File);
        ASSERT_EQ(
            Raw.Exec(
                "CREATE TABLE downloads (id INTEGER PRIMARY KEY, start_time TEXT NOT NULL, "
                "end_time TEXT, host TEXT, port TEXT, device TEXT, speed INTEGER, program_file "
                "TEXT, program_sha256 TEXT, language_files TEXT, checksum TEXT, software_id TEXT, "
                "accepted_id TEXT, boot_version TEXT, result TEXT NOT NULL, error_code INTEGER, "
                "error_text TEXT, duration_seconds REAL, pages_programmed INTEGER, pages_verified "
                "INTEGER, unit INTEGER, mode TEXT, job_name TEXT, job_sha256 TEXT, "
                "after_lines_error TEXT, restored_from TEXT, record_id TEXT NOT NULL UNIQUE, "
                "run_id TEXT, station TEXT NOT NULL);"
                "CREATE INDEX downloads_start_time ON downloads (start_time);"
                "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                "INSERT INTO schema_version VALUES (1);"
                "INSERT INTO downloads (start_time, end_time, host, result, record_id, station) "
                "VALUES ('2026-05-04T09:00:00.000Z', '2026-05-04T09:01:00.000Z', 'pc1', 'ok', "
                "'old-1', 'pc1');"),
            SQLITE_OK);
    }
    auto Db = OpenSqliteRecords(SqliteTarget(File));
    Db->Prepare();
    EXPECT_EQ(TRawSqlite(File).Column("SELECT version FROM schema_version"),
              std::vector<std::string>{"2"});
    const auto Rows = Db->Records({});
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].RecordId(), "old-1");
    EXPECT_TRUE(Rows[0].Fields.at("unit_data").is_null());
    EXPECT_NE(RecordRowLine(Rows[0]).find(R"("run_id":null,"unit_data":null})"), std::string::npos);
    EXPECT_EQ(UnitPools(*Db).Reserve(TPoolDefinition::Counter("c", 7), {"pc1", {}, {}, "n1"}).Text,
              "7");
    EXPECT_TRUE(Db->Insert(RecordRow(FullRecord("new-1"), "pc1")));
    // Once more: nothing to do.
    OpenSqliteRecords(SqliteTarget(File))->Prepare();
}

// The same on PostgreSQL, with two stations starting at once on the old tables.
TEST(UnitPoolMigration, PostgresVersionOneWithRecordsIsMigratedOnce) {
    TPgCluster Cluster;
    if (!Cluster.Running())
        GTEST_SKIP() << Cluster.SkipReason();
    Cluster.CreateDatabase("old");
    Cluster.Exec(R"(
        CREATE TABLE downloads (id BIGSERIAL PRIMARY KEY,
            start_time TEXT COLLATE "C" NOT NULL, end_time TEXT COLLATE "C", host TEXT, port TEXT,
            device TEXT, speed BIGINT, program_file TEXT, program_sha256 TEXT,
            language_files TEXT, checksum TEXT, software_id TEXT, accepted_id TEXT,
            boot_version TEXT, result TEXT NOT NULL, error_code BIGINT, error_text TEXT,
            duration_seconds DOUBLE PRECISION, pages_programmed BIGINT, pages_verified BIGINT,
            unit BIGINT, mode TEXT, job_name TEXT, job_sha256 TEXT, after_lines_error TEXT,
            restored_from TEXT, record_id TEXT COLLATE "C" NOT NULL UNIQUE, run_id TEXT,
            station TEXT NOT NULL);
        CREATE TABLE schema_version (version INTEGER NOT NULL);
        INSERT INTO schema_version VALUES (1);
        INSERT INTO downloads (start_time, end_time, host, result, record_id, station)
            VALUES ('2026-05-04T09:00:00.000Z', '2026-05-04T09:01:00.000Z', 'pc1', 'ok',
                    'old-1', 'pc1');
    )",
                 "old");
    const TDatabaseTarget Target = ParseDatabaseTarget(Cluster.Uri("old"));
    constexpr int Stations = 3;
    std::vector<std::unique_ptr<TRecordsDatabase>> Connections;
    for (int I = 0; I < Stations; ++I)
        Connections.push_back(OpenPostgresRecords(Target));
    std::vector<std::string> Errors(Stations);
    std::vector<std::thread> Threads;
    for (int I = 0; I < Stations; ++I)
        Threads.emplace_back([&, I] {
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
    EXPECT_EQ(Cluster.Value("SELECT string_agg(version::text, ',') FROM schema_version", "old"),
              "2");
    const auto Rows = Connections[0]->Records({});
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_TRUE(Rows[0].Fields.at("unit_data").is_null());
    EXPECT_EQ(UnitPools(*Connections[1])
                  .Reserve(TPoolDefinition::Counter("c", 7), {"pc1", {}, {}, "n1"})
                  .Text,
              "7");
    EXPECT_TRUE(Connections[2]->Insert(RecordRow(FullRecord("new-1"), "pc1")));
    EXPECT_EQ(Cluster.Value("SELECT unit_data FROM downloads WHERE record_id = 'new-1'", "old"),
              "00A1B2C3D4E5");
}

} // namespace
