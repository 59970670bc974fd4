#include "store/RecordsWriter.h"

#include "core/Uuid.h"
#include "store/RecordRow.h"
#include "store/RecordSpool.h"
#include "store/RecordsDatabase.h"
#include "store/ReservationLog.h"
#include "store/UnitPool.h"

#include <filesystem>

namespace {

// An error's reason without the database's name in front, where it has it: the warnings name
// the database themselves.
std::string Reason(const std::exception& Error, const std::string& Name) {
    std::string Text = Error.what();
    const std::string Prefix = Name + ": ";
    if (Text.compare(0, Prefix.size(), Prefix) == 0)
        Text.erase(0, Prefix.size());
    return Text;
}

} // namespace

TRecordsWriter::TRecordsWriter(TDatabaseTarget Target, std::string SpoolFile, std::string Station)
    : FTarget(std::move(Target)), FSpoolFile(std::move(SpoolFile)), FStation(std::move(Station)) {}

TRecordsWriter::~TRecordsWriter() = default;

std::unique_ptr<TRecordsDatabase> TRecordsWriter::TakeConnection() {
    bool Prepared = false;
    {
        std::lock_guard Guard(FLock);
        if (!FIdle.empty()) {
            auto Connection = std::move(FIdle.back());
            FIdle.pop_back();
            return Connection;
        }
        Prepared = FPrepared;
    }
    // Connecting may take a network's time-out: never under the lock.
    auto Connection = OpenRecordsDatabase(FTarget);
    if (!Prepared) {
        Connection->Prepare();
        std::lock_guard Guard(FLock);
        FPrepared = true;
    }
    return Connection;
}

void TRecordsWriter::GiveBack(std::unique_ptr<TRecordsDatabase> Connection) {
    std::lock_guard Guard(FLock);
    FIdle.push_back(std::move(Connection));
}

void TRecordsWriter::SendSpool(TRecordsDatabase& Database) {
    TRecordSpool* Spool = nullptr;
    {
        std::lock_guard Guard(FLock);
        if (FWaiting == 0 || !FSpool)
            return;
        Spool = FSpool.get();
    }
    // The spool lets one sender at a time through, so the records go out in their order.
    try {
        Spool->SendTo(Database);
    } catch (const TDatabaseError&) {
        try {
            const std::size_t Waiting = Spool->Count(FTarget.Name());
            std::lock_guard Guard(FLock);
            FWaiting = Waiting;
        } catch (const TDatabaseError&) {
        }
        throw;
    }
    const std::size_t Waiting = Spool->Count(FTarget.Name());
    {
        std::lock_guard Guard(FLock);
        FWaiting = Waiting;
    }
    MarkSpooledUsed(Database);
}

void TRecordsWriter::MarkSpooledUsed(TRecordsDatabase& Database) {
    std::vector<TSpooledValue> Values;
    {
        std::lock_guard Guard(FLock);
        Values.swap(FSpooledValues);
    }
    std::size_t Done = 0;
    try {
        for (; Done < Values.size(); ++Done) {
            const TSpooledValue& V = Values[Done];
            UnitPools(Database).MarkUsed(V.Pool, V.Seq, V.RecordId);
            ForgetReservation(V.RecordId);
        }
    } catch (const TDatabaseError&) {
        // Tried again after the next sending; a later start settles them otherwise.
        std::lock_guard Guard(FLock);
        FSpooledValues.insert(FSpooledValues.begin(), Values.begin() + static_cast<long>(Done),
                              Values.end());
        throw;
    }
}

void TRecordsWriter::ForgetReservation(const std::string& RecordId) {
    if (!FReservations)
        return;
    try {
        FReservations->Forget(RecordId);
    } catch (const TDatabaseError&) {
        // Settled in the database: a later Settle finds it settled there and forgets it.
    }
}

TRecordSpool& TRecordsWriter::Spool() {
    std::lock_guard Guard(FLock);
    if (!FSpool)
        FSpool = std::make_unique<TRecordSpool>(FSpoolFile);
    return *FSpool;
}

