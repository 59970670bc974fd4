#pragma once

#include "store/DatabaseTarget.h"
#include "store/DownloadRecord.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TRecordsDatabase;
class TRecordSpool;
class TReservationLog;
struct TPoolDefinition;
struct TReservation;
struct TSettleCounts;
struct TUnitValue;

// Writes each download's record to the records database, or to the spool while the database
// cannot take it, and sends the spool on once it can. One writer serves a whole run: the
// window, a command, every slot of a station or a gang (thread-safe: slots write at once, each
// on a connection of its own).
class TRecordsWriter {
public:
    // Target Off: a writer that writes nothing. Station: the host name, or the job's Station=.
    TRecordsWriter(TDatabaseTarget Target, std::string SpoolFile, std::string Station);
    ~TRecordsWriter();
    TRecordsWriter(const TRecordsWriter&) = delete;
    TRecordsWriter& operator=(const TRecordsWriter&) = delete;

    bool Enabled() const { return FTarget.Kind != TDatabaseKind::Off; }
    const TDatabaseTarget& Target() const { return FTarget; }
    const std::string& Station() const { return FStation; }

    // At start, before any port opens: tries the database once (connects and Prepare()s).
    // - it answers: empty;
    // - it does not answer (TDatabaseUnreachable): returns the warning to show once, and the
    //   records go to the spool until it does; raises TDatabaseError when the spool cannot be
    //   opened either (the command can neither write nor spool);
    // - it answers but refuses: raises TDatabaseRefused.
    std::optional<std::string> Open();

    // Stores Record with the writer's station, in one transaction committed before it returns:
    // first the records still waiting in the spool (in order), then this one; when the database
    // cannot take it, the record goes to the spool instead and the writer is offline. Raises
    // TDatabaseError only when neither the database nor the spool took the record.
    void Write(const TDownloadRecord& Record);

    // Sends the waiting records now (a station calls it every CatchUpInterval); does nothing
    // when none wait. Never raises: what cannot be sent keeps waiting.
    void CatchUp();
    static constexpr std::chrono::seconds CatchUpInterval{30};

    // Unit data (store/UnitPool.h), each call one transaction on a connection of the writer's.
    // The reservation log the values are noted in (DefaultSpoolFile()); set before the first
    // Reserve. The writer forgets a value there once the database has settled it.
    void SetReservationLog(TReservationLog* Log) { FReservations = Log; }
    // Reserves the next value of Definition's pool for R. Never spooled: raises
    // TDatabaseUnreachable while the database does not answer, TUnitDataExhausted when the
    // pool is used up, TDatabaseError otherwise.
    TUnitValue Reserve(const TPoolDefinition& Definition, const TReservation& R);
    // As Write, and the value Seq of Pool marked used by the record in the same transaction.
    // Stored: the database took both, and the value is forgotten in the reservation log.
    // Spooled: the record waits in the spool and the value stays reserved (and noted) until
    // the spool has been sent, when it is marked used. Conflict: the record is stored but the
    // value could not be marked used (voided, or another record's meanwhile): why.
    struct TUsedWrite {
        bool Stored = false;
        std::string Conflict;
    };
    TUsedWrite WriteUsed(const TDownloadRecord& Record, const std::string& Pool, std::int64_t Seq);
    // A value reserved for RecordId released (never programmed) or made void (its page may be
    // on a panel), and forgotten in the reservation log. False when the database could not
    // take it: the value stays noted, and a later start or `records sync` settles it.
    bool SettleValue(const std::string& Pool, std::int64_t Seq, const std::string& RecordId,
                     bool Void);
    // A kept backup's value reserved for its restore's record (TUnitPools::Reassign). Raises
    // TDatabaseUnreachable while the database does not answer, TDatabaseError otherwise.
    bool Reassign(const std::string& Pool, std::int64_t Seq, const std::vector<std::string>& From,
                  const TReservation& R);
    // A removed backup's value made void: the one of its records still holding it reserved.
    // False when none does. Raises as Reassign.
    bool VoidKept(const std::string& Pool, std::int64_t Seq,
                  const std::vector<std::string>& RecordIds);
    // At a run's start: what the log holds for this database from processes that no longer
    // run, settled (TReservationLog::Settle). Raises as Settle does.
    TSettleCounts SettleReservations();

    // How many records wait in the spool for this database (as of the last write or catch-up).
    std::size_t Waiting() const;
    // "DATABASE OFFLINE: N records waiting" while records wait or the last attempt failed;
    // empty otherwise.
    std::string OfflineText() const;

private:
    std::unique_ptr<TRecordsDatabase> TakeConnection();
    void GiveBack(std::unique_ptr<TRecordsDatabase> Connection);
    void SendSpool(TRecordsDatabase& Database);
    TRecordSpool& Spool();
    void ForgetReservation(const std::string& RecordId);
    // Write and WriteUsed: with Pool, the value Seq marked used with the record.
    TUsedWrite Store(const TDownloadRecord& Record, const std::string* Pool, std::int64_t Seq);
    // After the spool was sent: the values whose records were spooled, marked used.
    void MarkSpooledUsed(TRecordsDatabase& Database);

    const TDatabaseTarget FTarget;
    const std::string FSpoolFile;
    const std::string FStation;
    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TRecordsDatabase>> FIdle; // connections no slot uses now
    std::unique_ptr<TRecordSpool> FSpool;                 // opened when first needed
    std::size_t FWaiting = 0;
    bool FOffline = false;
    bool FPrepared = false;
    TReservationLog* FReservations = nullptr;
    // Values whose passed records wait in the spool: pool, seq, record_id.
    struct TSpooledValue {
        std::string Pool;
        std::int64_t Seq = 0;
        std::string RecordId;
    };
    std::vector<TSpooledValue> FSpooledValues; // guarded by FLock
};
