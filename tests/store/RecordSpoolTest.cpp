// The spool: records wait in it for their own database, go out in the order they came, each
// once, and stay when their database fails.

#include "RecordsDbTestSupport.h"

#include "store/RecordRow.h"
#include "store/RecordSpool.h"
#include "store/SqliteRecords.h"

#include <filesystem>

using namespace recordsdb;

namespace {

// A database that stores in memory, and fails its Insert number FailAt (from 1) and after.
class TFlakyDatabase : public TRecordsDatabase {
public:
    // A FailAt of 0 never fails. The name is also the target name that spool entries are matched
    // against.
    explicit TFlakyDatabase(std::string Name, std::size_t FailAt = 0)
        : TRecordsDatabase(TDatabaseTarget{TDatabaseKind::Postgres, std::move(Name)}),
          FFailAt(FailAt) {}
    void Prepare() override {}
    // Calls counts every attempt, including the one that throws and the duplicates. A record id
    // already stored returns false and stores nothing.
    bool Insert(const TRecordRow& Row) override {
        ++Calls;
        if (FFailAt && Calls >= FFailAt)
            throw TDatabaseUnreachable(Target().Name() + ": no route to host");
        for (const TRecordRow& Stored : Rows)
            if (Stored.RecordId() == Row.RecordId())
                return false;
        Rows.push_back(Row);
        return true;
    }
    bool ContainsSame(const TRecordRow&) override { return false; }
    // Ignores the query and gives back every stored row in insert order.
    std::vector<TRecordRow> Records(const TRecordQuery&) override { return Rows; }
    std::vector<TReportRow> ReportRows(const TRecordQuery&) override { return {}; }

    std::vector<TRecordRow> Rows;
    std::size_t Calls = 0;

private:
    std::size_t FFailAt;
};

// The row carries a non-ASCII path, a 64-character hash and its own station text. The spool must
// carry all of these back unchanged.
TRecordRow Row(const std::string& Id) {
    TDownloadRecord R = Record(Id, "2026-05-04T09:00:00.000Z");
    R.Languages = {{"/srv/fw/français.hex", std::string(64, 'b')}};
    return RecordRow(R, "station " + Id);
}

std::vector<std::string> Ids(const std::vector<TRecordRow>& Rows) {
    std::vector<std::string> Result;
    for (const TRecordRow& Stored : Rows)
        Result.push_back(Stored.RecordId());
    return Result;
}

} // namespace

TEST(RecordSpool, SendsInOrderOnlyToItsDatabaseEachOnce) {
    TTempFolder Temp;
    TRecordSpool Spool(Temp.Path("state/spool.db"));
    for (const char* Id : {"a1", "a2", "a3"})
        Spool.Add("db-a", Row(Id));
    Spool.Add("db-b", Row("b1"));
    EXPECT_EQ(Spool.Count("db-a"), 3u);
    EXPECT_EQ(Spool.Count("db-b"), 1u);
    EXPECT_EQ(Spool.Count("db-c"), 0u);

    TFlakyDatabase A("db-a");
    // One of them got there already (sent by a run that stopped before it could remove it).
    A.Insert(Row("a2"));
    // Three, although a2 was already stored: its Insert returned false and the spool dropped it
    // from the queue like the others.
    EXPECT_EQ(Spool.SendTo(A), 3u);
    // a1 and a3 follow a2 in the order they were added, and db-b's row is not touched.
    EXPECT_EQ(Ids(A.Rows), (std::vector<std::string>{"a2", "a1", "a3"}));
    EXPECT_EQ(Spool.Count("db-a"), 0u);
    EXPECT_EQ(Spool.Count("db-b"), 1u);
    // The rows arrive whole: every field and the station they were made with.
    EXPECT_EQ(RecordRowLine(A.Rows[1]), RecordRowLine(Row("a1")));
    EXPECT_EQ(A.Rows[1].Station, "station a1");
    // Everything for db-a is gone, so a second send inserts nothing.
    EXPECT_EQ(Spool.SendTo(A), 0u);
}