std::optional<std::string> TRecordsWriter::Open() {
    if (!Enabled())
        return std::nullopt;
    std::string Why;
    try {
        GiveBack(TakeConnection());
    } catch (const TDatabaseRefused&) {
        throw;
    } catch (const TDatabaseError& Error) {
        Why = Reason(Error, FTarget.Name());
    }
    // Records an earlier run left waiting are counted, and the spool must open if the
    // database does not answer; a spool that was never made is not made for nothing.
    std::error_code Ignored;
    const bool Needed = !Why.empty() || std::filesystem::exists(FSpoolFile, Ignored);
    if (Needed) {
        try {
            TRecordSpool* Spool = nullptr;
            {
                std::lock_guard Guard(FLock);
                if (!FSpool)
                    FSpool = std::make_unique<TRecordSpool>(FSpoolFile);
                Spool = FSpool.get();
            }
            const std::size_t Waiting = Spool->Count(FTarget.Name());
            std::lock_guard Guard(FLock);
            FWaiting = Waiting;
        } catch (const TDatabaseError& Error) {
            // The database takes the records: a spool that cannot be read now is tried again
            // when a record must wait.
            if (Why.empty())
                return std::nullopt;
            throw TDatabaseError("the records database " + FTarget.Name() + " does not answer (" +
                                 Why + ") and the spool " + FSpoolFile + " cannot be opened (" +
                                 Reason(Error, "the spool " + FSpoolFile) +
                                 "): records can neither be written nor spooled");
        }
    }
    if (Why.empty())
        return std::nullopt;
    {
        std::lock_guard Guard(FLock);
        FOffline = true;
    }
    return "the records database " + FTarget.Name() + " does not answer (" + Why +
           "): records wait in " + FSpoolFile + " until it does";
}

void TRecordsWriter::Write(const TDownloadRecord& Record) {
    Store(Record, nullptr, 0);
}

TRecordsWriter::TUsedWrite TRecordsWriter::WriteUsed(const TDownloadRecord& Record,
                                                     const std::string& Pool, std::int64_t Seq) {
    return Store(Record, &Pool, Seq);
}

TRecordsWriter::TUsedWrite TRecordsWriter::Store(const TDownloadRecord& Record,
                                                 const std::string* Pool, std::int64_t Seq) {
    TUsedWrite Outcome;
    if (!Enabled())
        return Outcome;
    TRecordRow Row = RecordRow(Record, FStation);
    // The row's key: a record without one would be refused wherever it went.
    if (Row.RecordId().empty())
        Row.Fields["record_id"] = NewUuid();
    std::string Why;
    try {
        // A connection that failed is dropped with this scope, never used again.
        auto Connection = TakeConnection();
        bool Sent = true;
        try {
            SendSpool(*Connection);
        } catch (const TDatabaseError&) {
            // The database or the spool failed: this record is not held back by the spool's
            // trouble, and the waiting ones go at the next record.
            Sent = false;
        }
        if (Pool) {
            // The record and its value's state in one transaction: a passed panel's value
            // can never stay reserved, nor be used without its record.
            Outcome.Conflict = UnitPools(*Connection).InsertUsed(Row, *Pool, Seq).Conflict;
            ForgetReservation(Row.RecordId());
        } else {
            Connection->Insert(Row);
        }
        Outcome.Stored = true;
        if (Sent)
            GiveBack(std::move(Connection));
        std::lock_guard Guard(FLock);
        FOffline = false;
        return Outcome;
    } catch (const TDatabaseError& Error) {
        Why = Reason(Error, FTarget.Name());
    }
    try {
        TRecordSpool* Spool = nullptr;
        {
            std::lock_guard Guard(FLock);
            FOffline = true;
            if (!FSpool)
                FSpool = std::make_unique<TRecordSpool>(FSpoolFile);
            Spool = FSpool.get();
        }
        Spool->Add(FTarget.Name(), Row);
        const std::size_t Waiting = Spool->Count(FTarget.Name());
        std::lock_guard Guard(FLock);
        FWaiting = Waiting;
        if (Pool)
            FSpooledValues.push_back({*Pool, Seq, Row.RecordId()});
    } catch (const TDatabaseError& Error) {
        throw TDatabaseError("the record " + Row.RecordId() +
                             " was written neither to the records database " + FTarget.Name() +
                             " (" + Why + ") nor to the spool " + FSpoolFile + " (" +
                             Reason(Error, "the spool " + FSpoolFile) + ")");
    }
    return Outcome;
}

