// The writer: records go to the database, or to the spool while it cannot take them, and out of
// the spool in order, each once, when it can again; many slots writing at once.

#include "RecordsDbTestSupport.h"

#include "store/RecordSpool.h"
#include "store/RecordsWriter.h"
#include "store/SqliteRecords.h"

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

using namespace recordsdb;

namespace {

// A trigger that makes the database refuse every new record, as a server that fails writes.
const char* BreakSql = "CREATE TRIGGER refuse BEFORE INSERT ON downloads BEGIN "
                       "SELECT RAISE(ABORT, 'the disk is gone'); END";
// Each BreakSql must be followed by this before the next BreakSql, because creating the trigger
// again under the same name fails while one exists.
const char* MendSql = "DROP TRIGGER refuse";

// The offset makes Id(1) "rec-1001". Each number gives its own text, which the eight-slot test
// relies on for its ids 0 to 319.
std::string Id(int Number) {
    return "rec-" + std::to_string(1000 + Number);
}

// The record ids in the order the database stored them.
std::vector<std::string> StoredInOrder(const std::string& File) {
    // Ordering by the table's own row id gives the order rows were inserted, not their start
    // times. A new raw connection is opened for each call.
    return TRawSqlite(File).Column("SELECT record_id FROM downloads ORDER BY id");
}

} // namespace

TEST(RecordsWriter, OffWritesNothing) {
    TTempFolder Temp;
    // A default TDatabaseTarget is treated as off. Enabled is false, Open warns of nothing, Write
    // and CatchUp do nothing, and no file appears in the folder, not even the spool.
    TRecordsWriter Writer(TDatabaseTarget{}, Temp.Path("spool.db"), "pc1");
    EXPECT_FALSE(Writer.Enabled());
    EXPECT_EQ(Writer.Open(), std::nullopt);
    Writer.Write(Record(Id(1), "2026-05-04T09:00:00.000Z"));
    Writer.CatchUp();
    EXPECT_EQ(Writer.OfflineText(), "");
    EXPECT_TRUE(Temp.Entries().empty());
}

TEST(RecordsWriter, WritesEachRecordWithItsStation) {
    TTempFolder Temp;
    const std::string File = Temp.Path("records.db");
    // The third argument is the station stamped on every row. A text with spaces and a slash shows
    // it is stored exactly as given.
    TRecordsWriter Writer(SqliteTarget(File), Temp.Path("spool.db"), "Line 3 / A");
    EXPECT_EQ(Writer.Open(), std::nullopt);
    for (int I = 1; I <= 3; ++I)
        Writer.Write(Record(Id(I), "2026-05-04T09:00:0" + std::to_string(I) + ".000Z"));
    EXPECT_EQ(StoredInOrder(File), (std::vector<std::string>{Id(1), Id(2), Id(3)}));
    EXPECT_EQ(TRawSqlite(File).Column("SELECT DISTINCT station FROM downloads"),
              std::vector<std::string>{"Line 3 / A"});
    EXPECT_EQ(Writer.OfflineText(), "");
    EXPECT_EQ(Writer.Waiting(), 0u);
    // No spool is made while none is needed.
    EXPECT_FALSE(std::filesystem::exists(Temp.Path("spool.db")));
}

TEST(RecordsWriter, ARefusedDatabaseRaisesAtOpenAndNothingIsMade) {
    TTempFolder Temp;
    const std::string Plain = Temp.Write("plain", "x");
    // Plain is a regular file, so no database can be made beneath it. Open throws TDatabaseRefused
    // instead of turning to the spool, and the check below shows no spool file was made either.
    TRecordsWriter Writer(SqliteTarget(Plain + "/records.db"), Temp.Path("spool.db"), "pc1");
    EXPECT_THROW(Writer.Open(), TDatabaseRefused);
    EXPECT_EQ(Temp.Entries(), std::vector<std::string>{"plain"});
}

