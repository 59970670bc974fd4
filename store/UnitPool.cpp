/*
 * Keeps unit-data pools in two SQL tables over a shared TConnection: `unit_pools` holds each
 * pool's definition and its `next` number, and `unit_values` holds one row per handed-out value
 * with its state and holder. Reserve inserts the pool row if it is absent and locks it. It
 * compares the stored definition, returns a value already reserved for the same record, else
 * reuses the lowest released value, else mints `next` and advances it. InsertUsed stores a record
 * and marks its value used in one transaction, and MarkUsed, Release and Void are single
 * conditional UPDATEs whose changed-row count is the answer. TPools holds only a reference to the
 * connection, so the connection must outlive it.
 */
#include "store/UnitPool.h"

#include "core/TimeText.h"
#include "store/PoolSql.h"

#include <charconv>
#include <chrono>
#include <limits>
#include <map>

// Builds a definition without checking it; Check rejects a bad Step or End only when the
// definition reaches Reserve.
TPoolDefinition TPoolDefinition::Counter(std::string Name, std::int64_t Start, std::int64_t Step,
                                         std::optional<std::int64_t> End) {
    TPoolDefinition Definition;
    Definition.Name = std::move(Name);
    Definition.Kind = TPoolKind::Counter;
    Definition.Start = Start;
    Definition.Step = Step;
    Definition.End = End;
    return Definition;
}

// Fixes Start 0 and Step 1 so that Seq is the index into Values; three values give End 2 and seqs
// 0 to 2, and an empty list gives End -1, which Reserve reports as exhausted at once because Next
// 0 is above Last -1.
TPoolDefinition TPoolDefinition::List(std::string Name, std::vector<std::string> Values,
                                      std::string Sha256) {
    TPoolDefinition Definition;
    Definition.Name = std::move(Name);
    Definition.Kind = TPoolKind::List;
    Definition.Start = 0;
    Definition.Step = 1;
    // Reads Values.size() before the move on the next line, which would leave Values with an
    // unspecified size.
    Definition.End = static_cast<std::int64_t>(Values.size()) - 1;
    Definition.Values = std::move(Values);
    Definition.ListSha256 = std::move(Sha256);
    return Definition;
}

// Reserve throws TUnitDataExhausted with this text, so callers can build the same message
// themselves.
std::string NoUnitDataLeftText(const std::string& Pool) {
    return "no unit data left in counter " + Pool;
}

// Pools() returns null for a database kind without pools, and this turns that into a
// TDatabaseRefused naming the target.
TUnitPools& UnitPools(TRecordsDatabase& Database) {
    TUnitPools* Pools = Database.Pools();
    if (!Pools)
        throw TDatabaseRefused(Database.Target().Name() + ": this database keeps no unit data");
    return *Pools;
}