TUnitValue TRecordsWriter::Reserve(const TPoolDefinition& Definition, const TReservation& R) {
    if (!Enabled())
        throw TDatabaseRefused("no records database: no unit data can be drawn");
    // A connection that failed is dropped with this scope, never used again.
    auto Connection = TakeConnection();
    TUnitValue Value;
    try {
        Value = UnitPools(*Connection).Reserve(Definition, R);
    } catch (const TUnitDataExhausted&) {
        GiveBack(std::move(Connection));
        throw;
    }
    GiveBack(std::move(Connection));
    return Value;
}

bool TRecordsWriter::Reassign(const std::string& Pool, std::int64_t Seq,
                              const std::vector<std::string>& From, const TReservation& R) {
    if (!Enabled())
        throw TDatabaseRefused("no records database: no unit data can be drawn");
    auto Connection = TakeConnection();
    const bool Done = UnitPools(*Connection).Reassign(Pool, Seq, From, R);
    GiveBack(std::move(Connection));
    return Done;
}

bool TRecordsWriter::VoidKept(const std::string& Pool, std::int64_t Seq,
                              const std::vector<std::string>& RecordIds) {
    if (!Enabled())
        throw TDatabaseRefused("no records database: no unit data can be voided");
    auto Connection = TakeConnection();
    bool Done = false;
    for (const std::string& Id : RecordIds)
        Done = Done || UnitPools(*Connection).Void(Pool, Seq, Id);
    GiveBack(std::move(Connection));
    return Done;
}

bool TRecordsWriter::SettleValue(const std::string& Pool, std::int64_t Seq,
                                 const std::string& RecordId, bool Void) {
    if (!Enabled())
        return false;
    try {
        auto Connection = TakeConnection();
        TUnitPools& Pools = UnitPools(*Connection);
        if (Void)
            Pools.Void(Pool, Seq, RecordId);
        else
            Pools.Release(Pool, Seq, RecordId);
        GiveBack(std::move(Connection));
    } catch (const TDatabaseError&) {
        return false;
    }
    ForgetReservation(RecordId);
    return true;
}

TSettleCounts TRecordsWriter::SettleReservations() {
    if (!Enabled() || !FReservations)
        return {};
    auto Connection = TakeConnection();
    const TSettleCounts Counts = FReservations->Settle(*Connection, Spool());
    GiveBack(std::move(Connection));
    return Counts;
}

void TRecordsWriter::CatchUp() {
    if (!Enabled())
        return;
    {
        std::lock_guard Guard(FLock);
        if (!FOffline && FWaiting == 0)
            return;
    }
    try {
        auto Connection = TakeConnection();
        SendSpool(*Connection);
        GiveBack(std::move(Connection));
        std::lock_guard Guard(FLock);
        FOffline = false;
    } catch (...) {
        // What could not be sent waits for the next record or the next catch-up.
        std::lock_guard Guard(FLock);
        FOffline = true;
    }
}

std::size_t TRecordsWriter::Waiting() const {
    std::lock_guard Guard(FLock);
    return FWaiting;
}

std::string TRecordsWriter::OfflineText() const {
    std::lock_guard Guard(FLock);
    if (!FOffline && FWaiting == 0)
        return std::string();
    return "DATABASE OFFLINE: " + std::to_string(FWaiting) + " records waiting";
}
