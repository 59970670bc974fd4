#include "store/ReservationLog.h"

#include "core/TimeText.h"
#include "store/LeftoverChecks.h"
#include "store/RecordSpool.h"
#include "store/RecordsDatabase.h"
#include "store/SqliteConnection.h"
#include "store/UnitPool.h"

#include <chrono>
#include <mutex>

#include <unistd.h>

// One connection for every slot of a station, one operation at a time on it.
struct TReservationLog::TConnection {
    explicit TConnection(const std::string& FileName)
        : Db(FileName, "the reservation log " + FileName) {
        Db.Exec("CREATE TABLE IF NOT EXISTS reservations (record_id TEXT PRIMARY KEY, "
                "database TEXT NOT NULL, pool TEXT NOT NULL, seq INTEGER NOT NULL, value TEXT NOT "
                "NULL, station TEXT NOT NULL, port TEXT, unit INTEGER, programmed INTEGER NOT "
                "NULL DEFAULT 0, pid INTEGER NOT NULL, time TEXT NOT NULL)");
    }
    std::mutex Lock;
    sqlitedb::TConnection Db;
};

namespace {

std::mutex OpenLock;

// Whether Row is a download that passed.
bool Passed(const TRecordRow& Row) {
    const auto Result = Row.Fields.find("result");
    return Result != Row.Fields.end() && Result->is_string() && *Result == "ok";
}

} // namespace

TReservationLog::TReservationLog(std::string FileName) : FFileName(std::move(FileName)) {}

TReservationLog::~TReservationLog() {
    delete FConnection;
}

TReservationLog::TConnection& TReservationLog::Open() {
    std::lock_guard Guard(OpenLock);
    if (!FConnection)
        FConnection = sqlitedb::AsLocalFileError([&] { return new TConnection(FFileName); });
    return *FConnection;
}

void TReservationLog::Note(const TLoggedReservation& R) {
    TConnection& Log = Open();
    std::lock_guard Guard(Log.Lock);
    sqlitedb::AsLocalFileError([&] {
        auto Insert = Log.Db.Prepare(
            "INSERT OR REPLACE INTO reservations (record_id, database, pool, seq, value, station, "
            "port, unit, programmed, pid, time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        Insert.Bind(1, R.RecordId);
        Insert.Bind(2, R.Database);
        Insert.Bind(3, R.Pool);
        Insert.Bind(4, R.Seq);
        Insert.Bind(5, R.Value);
        Insert.Bind(6, R.Station);
        if (R.Port)
            Insert.Bind(7, *R.Port);
        else
            Insert.BindNull(7);
        if (R.Unit)
            Insert.Bind(8, static_cast<std::int64_t>(*R.Unit));
        else
            Insert.BindNull(8);
        Insert.Bind(9, std::int64_t{R.Programmed ? 1 : 0});
        Insert.Bind(10, static_cast<std::int64_t>(::getpid()));
        Insert.Bind(11, UtcTimeText(std::chrono::system_clock::now()));
        // Autocommit with synchronous=FULL: on the disk when this returns.
        Insert.Step();
        return 0;
    });
}

void TReservationLog::MarkProgrammed(const std::string& RecordId) {
    TConnection& Log = Open();
    std::lock_guard Guard(Log.Lock);
    sqlitedb::AsLocalFileError([&] {
        auto Update = Log.Db.Prepare("UPDATE reservations SET programmed = 1 WHERE record_id = ?");
        Update.Bind(1, RecordId);
        Update.Step();
        return 0;
    });
}

void TReservationLog::Forget(const std::string& RecordId) {
    TConnection& Log = Open();
    std::lock_guard Guard(Log.Lock);
    sqlitedb::AsLocalFileError([&] {
        auto Remove = Log.Db.Prepare("DELETE FROM reservations WHERE record_id = ?");
        Remove.Bind(1, RecordId);
        Remove.Step();
        return 0;
    });
}

std::vector<TLoggedReservation> TReservationLog::Entries() {
    TConnection& Log = Open();
    std::lock_guard Guard(Log.Lock);
    return sqlitedb::AsLocalFileError([&] {
        auto Select = Log.Db.Prepare(
            "SELECT record_id, database, pool, seq, value, station, port, unit, programmed, pid "
            "FROM reservations ORDER BY time, rowid");
        std::vector<TLoggedReservation> Entries;
        while (Select.Step()) {
            TLoggedReservation R;
            R.RecordId = Select.Text(0);
            R.Database = Select.Text(1);
            R.Pool = Select.Text(2);
            R.Seq = Select.Integer(3);
            R.Value = Select.Text(4);
            R.Station = Select.Text(5);
            if (!Select.IsNull(6))
                R.Port = Select.Text(6);
            if (!Select.IsNull(7))
                R.Unit = static_cast<std::uint64_t>(Select.Integer(7));
            R.Programmed = Select.Integer(8) != 0;
            R.Pid = static_cast<long>(Select.Integer(9));
            Entries.push_back(std::move(R));
        }
        return Entries;
    });
}

TSettleCounts TReservationLog::Settle(TRecordsDatabase& Database, TRecordSpool& Spool) {
    TSettleCounts Counts;
    TUnitPools& Pools = UnitPools(Database);
    const std::string Name = Database.Target().Name();
    for (const TLoggedReservation& R : Entries()) {
        if (R.Database != Name)
            continue;
        // A download under way (in this process too): its own end settles it.
        if (ProcessRunning(R.Pid)) {
            ++Counts.Running;
            continue;
        }
        bool PanelPassed = false;
        TRecordQuery Query;
        Query.RecordId = R.RecordId;
        for (const TRecordRow& Row : Database.Records(Query))
            PanelPassed = PanelPassed || Passed(Row);
        if (!PanelPassed) {
            const auto Spooled = Spool.Find(R.RecordId);
            PanelPassed = Spooled && Passed(*Spooled);
        }
        if (PanelPassed    ? Pools.MarkUsed(R.Pool, R.Seq, R.RecordId)
            : R.Programmed ? Pools.Void(R.Pool, R.Seq, R.RecordId)
                           : Pools.Release(R.Pool, R.Seq, R.RecordId))
            ++(PanelPassed ? Counts.Used : R.Programmed ? Counts.Void : Counts.Released);
        else
            ++Counts.Settled;
        Forget(R.RecordId);
    }
    return Counts;
}