TEST(RecordSpool, StopsAtTheFirstFailureTheRestWaiting) {
    TTempFolder Temp;
    const std::string File = Temp.Path("spool.db");
    {
        // The block closes the first spool before the file is opened again.
        TRecordSpool Spool(File);
        for (const char* Id : {"r1", "r2", "r3", "r4"})
            Spool.Add("db", Row(Id));
    }
    TRecordSpool Spool(File); // what was added is on the disk for the next run
    // Calls 1 and 2 store r1 and r2. Call 3 raises on r3, and the spool keeps r3 and r4.
    TFlakyDatabase Failing("db", 3);
    try {
        Spool.SendTo(Failing);
        FAIL() << "the failure was not raised";
    } catch (const TDatabaseUnreachable& Error) {
        EXPECT_STREQ(Error.what(), "db: no route to host");
    }
    EXPECT_EQ(Ids(Failing.Rows), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(Spool.Count("db"), 2u);

    TFlakyDatabase Mended("db");
    // The waiting rows go out in their original order once the database answers.
    EXPECT_EQ(Spool.SendTo(Mended), 2u);
    EXPECT_EQ(Ids(Mended.Rows), (std::vector<std::string>{"r3", "r4"}));
    EXPECT_EQ(Spool.Count("db"), 0u);
}

// The full record is expected first when reading newest first, and it must match its own line
// field for field.
TEST(RecordSpool, SendsToARealDatabase) {
    TTempFolder Temp;
    auto Db = OpenSqliteRecords(SqliteTarget(Temp.Path("records.db")));
    Db->Prepare();
    TRecordSpool Spool(Temp.Path("spool.db"));
    const TDownloadRecord Full = FullRecord();
    Spool.Add(Db->Target().Name(), RecordRow(Full, "s"));
    Spool.Add(Db->Target().Name(), Row("x"));
    EXPECT_EQ(Spool.SendTo(*Db), 2u);
    TRecordQuery Newest;
    Newest.NewestFirst = true;
    const auto Rows = Db->Records(Newest);
    ASSERT_EQ(Rows.size(), 2u);
    EXPECT_EQ(RecordRowLine(Rows[0]), DownloadRecordLine(Full));
    EXPECT_EQ(Spool.Count(Db->Target().Name()), 0u);
}

// Both objects read and write the same file. Adds from either side keep one order, and sending
// through one empties the queue the other sees.
TEST(RecordSpool, TwoSpoolsShareOneFile) {
    TTempFolder Temp;
    const std::string File = Temp.Path("spool.db");
    TRecordSpool First(File), Second(File);
    First.Add("db", Row("1"));
    Second.Add("db", Row("2"));
    First.Add("db", Row("3"));
    EXPECT_EQ(Second.Count("db"), 3u);
    TFlakyDatabase Db("db");
    EXPECT_EQ(Second.SendTo(Db), 3u);
    EXPECT_EQ(Ids(Db.Rows), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(First.Count("db"), 0u);
}

// Construction does not raise for a path under a plain file or a path that is a folder. The
// TDatabaseError comes on each use: Add, Count and SendTo.
TEST(RecordSpool, AFileThatCannotBeOpenedRaises) {
    TTempFolder Temp;
    const std::string Plain = Temp.Write("plain", "x");
    std::filesystem::create_directory(Temp.Path("folder.db"));
    for (const std::string& File : {Plain + "/spool.db", Temp.Path("folder.db")}) {
        TRecordSpool Spool(File);
        EXPECT_THROW(Spool.Add("db", Row("1")), TDatabaseError) << File;
        EXPECT_THROW(Spool.Count("db"), TDatabaseError) << File;
        TFlakyDatabase Db("db");
        EXPECT_THROW(Spool.SendTo(Db), TDatabaseError) << File;
    }
}
