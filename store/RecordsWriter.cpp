#include "store/RecordsWriter.h"

#include "core/Uuid.h"
#include "store/RecordRow.h"
#include "store/RecordSpool.h"
#include "store/RecordsDatabase.h"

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
    std::lock_guard Guard(FLock);
    FWaiting = Waiting;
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
            if (Why.empty())
                throw TDatabaseError("the spool " + FSpoolFile + " cannot be read (" +
                                     Reason(Error, "the spool " + FSpoolFile) + ")");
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
    if (!Enabled())
        return;
    TRecordRow Row = RecordRow(Record, FStation);
    // The row's key: a record without one would be refused wherever it went.
    if (Row.RecordId().empty())
        Row.Fields["record_id"] = NewUuid();
    std::string Why;
    try {
        // A connection that failed is dropped with this scope, never used again.
        auto Connection = TakeConnection();
        SendSpool(*Connection);
        Connection->Insert(Row);
        GiveBack(std::move(Connection));
        std::lock_guard Guard(FLock);
        FOffline = false;
        return;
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
    } catch (const TDatabaseError& Error) {
        throw TDatabaseError("the record " + Row.RecordId() +
                             " was written neither to the records database " + FTarget.Name() +
                             " (" + Why + ") nor to the spool " + FSpoolFile + " (" +
                             Reason(Error, "the spool " + FSpoolFile) + ")");
    }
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