namespace poolsql {

// Int is the integer column type the caller's SQL dialect spells; "end" is quoted because END is
// an SQL keyword, the (pool, state, seq) index serves the lowest-released lookup, and the
// record_id index serves the retry lookup.
std::vector<std::string> PoolTables(const std::string& Int) {
    return {
        "CREATE TABLE unit_pools (name TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN "
        "('counter', 'list')), start " +
            Int + " NOT NULL, step " + Int + " NOT NULL, \"end\" " + Int +
            ", list_sha256 TEXT, next " + Int + " NOT NULL)",
        "CREATE TABLE unit_values (pool TEXT NOT NULL REFERENCES unit_pools (name), seq " + Int +
            " NOT NULL, value TEXT NOT NULL, state TEXT NOT NULL CHECK (state IN ('reserved', "
            "'used', 'released', 'void')), station TEXT, port TEXT, unit " +
            Int + ", record_id TEXT, time TEXT NOT NULL, UNIQUE (pool, seq))",
        "CREATE INDEX unit_values_state ON unit_values (pool, state, seq)",
        "CREATE INDEX unit_values_record_id ON unit_values (record_id)",
    };
}

namespace {

std::string Now() {
    return UtcTimeText(std::chrono::system_clock::now());
}

// A null cell or text that from_chars cannot parse leaves Value at 0, so a bad cell reads as 0
// rather than throwing.
std::int64_t Number(const TCell& Cell) {
    std::int64_t Value = 0;
    if (Cell)
        std::from_chars(Cell->data(), Cell->data() + Cell->size(), Value);
    return Value;
}

// Keeps SQL NULL ("no end") apart from a stored 0.
std::optional<std::int64_t> OptionalNumber(const TCell& Cell) {
    if (!Cell)
        return std::nullopt;
    return Number(Cell);
}

const char* KindText(TPoolKind Kind) {
    return Kind == TPoolKind::List ? "list" : "counter";
}

// The definition in a few words, for the message that tells two of them apart.
std::string Describe(const TPoolDefinition& D) {
    // For a list, End + 1 is its size, so End 2 reads "a list of 3 values".
    if (D.Kind == TPoolKind::List)
        return "a list of " + std::to_string(D.End.value_or(-1) + 1) + " values (SHA-256 " +
               (D.ListSha256.empty() ? std::string("none") : D.ListSha256) + ")";
    std::string Text =
        "a counter from " + std::to_string(D.Start) + " by " + std::to_string(D.Step);
    return Text + (D.End ? " to " + std::to_string(*D.End) : std::string(" without an end"));
}

// The highest value a counter can reach: its End, else as far as the next value still fits.
std::int64_t Last(const TPoolDefinition& D) {
    // The fallback keeps Next + Step within int64 when `next` is advanced: with Step 10 the last
    // value is max - 10, `next` then becomes max, and the following Reserve finds Next above Last
    // and refuses.
    return D.End ? *D.End : std::numeric_limits<std::int64_t>::max() - D.Step;
}

// Throws at the first rule a definition breaks; Database only names the database in the message.
void Check(const TPoolDefinition& D, const std::string& Database) {
    const auto Refuse = [&](const std::string& Why) {
        throw TPoolDefinitionRefused(Database + ": the unit-data pool \"" + D.Name + "\": " + Why);
    };
    if (D.Name.empty())
        throw TPoolDefinitionRefused(Database + ": a unit-data pool needs a name");
    if (D.Kind == TPoolKind::List) {
        if (D.ListSha256.empty())
            Refuse("a list needs its file's SHA-256");
        // Refuses a list whose Start, Step or End no longer match Values, for example when Values
        // changed after List built it; Reserve indexes Values by Next, so this keeps the index in
        // range.
        if (D.Start != 0 || D.Step != 1 || D.End != static_cast<std::int64_t>(D.Values.size()) - 1)
            Refuse("a list's values are counted from 0 by 1");
        return;
    }
    if (D.Step < 1)
        Refuse("the step must be 1 or more, not " + std::to_string(D.Step));
    if (D.End && *D.End < D.Start)
        Refuse("the end " + std::to_string(*D.End) + " is below the start " +
               std::to_string(D.Start));
    // Caps End so that the `next` update after End is handed out, End + Step, cannot overflow.
    if (D.End && *D.End > std::numeric_limits<std::int64_t>::max() - D.Step)
        Refuse("the end " + std::to_string(*D.End) + " is too large");
}

// Do() in one transaction: committed when it returns, rolled back when it raises.
template <typename F> auto InTransaction(TConnection& Db, F&& Do) {
    Db.Begin();
    try {
        auto Result = Do();
        Db.Commit();
        return Result;
    } catch (...) {
        Db.Rollback();
        throw;
    }
}

// Implements TUnitPools on one connection; each method issues its own SQL, and the transaction
// wrapper is used where a read must guard a later write.
class TPools : public TUnitPools {
public:
    explicit TPools(TConnection& Db) : FDb(Db) {}