TEST(RecordsWriter, RecordsWaitInTheSpoolAndGoOutInOrderOnce) {
    TTempFolder Temp;
    const std::string File = Temp.Path("records.db");
    const std::string SpoolFile = Temp.Path("spool.db");
    TRecordsWriter Writer(SqliteTarget(File), SpoolFile, "pc1");
    ASSERT_EQ(Writer.Open(), std::nullopt);
    Writer.Write(Record(Id(1), "2026-05-04T09:00:01.000Z"));

    TRawSqlite Raw(File);
    // The trigger belongs to the file's schema, so although Raw creates it on its own connection,
    // it also refuses the writer's inserts.
    ASSERT_EQ(Raw.Exec(BreakSql), SQLITE_OK);
    Writer.Write(Record(Id(2), "2026-05-04T09:00:02.000Z"));
    // One refused record has gone to the spool, and the text counts the records waiting there.
    EXPECT_EQ(Writer.OfflineText(), "DATABASE OFFLINE: 1 records waiting");
    Writer.Write(Record(Id(3), "2026-05-04T09:00:03.000Z"));
    Writer.Write(Record(Id(4), "2026-05-04T09:00:04.000Z"));
    EXPECT_EQ(Writer.OfflineText(), "DATABASE OFFLINE: 3 records waiting");
    EXPECT_EQ(Writer.Waiting(), 3u);
    // The spool keeps rows under the database's name, so a second TRecordSpool on the same file
    // finds the three rows waiting for File.
    EXPECT_EQ(TRecordSpool(SpoolFile).Count(File), 3u);
    // Catching up while it still fails changes nothing and raises nothing.
    Writer.CatchUp();
    EXPECT_EQ(Writer.OfflineText(), "DATABASE OFFLINE: 3 records waiting");
    EXPECT_EQ(StoredInOrder(File), std::vector<std::string>{Id(1)});

    // Mended: the next record sends the waiting ones first, in their order, then itself.
    ASSERT_EQ(Raw.Exec(MendSql), SQLITE_OK);
    // Once the database works again, a single Write must drain the spool before storing its own
    // record, so ids 2, 3 and 4 come before 5.
    Writer.Write(Record(Id(5), "2026-05-04T09:00:05.000Z"));
    EXPECT_EQ(StoredInOrder(File), (std::vector<std::string>{Id(1), Id(2), Id(3), Id(4), Id(5)}));
    EXPECT_EQ(Writer.OfflineText(), "");
    EXPECT_EQ(TRecordSpool(SpoolFile).Count(File), 0u);

    // Again, mended this time by the catch-up alone.
    ASSERT_EQ(Raw.Exec(BreakSql), SQLITE_OK);
    Writer.Write(Record(Id(6), "2026-05-04T09:00:06.000Z"));
    EXPECT_EQ(Writer.OfflineText(), "DATABASE OFFLINE: 1 records waiting");
    ASSERT_EQ(Raw.Exec(MendSql), SQLITE_OK);
    // No new record is written here, so CatchUp alone has to send the waiting Id(6).
    Writer.CatchUp();
    EXPECT_EQ(Writer.OfflineText(), "");
    EXPECT_EQ(StoredInOrder(File).back(), Id(6));
    EXPECT_EQ(StoredInOrder(File).size(), 6u);
}

TEST(RecordsWriter, RecordsLeftByAnEarlierRunAreCountedAndSent) {
    TTempFolder Temp;
    const std::string File = Temp.Path("records.db");
    const std::string SpoolFile = Temp.Path("spool.db");
    {
        // The spool is filled in a scope of its own before the writer opens the same file. Rows go
        // under two database names, File and a PostgreSQL address, and only File's row is this
        // writer's to count and send.
        TRecordSpool Spool(SpoolFile);
        Spool.Add(File, RecordRow(Record(Id(1), "2026-05-04T09:00:01.000Z"), "pc1"));
        Spool.Add("postgresql://db.plant/records", RecordRow(Record(Id(9), "x"), "pc1"));
    }
    TRecordsWriter Writer(SqliteTarget(File), SpoolFile, "pc1");
    EXPECT_EQ(Writer.Open(), std::nullopt);
    // Open counts only the row spooled for File and ignores the one for the other database.
    EXPECT_EQ(Writer.OfflineText(), "DATABASE OFFLINE: 1 records waiting");
    Writer.Write(Record(Id(2), "2026-05-04T09:00:02.000Z"));
    EXPECT_EQ(StoredInOrder(File), (std::vector<std::string>{Id(1), Id(2)}));
    EXPECT_EQ(Writer.OfflineText(), "");
    // The other database's record still waits for it.
    EXPECT_EQ(TRecordSpool(SpoolFile).Count("postgresql://db.plant/records"), 1u);
}

TEST(RecordsWriter, NeitherDatabaseNorSpoolRaisesNamingBoth) {
    TTempFolder Temp;
    const std::string File = Temp.Path("records.db");
    // The spool path lies under a regular file, so it can never be made, and a refused record has
    // nowhere to go.
    const std::string SpoolFile = Temp.Write("plain", "x") + "/spool.db";
    TRecordsWriter Writer(SqliteTarget(File), SpoolFile, "pc1");
    ASSERT_EQ(Writer.Open(), std::nullopt);
    ASSERT_EQ(TRawSqlite(File).Exec(BreakSql), SQLITE_OK);
    try {
        // Write must throw a TDatabaseError. Its message names the record id, the file with the
        // trigger's error text in parentheses, and the spool path.
        Writer.Write(Record(Id(1), "2026-05-04T09:00:01.000Z"));
        FAIL() << "a record that went nowhere was taken";
    } catch (const TDatabaseError& Error) {
        const std::string Message = Error.what();
        EXPECT_NE(Message.find(Id(1)), std::string::npos) << Message;
        EXPECT_NE(Message.find(File + " (the disk is gone)"), std::string::npos) << Message;
        EXPECT_NE(Message.find(SpoolFile), std::string::npos) << Message;
    }
    // The writer still reports the outage, with zero waiting, since the lost record was neither
    // stored nor spooled.
    EXPECT_EQ(Writer.OfflineText(), "DATABASE OFFLINE: 0 records waiting");
}

