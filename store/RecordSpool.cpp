#include "store/RecordSpool.h"

#include "store/RecordsDatabase.h"
#include "store/SqliteConnection.h"

#include <mutex>

// The spool is used by every slot of a station at once: one connection, one operation at a
// time on it, and one sender at a time so that records go out in the order they came.
struct TRecordSpool::TConnection {
    explicit TConnection(const std::string& FileName) : Db(FileName, "the spool " + FileName) {
        Db.Exec(
            "CREATE TABLE IF NOT EXISTS spool (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
            "database TEXT NOT NULL, record_id TEXT, row TEXT NOT NULL, station TEXT NOT NULL)");
        Db.Exec("CREATE INDEX IF NOT EXISTS spool_database ON spool (database, seq)");
    }
    std::mutex Lock;
    sqlitedb::TConnection Db;
};

namespace {

// Guards the opening on first use, which any thread may do.
std::mutex OpenLock;

// The connection, opened on first use.
template <typename T> T* Open(T*& Connection, const std::string& FileName) {
    std::lock_guard Guard(OpenLock);
    if (!Connection)
        Connection = sqlitedb::AsLocalFileError([&] { return new T(FileName); });
    return Connection;
}

} // namespace

TRecordSpool::TRecordSpool(std::string FileName) : FFileName(std::move(FileName)) {}

TRecordSpool::~TRecordSpool() {
    delete FConnection;
}

void TRecordSpool::Add(const std::string& Database, const TRecordRow& Row) {
    TConnection* Spool = Open(FConnection, FFileName);
    std::lock_guard Guard(Spool->Lock);
    sqlitedb::AsLocalFileError([&] {
        auto Insert = Spool->Db.Prepare(
            "INSERT INTO spool (database, record_id, row, station) VALUES (?, ?, ?, ?)");
        Insert.Bind(1, Database);
        const std::string Id = Row.RecordId();
        if (Id.empty())
            Insert.BindNull(2);
        else
            Insert.Bind(2, Id);
        Insert.Bind(3, Row.Fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        Insert.Bind(4, Row.Station);
        // Autocommit with synchronous=FULL: on the disk when this returns.
        Insert.Step();
        return 0;
    });
}

std::optional<TRecordRow> TRecordSpool::Find(const std::string& RecordId) {
    TConnection* Spool = Open(FConnection, FFileName);
    std::lock_guard Guard(Spool->Lock);
    return sqlitedb::AsLocalFileError([&]() -> std::optional<TRecordRow> {
        auto Select = Spool->Db.Prepare(
            "SELECT row, station FROM spool WHERE record_id = ? ORDER BY seq LIMIT 1");
        Select.Bind(1, RecordId);
        if (!Select.Step())
            return std::nullopt;
        TRecordRow Row;
        Row.Fields = nlohmann::ordered_json::parse(Select.Text(0), nullptr, false);
        if (Row.Fields.is_discarded() || !Row.Fields.is_object())
            return std::nullopt;
        Row.Station = Select.Text(1);
        return Row;
    });
}

std::size_t TRecordSpool::Count(const std::string& Database) {
    TConnection* Spool = Open(FConnection, FFileName);
    std::lock_guard Guard(Spool->Lock);
    return sqlitedb::AsLocalFileError([&] {
        auto Select = Spool->Db.Prepare("SELECT count(*) FROM spool WHERE database = ?");
        Select.Bind(1, Database);
        return Select.Step() ? static_cast<std::size_t>(Select.Integer(0)) : std::size_t{0};
    });
}

std::size_t TRecordSpool::SendTo(TRecordsDatabase& Database) {
    TConnection* Spool = Open(FConnection, FFileName);
    std::lock_guard Guard(Spool->Lock);
    const std::string Name = Database.Target().Name();
    std::size_t Sent = 0;
    std::int64_t After = 0;
    for (;;) {
        std::int64_t Seq = 0;
        std::string Text, Station;
        const bool Found = sqlitedb::AsLocalFileError([&] {
            auto Next = Spool->Db.Prepare("SELECT seq, row, station FROM spool WHERE database = ? "
                                          "AND seq > ? ORDER BY seq LIMIT 1");
            Next.Bind(1, Name);
            Next.Bind(2, After);
            if (!Next.Step())
                return false;
            Seq = Next.Integer(0);
            Text = Next.Text(1);
            Station = Next.Text(2);
            return true;
        });
        if (!Found)
            return Sent;
        After = Seq;
        TRecordRow Row;
        Row.Fields = nlohmann::ordered_json::parse(Text, nullptr, false);
        Row.Station = Station;
        // A row this program cannot read back stays where it is, for a person to look at, and
        // holds up none of the others.
        if (Row.Fields.is_discarded() || !Row.Fields.is_object())
            continue;
        Database.Insert(Row); // stored now or already: either way it has arrived
        sqlitedb::AsLocalFileError([&] {
            auto Remove = Spool->Db.Prepare("DELETE FROM spool WHERE seq = ?");
            Remove.Bind(1, Seq);
            Remove.Step();
            return 0;
        });
        ++Sent;
    }
}