    TUnitValue Reserve(const TPoolDefinition& D, const TReservation& R) override {
        // Checks the definition before the transaction begins, so a refused definition writes
        // nothing.
        Check(D, FDb.Name());
        return InTransaction(FDb, [&] {
            // ON CONFLICT DO NOTHING lets the first reservation define the pool, with `next`
            // starting at Start; a counter stores a NULL SHA-256, which FromRow reads back as an
            // empty string.
            FDb.Run("INSERT INTO unit_pools (name, kind, start, step, \"end\", list_sha256, next)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (name) DO NOTHING",
                    {D.Name, std::string(KindText(D.Kind)), D.Start, D.Step, TValue(D.End),
                     D.Kind == TPoolKind::List ? TValue(D.ListSha256) : TValue(nullptr), D.Start});
            // Every reservation of this pool waits here for the one before it to commit.
            const TRows Pool = FDb.Run("SELECT kind, start, step, \"end\", list_sha256, next FROM"
                                       " unit_pools WHERE name = ?" +
                                           std::string(FDb.ForUpdate()),
                                       {D.Name});
            // Guards the row still being missing after the insert, instead of indexing an empty
            // result.
            if (Pool.empty())
                throw TDatabaseError(FDb.Name() + ": the unit-data pool \"" + D.Name +
                                     "\" could not be made");
            const TPoolDefinition Stored = FromRow(D.Name, Pool[0]);
            // Compares the stored fields only; a list's values are not stored, so its file is
            // compared through ListSha256.
            if (Stored.Kind != D.Kind || Stored.Start != D.Start || Stored.Step != D.Step ||
                Stored.End != D.End || Stored.ListSha256 != D.ListSha256)
                throw TPoolDefinitionRefused(FDb.Name() + ": the unit-data pool \"" + D.Name +
                                             "\" is " + Describe(Stored) + ", not " + Describe(D) +
                                             " as this job says");
            // Read under the pool lock, so two reservations never see the same `next`.
            const std::int64_t Next = Number(Pool[0][5]);

            // A retry of a reservation whose answer was lost gets the same value.
            const TRows Mine = FDb.Run("SELECT seq, value FROM unit_values WHERE pool = ? AND "
                                       "record_id = ? AND state = 'reserved' ORDER BY seq LIMIT 1",
                                       {D.Name, R.RecordId});
            // Uses the lowest seq when several values are reserved for this record.
            if (!Mine.empty())
                return TUnitValue{D.Name, Number(Mine[0][0]), Mine[0][1].value_or("")};

            const TValue Unit = R.Unit ? TValue(static_cast<std::int64_t>(*R.Unit)) : TValue();
            // Takes released values lowest first; the UPDATE is conditional on the value still
            // being released because InsertUsed and MarkUsed can turn it used without taking the
            // pool lock. When Changed is 0 the loop tries the next one, and it ends when none is
            // released.
            for (;;) {
                const TRows Released = FDb.Run("SELECT seq, value FROM unit_values WHERE pool = ?"
                                               " AND state = 'released' ORDER BY seq LIMIT 1",
                                               {D.Name});
                if (Released.empty())
                    break;
                const std::int64_t Seq = Number(Released[0][0]);
                std::int64_t Changed = 0;
                FDb.Run("UPDATE unit_values SET state = 'reserved', station = ?, port = ?, unit ="
                        " ?, record_id = ?, time = ? WHERE pool = ? AND seq = ? AND state = "
                        "'released'",
                        {R.Station, TValue(R.Port), Unit, R.RecordId, Now(), D.Name, Seq},
                        &Changed);
                // Taken as used meanwhile by a late record: the next released one, then.
                if (Changed == 1)
                    return TUnitValue{D.Name, Seq, Released[0][1].value_or("")};
            }

            // A counter from 1 to 3 has `next` 4 after three new values, and 4 > 3 throws; the
            // rollback also undoes a pool row inserted by this call.
            if (Next > Last(D))
                throw TUnitDataExhausted(NoUnitDataLeftText(D.Name));
            // For a list, Next is the index into Values and the checks keep it at or below End,
            // which is size - 1.
            const std::string Text = D.Kind == TPoolKind::List
                                         ? D.Values[static_cast<std::size_t>(Next)]
                                         : std::to_string(Next);
            FDb.Run("INSERT INTO unit_values (pool, seq, value, state, station, port, unit, "
                    "record_id, time) VALUES (?, ?, ?, 'reserved', ?, ?, ?, ?, ?)",
                    {D.Name, Next, Text, R.Station, TValue(R.Port), Unit, R.RecordId, Now()});
            // Advances by Step for both kinds; a list's Step is always 1.
            FDb.Run("UPDATE unit_pools SET next = ? WHERE name = ?", {Next + D.Step, D.Name});
            return TUnitValue{D.Name, Next, Text};
        });
    }