// A database held locked by another program past the wait: at start, a warning and the spool;
// where the spool cannot be opened either, an error before anything is done.
TEST(RecordsWriter, ADatabaseThatDoesNotAnswerAtStartIsAnOutage) {
    TTempFolder Temp;
    const std::string File = Temp.Path("records.db");
    const std::string SpoolFile = Temp.Path("spool.db");
    const std::string BadSpool = Temp.Write("plain", "x") + "/spool.db";
    TRawSqlite Locker(File);
    // Locker keeps an exclusive transaction open. Any other connection has to wait out its busy
    // timeout and then fails with "database is locked".
    ASSERT_EQ(Locker.Exec("CREATE TABLE other (x); BEGIN EXCLUSIVE; INSERT INTO other VALUES (1)"),
              SQLITE_OK);

    TRecordsWriter Writer(SqliteTarget(File), SpoolFile, "pc1");
    // Stuck uses the same database but a spool that cannot be opened.
    TRecordsWriter Stuck(SqliteTarget(File), BadSpool, "pc1");
    std::optional<std::string> Warning;
    std::string StuckError;
    // Both wait out the lock at once.
    std::thread Other([&] {
        try {
            // A lock counts as an outage, not a refusal. The catch order prefixes "refused: " only
            // when TDatabaseRefused is thrown, which the checks below must not find.
            Stuck.Open();
        } catch (const TDatabaseRefused& Error) {
            StuckError = std::string("refused: ") + Error.what();
        } catch (const TDatabaseError& Error) {
            StuckError = Error.what();
        }
    });
    // When the spool works, an unanswering database makes Open return a warning instead of
    // throwing.
    Warning = Writer.Open();
    Other.join();
    EXPECT_EQ(Warning, "the records database " + File +
                           " does not answer (database is locked): records wait in " + SpoolFile +
                           " until it does");
    EXPECT_EQ(Writer.OfflineText(), "DATABASE OFFLINE: 0 records waiting");
    EXPECT_NE(StuckError.find("neither be written nor spooled"), std::string::npos) << StuckError;
    // rfind with position 0 tests for a prefix, so npos means the TDatabaseRefused handler did not
    // run.
    EXPECT_EQ(StuckError.rfind("refused", 0), std::string::npos) << StuckError;
    EXPECT_NE(StuckError.find(BadSpool), std::string::npos) << StuckError;

    // COMMIT frees the lock. CatchUp then clears the offline text even though no record is
    // waiting.
    ASSERT_EQ(Locker.Exec("COMMIT"), SQLITE_OK);
    Writer.CatchUp();
    EXPECT_EQ(Writer.OfflineText(), "");
    Writer.Write(Record(Id(1), "2026-05-04T09:00:01.000Z"));
    EXPECT_EQ(StoredInOrder(File), std::vector<std::string>{Id(1)});
}

// Eight slots writing at once while the database fails and mends now and then: every record
// is stored exactly once, and none waits at the end.
TEST(RecordsWriter, EightSlotsAtOnceEveryRecordOnce) {
    TTempFolder Temp;
    const std::string File = Temp.Path("records.db");
    TRecordsWriter Writer(SqliteTarget(File), Temp.Path("spool.db"), "pc1");
    ASSERT_EQ(Writer.Open(), std::nullopt);
    // Eight slots of 40 each give 320 records, ids rec-1000 to rec-1319.
    constexpr int Slots = 8, PerSlot = 40;
    std::atomic<int> Done{0};
    std::atomic<int> Failures{0};
    std::vector<std::thread> Threads;
    for (int Slot = 0; Slot < Slots; ++Slot)
        Threads.emplace_back([&, Slot] {
            for (int I = 0; I < PerSlot; ++I) {
                try {
                    // Any throw counts as a failure and none is expected, so every record refused
                    // during a break has to land in the spool.
                    Writer.Write(Record(Id(Slot * PerSlot + I), "2026-05-04T09:00:00.000Z",
                                        "COM" + std::to_string(Slot + 1)));
                } catch (...) {
                    ++Failures;
                }
            }
            ++Done;
        });
    {
        TRawSqlite Raw(File);
        // The loop breaks the database for 20 ms and mends it for 20 ms, at most six times, and
        // stops early once all slots finish. It always ends mended.
        for (int Flip = 0; Done < Slots && Flip < 6; ++Flip) {
            ASSERT_EQ(Raw.Exec(BreakSql), SQLITE_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(Raw.Exec(MendSql), SQLITE_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    for (std::thread& Thread : Threads)
        Thread.join();
    EXPECT_EQ(Failures, 0);
    // Records spooled in the last broken window may still be waiting, and CatchUp sends them
    // before anything is counted.
    Writer.CatchUp();
    EXPECT_EQ(Writer.OfflineText(), "");
    const auto Stored = StoredInOrder(File);
    EXPECT_EQ(Stored.size(), std::size_t{Slots * PerSlot});
    // With 320 rows stored and 320 distinct ids, each record is stored exactly once.
    const std::set<std::string> Unique(Stored.begin(), Stored.end());
    EXPECT_EQ(Unique.size(), std::size_t{Slots * PerSlot});
    EXPECT_EQ(TRecordSpool(Temp.Path("spool.db")).Count(File), 0u);
}
