#pragma once

#include "store/RecordRow.h"
#include "store/UnitPool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the pools' logic needs of a database connection, so that SQLite and PostgreSQL hand out
// values by the same rules: statements with ? placeholders, values bound (never spliced), and
// the write transaction each backend makes safe against other stations.

namespace poolsql {

// A bound value: NULL, a 64-bit integer or a text.
struct TValue {
    enum class TKind { Null, Integer, Text } Kind = TKind::Null;
    std::int64_t Integer = 0;
    std::string Text;
    TValue(std::nullptr_t = nullptr) {}
    TValue(std::int64_t Value) : Kind(TKind::Integer), Integer(Value) {}
    TValue(std::string Value) : Kind(TKind::Text), Text(std::move(Value)) {}
    TValue(const std::optional<std::string>& Value)
        : Kind(Value ? TKind::Text : TKind::Null), Text(Value.value_or(std::string())) {}
    TValue(const std::optional<std::int64_t>& Value)
        : Kind(Value ? TKind::Integer : TKind::Null), Integer(Value.value_or(0)) {}
};
using TCell = std::optional<std::string>; // a result's value as text; none for NULL
using TRows = std::vector<std::vector<TCell>>;

class TConnection {
public:
    virtual ~TConnection() = default;
    // Opens a write transaction. Two stations that both Begin() and then LockPool() the same
    // pool run one after the other.
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() noexcept = 0;
    // Appended to the SELECT of a pool's row inside the transaction: " FOR UPDATE" where rows
    // are locked one by one; SQLite's BEGIN IMMEDIATE holds the whole file already.
    virtual const char* ForUpdate() const = 0;
    // Runs Sql (? for each parameter); returns its rows, the changed rows' count in Changed.
    virtual TRows Run(const std::string& Sql, const std::vector<TValue>& Params,
                      std::int64_t* Changed = nullptr) = 0;
    // Inserts a record inside the open transaction: false when its record_id is stored already.
    virtual bool InsertRecord(const TRecordRow& Row) = 0;
    // How messages name the database.
    virtual std::string Name() const = 0;
};

// The pools over Connection (which must outlive them).
std::unique_ptr<TUnitPools> MakeUnitPools(TConnection& Connection);

// The statements of schema version 2 that both databases share (after downloads.unit_data).
// Int is the type of a 64-bit integer column.
std::vector<std::string> PoolTables(const std::string& Int);

} // namespace poolsql