    // Stores the record first, so the record is committed even when Conflict reports that the
    // value could not become used.
    TUsedOutcome InsertUsed(const TRecordRow& Row, const std::string& Pool,
                            std::int64_t Seq) override {
        return InTransaction(FDb, [&] {
            TUsedOutcome Outcome;
            Outcome.Stored = FDb.InsertRecord(Row);
            const std::string RecordId = Row.RecordId();
            // Locks the value row, so a concurrent Reserve cannot take a released value while this
            // call decides.
            const TRows Value = FDb.Run("SELECT state, record_id, value FROM unit_values WHERE pool"
                                        " = ? AND seq = ?" +
                                            std::string(FDb.ForUpdate()),
                                        {Pool, Seq});
            if (Value.empty()) {
                Outcome.Conflict = "the value " + std::to_string(Seq) +
                                   " of the unit-data pool \"" + Pool + "\" was never reserved";
                return Outcome;
            }
            const std::string State = Value[0][0].value_or("");
            const std::string Holder = Value[0][1].value_or("");
            // Already used by this record: nothing is written, so a repeated call gives the same
            // outcome.
            if (State == "used" && Holder == RecordId)
                return Outcome;
            // A value reserved for this record, or a released one, becomes used; port and unit
            // come from the record's fields, integers stored as numbers, strings as text and
            // anything else as NULL.
            if ((State == "reserved" && Holder == RecordId) || State == "released") {
                const auto Field = [&](const char* Name) -> TValue {
                    const auto Found = Row.Fields.find(Name);
                    if (Found == Row.Fields.end() || Found->is_null())
                        return nullptr;
                    if (Found->is_number_integer())
                        return Found->get<std::int64_t>();
                    return Found->is_string() ? TValue(Found->get<std::string>()) : nullptr;
                };
                FDb.Run("UPDATE unit_values SET state = 'used', station = ?, port = ?, unit = ?,"
                        " record_id = ?, time = ? WHERE pool = ? AND seq = ?",
                        {Row.Station, Field("port"), Field("unit"), RecordId, Now(), Pool, Seq});
                return Outcome;
            }
            // Covers a void value and a value reserved or used by another record, naming the
            // holder when there is one.
            Outcome.Conflict = "the unit data " + Value[0][2].value_or("") + " of the pool \"" +
                               Pool + "\" is " + State +
                               (Holder.empty() ? std::string() : " for the record " + Holder) +
                               ", not reserved for the record " + RecordId;
            return Outcome;
        });
    }

    // One conditional UPDATE without a transaction; it changes a value reserved for RecordId or a
    // released one, and Changed tells whether it did.
    bool MarkUsed(const std::string& Pool, std::int64_t Seq, const std::string& RecordId) override {
        std::int64_t Changed = 0;
        FDb.Run("UPDATE unit_values SET state = 'used', record_id = ?, time = ? WHERE pool = ? AND"
                " seq = ? AND ((state = 'reserved' AND record_id = ?) OR state = 'released')",
                {RecordId, Now(), Pool, Seq, RecordId}, &Changed);
        return Changed == 1;
    }

    // Changes only a value reserved for RecordId; otherwise returns false and writes nothing.
    bool Release(const std::string& Pool, std::int64_t Seq, const std::string& RecordId) override {
        return FromReserved(Pool, Seq, RecordId, "released");
    }

