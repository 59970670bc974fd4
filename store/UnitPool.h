#pragma once

#include "store/RecordRow.h"
#include "store/RecordsDatabase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Pools of unit data in the records database: the values that go one to a panel, a counter's
// numbers or a list file's lines, each handed out once across every station of the database.
// A value's life: reserved by a download before its image is sent; then used (passed, in the
// same transaction as its record), released (never programmed: handed out again, lowest
// first, before any new value) or void (its page was programmed: never handed out again).

enum class TPoolKind { Counter, List };

// What a job says its pool is. The first reservation stores it; every later one must say the
// same, so that two jobs sharing a pool by name cannot draw from it in two ways.
struct TPoolDefinition {
    std::string Name;
    TPoolKind Kind = TPoolKind::Counter;
    // A counter: Start, Start + Step, ... up to End (inclusive) when there is one.
    std::int64_t Start = 0;
    std::int64_t Step = 1;
    std::optional<std::int64_t> End;
    // A list: the values in the file's order, each handed out once, and the file's SHA-256.
    std::vector<std::string> Values;
    std::string ListSha256;

    static TPoolDefinition Counter(std::string Name, std::int64_t Start, std::int64_t Step = 1,
                                   std::optional<std::int64_t> End = std::nullopt);
    static TPoolDefinition List(std::string Name, std::vector<std::string> Values,
                                std::string Sha256);
};

// A value of a pool: Seq is the counter's number or the list's index (from 0); Text what the
// records and the panel carry (decimal for a counter, the list's line as given).
struct TUnitValue {
    std::string Pool;
    std::int64_t Seq = 0;
    std::string Text;
    friend bool operator==(const TUnitValue&, const TUnitValue&) = default;
};

// Who reserves a value: the station, its port and unit, and the record the download will make.
struct TReservation {
    std::string Station;
    std::optional<std::string> Port;
    std::optional<std::uint64_t> Unit;
    std::string RecordId;
};

struct TPoolStatus {
    TPoolDefinition Definition; // as stored (a list's values are not stored: empty)
    std::int64_t ListSize = 0;  // a list: how many values it has
    // What the next reservation gets: the lowest released value, else the next new one; none
    // when the pool is used up.
    std::optional<TUnitValue> Next;
    bool NextIsReleased = false;
    std::int64_t Used = 0;
    std::int64_t Reserved = 0;
    std::int64_t Released = 0;
    std::int64_t Void = 0;
};

// What InsertUsed did.
struct TUsedOutcome {
    bool Stored = false; // the record is new (false: it was stored already)
    // Empty when the value is now used by the record; else why it could not be (the value was
    // voided, or went to another record meanwhile): the record is stored all the same.
    std::string Conflict;
};

// The pool is used up: a counter past its End, a list whose every value has gone.
class TUnitDataExhausted : public TDatabaseError {
public:
    using TDatabaseError::TDatabaseError;
};
// The pool is stored with another definition than the one given, or a definition is unusable.
class TPoolDefinitionRefused : public TDatabaseRefused {
public:
    using TDatabaseRefused::TDatabaseRefused;
};
// A value that cannot be changed as asked: an unknown pool or value, a value in another state.
class TUnitValueRefused : public TDatabaseError {
public:
    using TDatabaseError::TDatabaseError;
};

// The pools of one records database (one connection, one thread at a time, as the database).
// Each call is one transaction, committed before it returns.
class TUnitPools {
public:
    virtual ~TUnitPools() = default;

    // Reserves a value for R: the lowest released value, else the next new one. Never gives
    // one value to two reservations, whatever number of stations reserve at once. A value
    // already reserved for R.RecordId is given again (a retry after a lost answer). Raises
    // TUnitDataExhausted ("no unit data left in counter NAME"), TPoolDefinitionRefused when
    // the pool is stored with another definition, TDatabaseError as the database fails.
    virtual TUnitValue Reserve(const TPoolDefinition& Definition, const TReservation& R) = 0;

    // Stores Row (idempotent by record_id, as Insert) and marks Pool's value Seq used by it, in
    // one transaction. A value reserved for the record, released, or used by it already
    // becomes (stays) used.
    virtual TUsedOutcome InsertUsed(const TRecordRow& Row, const std::string& Pool,
                                    std::int64_t Seq) = 0;

    // Only a value reserved for RecordId changes: true when it did.
    virtual bool MarkUsed(const std::string& Pool, std::int64_t Seq,
                          const std::string& RecordId) = 0;
    virtual bool Release(const std::string& Pool, std::int64_t Seq,
                         const std::string& RecordId) = 0;
    virtual bool Void(const std::string& Pool, std::int64_t Seq, const std::string& RecordId) = 0;

    // A kept backup's value handed on to the restore that finishes its panel: the value Seq,
    // reserved for one of From (the backup's records), reserved for R instead, in one
    // transaction. True when it is now reserved for R (also when it was already); false when
    // it is in another state or held by another record: not this backup's to write any more.
    virtual bool Reassign(const std::string& Pool, std::int64_t Seq,
                          const std::vector<std::string>& From, const TReservation& R) = 0;

    // The pool's next value and counts. Raises TUnitValueRefused for an unknown pool.
    virtual TPoolStatus PoolStatus(const std::string& Name) = 0;

    // Releases a reserved value by its text (records pool NAME --release VALUE), after someone
    // has checked that no panel holds it. Returns the value. Raises TUnitValueRefused naming
    // why for an unknown pool or value, and for a value that is not reserved (a void value may
    // be on a panel; a used one is).
    virtual TUnitValue ReleaseByHand(const std::string& Name, const std::string& Value) = 0;

    // The value's state ("reserved", "used", "released", "void") and its record_id; none when
    // the value was never handed out.
    struct TValueState {
        std::string State;
        std::optional<std::string> RecordId;
    };
    virtual std::optional<TValueState> ValueState(const std::string& Pool, std::int64_t Seq) = 0;
};

// Database's pools. Raises TDatabaseRefused when its kind has none.
TUnitPools& UnitPools(TRecordsDatabase& Database);

// "no unit data left in counter NAME".
std::string NoUnitDataLeftText(const std::string& Pool);
