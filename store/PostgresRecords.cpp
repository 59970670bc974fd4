#include "store/PostgresRecords.h"

#include "store/PoolSql.h"
#include "store/PostgresMessages.h"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// The tables' version this program makes and reads.
constexpr int SchemaVersion = 2;

// The advisory lock that keeps two stations from making the tables at once ("px80RECS").
const char* const SchemaLock = "SELECT pg_advisory_xact_lock(8104636965588927315)";

// ---- Connection and results ----------------------------------------------------------------

struct TResultFree {
    void operator()(PGresult* Result) const { PQclear(Result); }
};
using TResult = std::unique_ptr<PGresult, TResultFree>;

struct TConnFree {
    void operator()(PGconn* Conn) const { PQfinish(Conn); }
};
using TConn = std::unique_ptr<PGconn, TConnFree>;

void IgnoreNotice(void*, const char*) {}

using TParams = std::vector<std::optional<std::string>>;

// A JSON value as the text PostgreSQL reads into a column of Type, or none for SQL NULL.
std::optional<std::string> ColumnText(const nlohmann::ordered_json& Value, TColumnType Type) {
    if (Value.is_null())
        return std::nullopt;
    if (Type == TColumnType::Text && Value.is_string()) {
        std::string Text = Value.get<std::string>();
        // PostgreSQL's text cannot hold U+0000 (a boot loader's version may carry a 0 byte).
        ReplaceText(Text, std::string(1, '\0'), "\xEF\xBF\xBD");
        return Text;
    }
    if (Value.is_number_float() && !std::isfinite(Value.get<double>()))
        return std::nullopt;
    return Value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::ordered_json ColumnValue(const PGresult* Result, int Row, int Column, TColumnType Type) {
    if (PQgetisnull(Result, Row, Column))
        return nullptr;
    const char* Text = PQgetvalue(Result, Row, Column);
    const char* End = Text + PQgetlength(Result, Row, Column);
    switch (Type) {
    case TColumnType::Text:
        return std::string(Text, End);
    case TColumnType::Integer: {
        std::int64_t Value = 0;
        std::from_chars(Text, End, Value);
        return Value;
    }
    case TColumnType::Real: {
        double Value = 0;
        std::from_chars(Text, End, Value);
        return Value;
    }
    case TColumnType::Json: {
        auto Value = nlohmann::ordered_json::parse(Text, End, nullptr, false);
        return Value.is_discarded() ? nlohmann::ordered_json(std::string(Text, End)) : Value;
    }
    }
    return nullptr;
}

std::optional<std::string> OptionalText(const PGresult* Result, int Row, int Column) {
    if (PQgetisnull(Result, Row, Column))
        return std::nullopt;
    return std::string(PQgetvalue(Result, Row, Column), PQgetlength(Result, Row, Column));
}

template <typename T> std::optional<T> OptionalNumber(const PGresult* Result, int Row, int Column) {
    if (PQgetisnull(Result, Row, Column))
        return std::nullopt;
    const char* Text = PQgetvalue(Result, Row, Column);
    T Value{};
    std::from_chars(Text, Text + PQgetlength(Result, Row, Column), Value);
    return Value;
}

const char* SqlType(TColumnType Type) {
    switch (Type) {
    case TColumnType::Integer:
        return "BIGINT";
    case TColumnType::Real:
        return "DOUBLE PRECISION";
    case TColumnType::Text:
    case TColumnType::Json:
        break;
    }
    return "TEXT";
}

std::string ColumnList() {
    std::string List;
    for (const TRecordColumn& Column : RecordColumns())
        List += (List.empty() ? "" : ", ") + std::string(Column.Name);
    return List;
}

// The migrations in order: the statements that bring version N-1 to N.
std::vector<std::string> Migration1() {
    std::string Table = "CREATE TABLE downloads (id BIGSERIAL PRIMARY KEY";
    for (const TRecordColumn& Column : RecordColumns()) {
        const std::string Name = Column.Name;
        if (Column.Since > 1)
            continue;
        Table += ", " + Name + " " + SqlType(Column.Type);
        // Times and ids compare byte by byte whatever the database's collation, so that the
        // text times order as times.
        if (Name == "start_time" || Name == "end_time" || Name == "record_id")
            Table += " COLLATE \"C\"";
        if (Name == "start_time" || Name == "result" || Name == "record_id" || Name == "station")
            Table += " NOT NULL";
        if (Name == "record_id")
            Table += " UNIQUE";
    }
    Table += ")";
    return {
        Table,
        "CREATE INDEX downloads_start_time ON downloads (start_time)",
        "CREATE INDEX downloads_job_start ON downloads (job_name, start_time)",
        "CREATE INDEX downloads_station_start ON downloads (station, start_time)",
        "CREATE INDEX downloads_port_start ON downloads (port, start_time)",
        "CREATE INDEX downloads_host_start ON downloads (host, start_time)",
        "CREATE TABLE schema_version (version INTEGER NOT NULL)",
    };
}

// Unit data: the records' column and the pools it is drawn from.
std::vector<std::string> Migration2() {
    std::vector<std::string> Statements;
    for (const TRecordColumn& Column : RecordColumns())
        if (Column.Since == 2)
            Statements.push_back("ALTER TABLE downloads ADD COLUMN " + std::string(Column.Name) +
                                 " " + SqlType(Column.Type));
    Statements.push_back("CREATE INDEX downloads_unit_data ON downloads (unit_data)");
    for (const std::string& Sql : poolsql::PoolTables("BIGINT"))
        Statements.push_back(Sql);
    return Statements;
}

const std::vector<std::vector<std::string>>& Migrations() {
    static const std::vector<std::vector<std::string>> All{Migration1(), Migration2()};
    return All;
}

// The WHERE and ORDER BY of a query, with its parameters.
std::string QueryTail(const TRecordQuery& Query, bool NewestFirst, TParams& Params) {
    std::string Sql = " FROM downloads WHERE TRUE";
    const auto Filter = [&](const std::optional<std::string>& Value, const char* Condition) {
        if (!Value)
            return;
        Params.push_back(*Value);
        Sql += std::string(" AND ") + Condition + " $" + std::to_string(Params.size());
    };
    Filter(Query.Since, "start_time >=");
    Filter(Query.Until, "start_time <");
    Filter(Query.Job, "job_name =");
    Filter(Query.Station, "station =");
    Filter(Query.Port, "port =");
    Filter(Query.Host, "host =");
    Filter(Query.UnitData, "unit_data =");
    Filter(Query.RecordId, "record_id =");
    Sql += NewestFirst ? " ORDER BY start_time DESC, record_id DESC"
                       : " ORDER BY start_time, record_id";
    if (Query.Limit) {
        Params.push_back(std::to_string(*Query.Limit));
        Sql += " LIMIT $" + std::to_string(Params.size()) + "::bigint";
    }
    return Sql;
}

class TPostgresRecords : public TRecordsDatabase, private poolsql::TConnection {
public:
    TPostgresRecords(const TDatabaseTarget& Target, TConn Conn)
        : TRecordsDatabase(Target), FName(UriWithoutPassword(Target.Location)),
          FConn(std::move(Conn)), FPools(poolsql::MakeUnitPools(*this)) {}

    TUnitPools* Pools() override { return FPools.get(); }

    void Prepare() override {
        const int Current = StoredVersion();
        if (Current == SchemaVersion)
            return;
        if (Current > SchemaVersion)
            throw Newer(Current);
        Run("BEGIN", {}, PGRES_COMMAND_OK);
        try {
            Run(SchemaLock, {}, PGRES_TUPLES_OK);
            // Another station may have made them while this one waited for the lock.
            const int Locked = StoredVersion();
            if (Locked > SchemaVersion)
                throw Newer(Locked);
            for (int Version = Locked + 1; Version <= SchemaVersion; ++Version)
                for (const std::string& Statement : Migrations()[Version - 1])
                    Run(Statement, {}, PGRES_COMMAND_OK, true);
            if (Locked < SchemaVersion) {
                const TParams Version{std::to_string(SchemaVersion)};
                const TResult Updated = Run("UPDATE schema_version SET version = $1::integer",
                                            Version, PGRES_COMMAND_OK, true);
                if (std::string(PQcmdTuples(Updated.get())) == "0")
                    Run("INSERT INTO schema_version (version) VALUES ($1::integer)", Version,
                        PGRES_COMMAND_OK, true);
            }
            Run("COMMIT", {}, PGRES_COMMAND_OK);
        } catch (...) {
            if (PQstatus(FConn.get()) == CONNECTION_OK)
                TResult(PQexec(FConn.get(), "ROLLBACK"));
            throw;
        }
    }

    bool Insert(const TRecordRow& Row) override {
        static const std::string Sql = [] {
            std::string Values;
            for (std::size_t I = 1; I <= RecordColumns().size(); ++I)
                Values += (I == 1 ? "$" : ", $") + std::to_string(I);
            return "INSERT INTO downloads (" + ColumnList() + ") VALUES (" + Values +
                   ") ON CONFLICT (record_id) DO NOTHING";
        }();
        TParams Params;
        for (const TRecordColumn& Column : RecordColumns()) {
            if (std::string_view(Column.Name) == "station") {
                Params.push_back(Row.Station);
                continue;
            }
            const auto Field = Row.Fields.find(Column.Name);
            Params.push_back(Field == Row.Fields.end() ? std::nullopt
                                                       : ColumnText(*Field, Column.Type));
        }
        const TResult Result = Run(Sql, Params, PGRES_COMMAND_OK);
        return std::string(PQcmdTuples(Result.get())) == "1";
    }

    bool ContainsSame(const TRecordRow& Row) override {
        const auto Field = [&](const char* Name, TColumnType Type) -> std::optional<std::string> {
            const auto Value = Row.Fields.find(Name);
            return Value == Row.Fields.end() ? std::nullopt : ColumnText(*Value, Type);
        };
        const TParams Params{Field("start_time", TColumnType::Text),
                             Field("host", TColumnType::Text), Field("port", TColumnType::Text),
                             Field("unit", TColumnType::Integer)};
        const TResult Result = Run("SELECT 1 FROM downloads WHERE start_time = $1::text"
                                   " AND host IS NOT DISTINCT FROM $2::text"
                                   " AND port IS NOT DISTINCT FROM $3::text"
                                   " AND unit IS NOT DISTINCT FROM $4::bigint LIMIT 1",
                                   Params, PGRES_TUPLES_OK);
        return PQntuples(Result.get()) > 0;
    }

    std::vector<TRecordRow> Records(const TRecordQuery& Query) override {
        TParams Params;
        const std::string Tail = QueryTail(Query, Query.NewestFirst, Params);
        const TResult Result = Run("SELECT " + ColumnList() + Tail, Params, PGRES_TUPLES_OK);
        const auto Columns = RecordColumns();
        std::vector<TRecordRow> Rows(PQntuples(Result.get()));
        for (int Row = 0; Row < static_cast<int>(Rows.size()); ++Row) {
            TRecordRow& Out = Rows[Row];
            Out.Fields = nlohmann::ordered_json::object();
            for (int Column = 0; Column < static_cast<int>(Columns.size()); ++Column) {
                if (std::string_view(Columns[Column].Name) == "station")
                    Out.Station = PQgetvalue(Result.get(), Row, Column);
                else
                    Out.Fields[Columns[Column].Name] =
                        ColumnValue(Result.get(), Row, Column, Columns[Column].Type);
            }
        }
        return Rows;
    }

    std::vector<TReportRow> ReportRows(const TRecordQuery& Query) override {
        TParams Params;
        const std::string Tail = QueryTail(Query, false, Params);
        const TResult Result = Run("SELECT job_name, station, port, start_time, end_time, result,"
                                   " error_code, error_text, duration_seconds" +
                                       Tail,
                                   Params, PGRES_TUPLES_OK);
        const PGresult* R = Result.get();
        std::vector<TReportRow> Rows(PQntuples(R));
        for (int Row = 0; Row < static_cast<int>(Rows.size()); ++Row) {
            TReportRow& Out = Rows[Row];
            Out.JobName = OptionalText(R, Row, 0);
            Out.Station = PQgetvalue(R, Row, 1);
            Out.Port = OptionalText(R, Row, 2);
            Out.StartTime = PQgetvalue(R, Row, 3);
            Out.EndTime = PQgetvalue(R, Row, 4);
            Out.Result = PQgetvalue(R, Row, 5);
            Out.ErrorCode = OptionalNumber<int>(R, Row, 6);
            Out.ErrorText = OptionalText(R, Row, 7);
            Out.DurationSeconds = OptionalNumber<double>(R, Row, 8);
        }
        return Rows;
    }

private:
    // The stored schema version; 0 when there are no tables yet.
    int StoredVersion() {
        // Read from pg_class itself: a name looked up before the lock may be remembered as
        // missing by the server's catalog cache while another station made it.
        const TResult Exists = Run("SELECT EXISTS (SELECT FROM pg_catalog.pg_class c"
                                   " WHERE c.relname = 'schema_version'"
                                   " AND pg_catalog.pg_table_is_visible(c.oid))",
                                   {}, PGRES_TUPLES_OK);
        if (std::string(PQgetvalue(Exists.get(), 0, 0)) != "t")
            return 0;
        const TResult Version =
            Run("SELECT coalesce(max(version), 0) FROM schema_version", {}, PGRES_TUPLES_OK);
        return std::atoi(PQgetvalue(Version.get(), 0, 0));
    }

    TDatabaseRefused Newer(int Version) const {
        return TDatabaseRefused("records database " + FName + ": its schema version " +
                                std::to_string(Version) + " is newer than this program's " +
                                std::to_string(SchemaVersion));
    }

    // Runs Sql with Params (text, none for NULL), expecting Expected. Making flags a failure for
    // want of privilege as the tables' being missing.
    TResult Run(const std::string& Sql, const TParams& Params, ExecStatusType Expected,
                bool Making = false) {
        std::vector<const char*> Values;
        Values.reserve(Params.size());
        for (const auto& Param : Params)
            Values.push_back(Param ? Param->c_str() : nullptr);
        TResult Result(PQexecParams(FConn.get(), Sql.c_str(), static_cast<int>(Values.size()),
                                    nullptr, Values.data(), nullptr, nullptr, 0));
        if (Result && PQresultStatus(Result.get()) == Expected)
            return Result;
        Fail(Result.get(), Making);
    }

    [[noreturn]] void Fail(const PGresult* Result, bool Making) const {
        const char* State = Result ? PQresultErrorField(Result, PG_DIAG_SQLSTATE) : nullptr;
        std::string Reason;
        if (Result && PQresultErrorField(Result, PG_DIAG_MESSAGE_PRIMARY)) {
            const char* Severity = PQresultErrorField(Result, PG_DIAG_SEVERITY);
            Reason = std::string(Severity ? Severity : "ERROR") + ": " +
                     PQresultErrorField(Result, PG_DIAG_MESSAGE_PRIMARY);
        } else {
            Reason = PQerrorMessage(FConn.get());
        }
        Reason = "records database " + FName + ": " + PostgresMessageLine(Reason);
        // A connection that broke under the statement is an outage, whatever the statement.
        if (PQstatus(FConn.get()) == CONNECTION_BAD || (State && TransientSqlState(State)))
            throw TDatabaseUnreachable(Reason);
        if (Making && State && std::string(State) == "42501")
            Reason += " (the tables are missing or old, and this user may not make them: run"
                      " \"px80flash-cli records init\" as their owner)";
        throw TDatabaseRefused(Reason);
    }

    // ---- The pools' statements (PoolSql.h) --------------------------------------------------

    void Begin() override { Run("BEGIN", {}, PGRES_COMMAND_OK); }
    void Commit() override { Run("COMMIT", {}, PGRES_COMMAND_OK); }
    void Rollback() noexcept override {
        if (PQstatus(FConn.get()) == CONNECTION_OK &&
            PQtransactionStatus(FConn.get()) != PQTRANS_IDLE)
            TResult(PQexec(FConn.get(), "ROLLBACK"));
    }
    // The pool's row locked: a second station's reservation waits until this one commits.
    const char* ForUpdate() const override { return " FOR UPDATE"; }
    bool InsertRecord(const TRecordRow& Row) override { return Insert(Row); }
    std::string Name() const override { return "records database " + FName; }

    poolsql::TRows Run(const std::string& Sql, const std::vector<poolsql::TValue>& Params,
                       std::int64_t* Changed) override {
        // ? becomes $1, $2, ...: the pools' statements hold no ? of their own.
        std::string Numbered;
        int Index = 0;
        for (const char C : Sql)
            Numbered += C == '?' ? "$" + std::to_string(++Index) : std::string(1, C);
        TParams Values;
        for (const poolsql::TValue& Value : Params) {
            if (Value.Kind == poolsql::TValue::TKind::Integer)
                Values.push_back(std::to_string(Value.Integer));
            else if (Value.Kind == poolsql::TValue::TKind::Text)
                Values.push_back(Value.Text);
            else
                Values.push_back(std::nullopt);
        }
        const bool Select = Sql.compare(0, 6, "SELECT") == 0;
        const TResult Result = Run(Numbered, Values, Select ? PGRES_TUPLES_OK : PGRES_COMMAND_OK);
        const PGresult* R = Result.get();
        if (Changed) {
            const char* Tuples = PQcmdTuples(Result.get());
            *Changed = *Tuples ? std::atoll(Tuples) : 0;
        }
        poolsql::TRows Rows(PQntuples(R));
        for (int Row = 0; Row < static_cast<int>(Rows.size()); ++Row)
            for (int Column = 0; Column < PQnfields(R); ++Column)
                Rows[Row].push_back(OptionalText(R, Row, Column));
        return Rows;
    }

    std::string FName;
    TConn FConn;
    std::unique_ptr<TUnitPools> FPools;
};

} // namespace