    // Void leaves the value out of the released search in Reserve, so it is never handed out
    // again.
    bool Void(const std::string& Pool, std::int64_t Seq, const std::string& RecordId) override {
        return FromReserved(Pool, Seq, RecordId, "void");
    }

    bool Reassign(const std::string& Pool, std::int64_t Seq, const std::vector<std::string>& From,
                  const TReservation& R) override {
        return InTransaction(FDb, [&] {
            // Locks the value row so that the state check and the update below see the same
            // holder.
            const TRows Value = FDb.Run("SELECT state, record_id FROM unit_values WHERE pool = ?"
                                        " AND seq = ?" +
                                            std::string(FDb.ForUpdate()),
                                        {Pool, Seq});
            // A null cell compares unequal to "reserved", so a value without a state or holder
            // returns false.
            if (Value.empty() || Value[0][0] != "reserved" || !Value[0][1])
                return false;
            const std::string& Holder = *Value[0][1];
            // Already reserved for R: true with nothing written, so a repeated Reassign succeeds.
            if (Holder == R.RecordId)
                return true;
            bool Ours = false;
            // An empty From matches no holder, so the call returns false.
            for (const std::string& Id : From)
                Ours = Ours || Id == Holder;
            if (!Ours)
                return false;
            const TValue Unit = R.Unit ? TValue(static_cast<std::int64_t>(*R.Unit)) : TValue();
            std::int64_t Changed = 0;
            // Conditions on the holder read above; under the lock Changed is expected to be 1.
            FDb.Run("UPDATE unit_values SET station = ?, port = ?, unit = ?, record_id = ?, time"
                    " = ? WHERE pool = ? AND seq = ? AND state = 'reserved' AND record_id = ?",
                    {R.Station, TValue(R.Port), Unit, R.RecordId, Now(), Pool, Seq, Holder},
                    &Changed);
            return Changed == 1;
        });
    }

    // Reads outside a transaction and without a lock: the queries are separate, so counts and Next
    // may reflect different moments if stations reserve meanwhile.
    TPoolStatus PoolStatus(const std::string& Name) override {
        TPoolStatus Status;
        const TRows Pool = FDb.Run(
            "SELECT kind, start, step, \"end\", list_sha256, next FROM unit_pools WHERE name = ?",
            {Name});
        if (Pool.empty())
            throw TUnitValueRefused(NoPool(Name));
        Status.Definition = FromRow(Name, Pool[0]);
        if (Status.Definition.Kind == TPoolKind::List)
            Status.ListSize = Status.Definition.End.value_or(-1) + 1;
        // States other than the four are ignored, and states without rows stay at 0.
        for (const auto& Row : FDb.Run("SELECT state, count(*) FROM unit_values WHERE pool = ? "
                                       "GROUP BY state",
                                       {Name})) {
            const std::string State = Row[0].value_or("");
            const std::int64_t Count = Number(Row[1]);
            if (State == "used")
                Status.Used = Count;
            else if (State == "reserved")
                Status.Reserved = Count;
            else if (State == "released")
                Status.Released = Count;
            else if (State == "void")
                Status.Void = Count;
        }
        const TRows Released = FDb.Run("SELECT seq, value FROM unit_values WHERE pool = ? AND "
                                       "state = 'released' ORDER BY seq LIMIT 1",
                                       {Name});
        const std::int64_t Next = Number(Pool[0][5]);
        // Uses the same order as Reserve: the lowest released value first, then `next` while it is
        // within Last; otherwise Next stays empty.
        if (!Released.empty()) {
            Status.Next = TUnitValue{Name, Number(Released[0][0]), Released[0][1].value_or("")};
            Status.NextIsReleased = true;
        } else if (Next <= Last(Status.Definition)) {
            // A list's new values are in its file, not in the database.
            Status.Next =
                TUnitValue{Name, Next,
                           Status.Definition.Kind == TPoolKind::Counter ? std::to_string(Next)
                                                                        : std::string()};
        }
        return Status;
    }

