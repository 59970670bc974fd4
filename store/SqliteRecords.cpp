#include "store/SqliteRecords.h"

#include "store/PoolSql.h"
#include "store/SqliteConnection.h"

#include <limits>
#include <string>
#include <vector>

namespace {

using sqlitedb::TStatement;

constexpr int SchemaVersion = 2;

const char* SqlType(TColumnType Type) {
    switch (Type) {
    case TColumnType::Integer:
        return "INTEGER";
    case TColumnType::Real:
        return "REAL";
    case TColumnType::Text:
    case TColumnType::Json:
        return "TEXT";
    }
    return "TEXT";
}

bool NotNull(const std::string& Name) {
    return Name == "record_id" || Name == "station" || Name == "start_time" || Name == "result";
}

// The ordered migrations: the statements that bring version N - 1 to version N.
std::vector<std::vector<std::string>> Migrations() {
    std::string Create = "CREATE TABLE downloads (id INTEGER PRIMARY KEY";
    std::vector<std::string> Added; // the columns that later versions add
    for (const TRecordColumn& Column : RecordColumns()) {
        const std::string Name = Column.Name;
        if (Column.Since > 1) {
            Added.push_back(Name + " " + SqlType(Column.Type));
            continue;
        }
        Create += ", " + Name + " " + SqlType(Column.Type);
        if (NotNull(Name))
            Create += " NOT NULL";
        if (Name == "record_id")
            Create += " UNIQUE";
    }
    Create += ")";
    std::vector<std::string> Version2;
    for (const std::string& Column : Added)
        Version2.push_back("ALTER TABLE downloads ADD COLUMN " + Column);
    Version2.push_back("CREATE INDEX downloads_unit_data ON downloads (unit_data)");
    for (const std::string& Sql : poolsql::PoolTables("INTEGER"))
        Version2.push_back(Sql);
    return {
        {
            Create,
            "CREATE INDEX downloads_start_time ON downloads (start_time)",
            "CREATE INDEX downloads_job_name ON downloads (job_name, start_time)",
            "CREATE INDEX downloads_station ON downloads (station, start_time)",
            "CREATE INDEX downloads_port ON downloads (port, start_time)",
            "CREATE INDEX downloads_host ON downloads (host, start_time)",
        },
        Version2,
    };
}

std::string ColumnList() {
    std::string List;
    for (const TRecordColumn& Column : RecordColumns())
        List += (List.empty() ? "" : ", ") + std::string(Column.Name);
    return List;
}

// Binds one field as its column stores it; a value of another kind than the column's is kept
// as its JSON text rather than lost.
void BindField(TStatement& Statement, int Index, const nlohmann::ordered_json& Value,
               TColumnType Type) {
    if (Value.is_null()) {
        Statement.BindNull(Index);
        return;
    }
    const auto Text = [&] {
        return Value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    switch (Type) {
    case TColumnType::Text:
        if (Value.is_string())
            Statement.Bind(Index, Value.get<std::string>());
        else
            Statement.Bind(Index, Text());
        return;
    case TColumnType::Integer:
    case TColumnType::Real:
        if (Value.is_number_unsigned() &&
            Value.get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            Statement.Bind(Index, static_cast<std::int64_t>(Value.get<std::uint64_t>()));
        else if (Value.is_number_integer() && !Value.is_number_unsigned())
            Statement.Bind(Index, Value.get<std::int64_t>());
        else if (Value.is_number())
            Statement.Bind(Index, Value.get<double>());
        else
            Statement.Bind(Index, Text());
        return;
    case TColumnType::Json:
        Statement.Bind(Index, Text());
        return;
    }
}

// A stored value back as the field it was.
nlohmann::ordered_json ReadField(const TStatement& Statement, int Column, TColumnType Type) {
    switch (Statement.Type(Column)) {
    case SQLITE_NULL:
        return nullptr;
    case SQLITE_INTEGER:
        if (Type == TColumnType::Real)
            return Statement.Real(Column);
        return Statement.Integer(Column);
    case SQLITE_FLOAT:
        return Statement.Real(Column);
    default:
        break;
    }
    const std::string Text = Statement.Text(Column);
    if (Type == TColumnType::Json) {
        auto Value = nlohmann::ordered_json::parse(Text, nullptr, false);
        if (!Value.is_discarded())
            return Value;
    }
    return Text;
}

std::optional<std::string> OptionalText(const TStatement& Statement, int Column) {
    if (Statement.IsNull(Column))
        return std::nullopt;
    return Statement.Text(Column);
}

class TSqliteRecords : public TRecordsDatabase, private poolsql::TConnection {
public:
    explicit TSqliteRecords(const TDatabaseTarget& Target)
        : TRecordsDatabase(Target), FDb(Target.Location, Target.Name()),
          FPools(poolsql::MakeUnitPools(*this)) {}

    TUnitPools* Pools() override { return FPools.get(); }

    void Prepare() override {
        if (CurrentVersion() == SchemaVersion)
            return;
        // One making at a time: a second station waits here, then finds the tables made.
        FDb.Exec("BEGIN IMMEDIATE", true);
        try {
            const int Version = CurrentVersion();
            const auto All = Migrations();
            for (int Next = Version + 1; Next <= SchemaVersion; ++Next)
                for (const std::string& Sql : All[Next - 1])
                    FDb.Exec(Sql, true);
            if (Version < SchemaVersion) {
                FDb.Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
                         true);
                FDb.Exec("DELETE FROM schema_version", true);
                TStatement Set =
                    FDb.Prepare("INSERT INTO schema_version (version) VALUES (?)", true);
                Set.Bind(1, std::int64_t{SchemaVersion});
                Set.Step(true);
            }
            FDb.Exec("COMMIT", true);
        } catch (...) {
            FDb.Rollback();
            throw;
        }
    }

    bool Insert(const TRecordRow& Row) override {
        if (!FInsert) {
            std::string Sql = "INSERT INTO downloads (" + ColumnList() + ") VALUES (";
            for (std::size_t I = 0; I < RecordColumns().size(); ++I)
                Sql += I ? ", ?" : "?";
            Sql += ") ON CONFLICT (record_id) DO NOTHING";
            FInsert = FDb.Prepare(Sql);
        }
        FInsert.Reset();
        int Index = 1;
        for (const TRecordColumn& Column : RecordColumns()) {
            if (std::string(Column.Name) == "station") {
                FInsert.Bind(Index++, Row.Station);
                continue;
            }
            const auto Field = Row.Fields.find(Column.Name);
            BindField(FInsert, Index++,
                      Field == Row.Fields.end() ? nlohmann::ordered_json() : *Field, Column.Type);
        }
        // Autocommit: the statement is its own transaction, on the disk when Step returns.
        FInsert.Step();
        const bool Stored = FDb.Changes() == 1;
        FInsert.Reset();
        return Stored;
    }

    bool ContainsSame(const TRecordRow& Row) override {
        TStatement Find = FDb.Prepare("SELECT 1 FROM downloads WHERE start_time IS ? AND host IS "
                                      "? AND port IS ? AND unit IS ? LIMIT 1");
        int Index = 1;
        for (const char* Name : {"start_time", "host", "port", "unit"}) {
            const auto Field = Row.Fields.find(Name);
            const TColumnType Type =
                std::string(Name) == "unit" ? TColumnType::Integer : TColumnType::Text;
            BindField(Find, Index++, Field == Row.Fields.end() ? nlohmann::ordered_json() : *Field,
                      Type);
        }
        return Find.Step();
    }

    std::vector<TRecordRow> Records(const TRecordQuery& Query) override {
        TStatement Select = Run("SELECT " + ColumnList() + " FROM downloads", Query);
        std::vector<TRecordRow> Rows;
        const auto Columns = RecordColumns();
        while (Select.Step()) {
            TRecordRow Row;
            Row.Fields = nlohmann::ordered_json::object();
            for (std::size_t I = 0; I < Columns.size(); ++I) {
                const int Column = static_cast<int>(I);
                if (std::string(Columns[I].Name) == "station")
                    Row.Station = Select.Text(Column);
                else
                    Row.Fields[Columns[I].Name] = ReadField(Select, Column, Columns[I].Type);
            }
            Rows.push_back(std::move(Row));
        }
        return Rows;
    }

    std::vector<TReportRow> ReportRows(const TRecordQuery& Query) override {
        TStatement Select = Run("SELECT job_name, station, port, start_time, end_time, result, "
                                "error_code, error_text, duration_seconds FROM downloads",
                                Query);
        std::vector<TReportRow> Rows;
        while (Select.Step()) {
            TReportRow Row;
            Row.JobName = OptionalText(Select, 0);
            Row.Station = Select.Text(1);
            Row.Port = OptionalText(Select, 2);
            Row.StartTime = Select.Text(3);
            Row.EndTime = Select.Text(4);
            Row.Result = Select.Text(5);
            if (!Select.IsNull(6))
                Row.ErrorCode = static_cast<int>(Select.Integer(6));
            Row.ErrorText = OptionalText(Select, 7);
            if (!Select.IsNull(8))
                Row.DurationSeconds = Select.Real(8);
            Rows.push_back(std::move(Row));
        }
        return Rows;
    }

private:
    // The version the file's tables are at: 0 before the first making.
    int CurrentVersion() {
        TStatement Exists = FDb.Prepare(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'", true);
        if (!Exists.Step(true))
            return 0;
        TStatement Read = FDb.Prepare("SELECT max(version) FROM schema_version", true);
        const int Version =
            Read.Step(true) && !Read.IsNull(0) ? static_cast<int>(Read.Integer(0)) : 0;
        if (Version > SchemaVersion)
            throw TDatabaseRefused(Target().Name() + ": the records' tables are of version " +
                                   std::to_string(Version) + ", newer than this program's " +
                                   std::to_string(SchemaVersion));
        return Version;
    }

    // Select with the query's conditions, order and limit; the values bound, never spliced.
    TStatement Run(std::string Sql, const TRecordQuery& Query) {
        struct TCondition {
            const char* Sql;
            const std::optional<std::string>& Value;
        };
        const TCondition Conditions[] = {
            {"start_time >= ?", Query.Since},  {"start_time < ?", Query.Until},
            {"job_name = ?", Query.Job},       {"station = ?", Query.Station},
            {"port = ?", Query.Port},          {"host = ?", Query.Host},
            {"unit_data = ?", Query.UnitData}, {"record_id = ?", Query.RecordId},
        };
        std::vector<const std::string*> Values;
        for (const TCondition& Condition : Conditions) {
            if (!Condition.Value)
                continue;
            Sql += Values.empty() ? " WHERE " : " AND ";
            Sql += Condition.Sql;
            Values.push_back(&*Condition.Value);
        }
        Sql += Query.NewestFirst ? " ORDER BY start_time DESC, record_id DESC"
                                 : " ORDER BY start_time, record_id";
        if (Query.Limit)
            Sql += " LIMIT ?";
        TStatement Select = FDb.Prepare(Sql);
        int Index = 1;
        for (const std::string* Value : Values)
            Select.Bind(Index++, *Value);
        if (Query.Limit)
            Select.Bind(Index++, static_cast<std::int64_t>(std::min<std::size_t>(
                                     *Query.Limit, std::numeric_limits<std::int64_t>::max())));
        return Select;
    }

    // ---- The pools' statements (PoolSql.h) --------------------------------------------------

    // BEGIN IMMEDIATE takes the file's write lock at once: reservations run one after another.
    void Begin() override { FDb.Exec("BEGIN IMMEDIATE"); }
    void Commit() override { FDb.Exec("COMMIT"); }
    void Rollback() noexcept override { FDb.Rollback(); }
    const char* ForUpdate() const override { return ""; }
    bool InsertRecord(const TRecordRow& Row) override { return Insert(Row); }
    std::string Name() const override { return Target().Name(); }

    poolsql::TRows Run(const std::string& Sql, const std::vector<poolsql::TValue>& Params,
                       std::int64_t* Changed) override {
        TStatement Statement = FDb.Prepare(Sql);
        int Index = 1;
        for (const poolsql::TValue& Value : Params) {
            if (Value.Kind == poolsql::TValue::TKind::Integer)
                Statement.Bind(Index, Value.Integer);
            else if (Value.Kind == poolsql::TValue::TKind::Text)
                Statement.Bind(Index, Value.Text);
            else
                Statement.BindNull(Index);
            ++Index;
        }
        poolsql::TRows Rows;
        while (Statement.Step()) {
            auto& Row = Rows.emplace_back();
            for (int Column = 0; Column < Statement.Columns(); ++Column)
                Row.push_back(OptionalText(Statement, Column));
        }
        if (Changed)
            *Changed = FDb.Changes();
        return Rows;
    }

    sqlitedb::TConnection FDb;
    TStatement FInsert; // prepared on the first insert; after FDb, so finalized before it closes
    std::unique_ptr<TUnitPools> FPools;
};

} // namespace

std::unique_ptr<TRecordsDatabase> OpenSqliteRecords(const TDatabaseTarget& Target) {
    return std::make_unique<TSqliteRecords>(Target);
}