std::unique_ptr<TRecordsDatabase> OpenPostgresRecords(const TDatabaseTarget& Target) {
    const std::string Name = UriWithoutPassword(Target.Location);
    // Defaults first: the URI, expanded in place of dbname, overrides any of them. A station
    // must not hang on a silent network: a bounded connect and unacknowledged sends.
    std::vector<const char*> Keys{"fallback_application_name", "keepalives_idle",
                                  "keepalives_interval", "keepalives_count", "tcp_user_timeout"};
    std::vector<const char*> Values{"px80flash", "30", "10", "3", "15000"};
    if (!std::getenv("PGCONNECT_TIMEOUT")) {
        Keys.push_back("connect_timeout");
        Values.push_back("5");
    }
    Keys.push_back("dbname");
    Values.push_back(Target.Location.c_str());
    Keys.push_back(nullptr);
    Values.push_back(nullptr);
    TConn Conn(PQconnectdbParams(Keys.data(), Values.data(), 1));
    if (!Conn)
        throw TDatabaseUnreachable("records database " + Name + ": out of memory");
    if (PQstatus(Conn.get()) != CONNECTION_OK) {
        std::string Message = PQerrorMessage(Conn.get());
        ReplaceText(Message, Target.Location, Name);
        const std::string Reason = "records database " + Name + ": " + PostgresMessageLine(Message);
        if (!PQconnectionNeedsPassword(Conn.get()) && ConnectFailureIsOutage(Message))
            throw TDatabaseUnreachable(Reason);
        throw TDatabaseRefused(Reason);
    }
    PQsetNoticeProcessor(Conn.get(), IgnoreNotice, nullptr);
    return std::make_unique<TPostgresRecords>(Target, std::move(Conn));
}