    TUnitValue ReleaseByHand(const std::string& Name, const std::string& Value) override {
        return InTransaction(FDb, [&] {
            // Locks the pool row, so this release cannot interleave with a Reserve of the same
            // pool.
            const TRows Pool =
                FDb.Run("SELECT kind FROM unit_pools WHERE name = ?" + std::string(FDb.ForUpdate()),
                        {Name});
            if (Pool.empty())
                throw TUnitValueRefused(NoPool(Name));
            // Matches by text; a list may repeat a line, so several rows can match, and they are
            // taken in seq order.
            const TRows Values = FDb.Run("SELECT seq, value, state, record_id, station, port FROM "
                                         "unit_values WHERE pool = ? AND value = ? ORDER BY seq",
                                         {Name, Value});
            if (Values.empty())
                throw TUnitValueRefused("the unit-data pool \"" + Name + "\" has no value " +
                                        Value + " handed out");
            for (const auto& Row : Values) {
                // Releases only the first reserved row; used and void rows are skipped.
                if (Row[2] != "reserved")
                    continue;
                const std::int64_t Seq = Number(Row[0]);
                FDb.Run("UPDATE unit_values SET state = 'released', time = ? WHERE pool = ? AND "
                        "seq = ?",
                        {Now(), Name, Seq});
                return TUnitValue{Name, Seq, Row[1].value_or("")};
            }
            // When no matching row is reserved, the error describes the lowest-seq match.
            const std::string State = Values[0][2].value_or("");
            std::string Why =
                "the unit data " + Value + " of the pool \"" + Name + "\" is " + State;
            if (State == "used")
                Why += " by the record " + Values[0][3].value_or("?") +
                       ": a panel that passed holds it";
            else if (State == "void")
                Why += ": its page was programmed and a panel may hold it, so it is never handed "
                       "out again";
            else
                Why += " already";
            throw TUnitValueRefused(Why + "; only a reserved value can be released");
        });
    }

    // A plain read; no row means the value was never handed out.
    std::optional<TValueState> ValueState(const std::string& Pool, std::int64_t Seq) override {
        const TRows Rows = FDb.Run("SELECT state, record_id FROM unit_values WHERE pool = ? AND "
                                   "seq = ?",
                                   {Pool, Seq});
        if (Rows.empty())
            return std::nullopt;
        return TValueState{Rows[0][0].value_or(""), Rows[0][1]};
    }

private:
    // Shared by Release and Void: the state changes only from reserved for RecordId, and Changed
    // says whether it did.
    bool FromReserved(const std::string& Pool, std::int64_t Seq, const std::string& RecordId,
                      const char* State) {
        std::int64_t Changed = 0;
        FDb.Run("UPDATE unit_values SET state = ?, time = ? WHERE pool = ? AND seq = ? AND state ="
                " 'reserved' AND record_id = ?",
                {std::string(State), Now(), Pool, Seq, RecordId}, &Changed);
        return Changed == 1;
    }

    // Expects the columns in the order kind, start, step, "end", list_sha256 used by every SELECT
    // here; unknown kind text reads as counter, and Values stay empty because a list's values are
    // not stored.
    TPoolDefinition FromRow(const std::string& Name, const std::vector<TCell>& Row) const {
        TPoolDefinition D;
        D.Name = Name;
        D.Kind = Row[0] == "list" ? TPoolKind::List : TPoolKind::Counter;
        D.Start = Number(Row[1]);
        D.Step = Number(Row[2]);
        D.End = OptionalNumber(Row[3]);
        D.ListSha256 = Row[4].value_or("");
        return D;
    }

    std::string NoPool(const std::string& Name) const {
        // Used by the calls that name a pool instead of defining it, which therefore never create
        // one.
        return FDb.Name() + " has no unit-data pool \"" + Name + "\"";
    }

    // Borrowed, not owned.
    TConnection& FDb;
};

} // namespace

// The returned object keeps a reference to Connection, so the connection must outlive it.
std::unique_ptr<TUnitPools> MakeUnitPools(TConnection& Connection) {
    return std::make_unique<TPools>(Connection);
}

} // namespace poolsql
