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

    // How many records wait in the spool for this database (as of the last write or catch-up).
    std::size_t Waiting() const;
    // "DATABASE OFFLINE: N records waiting" while records wait or the last attempt failed;
    // empty otherwise.
    std::string OfflineText() const;

private:
    std::unique_ptr<TRecordsDatabase> TakeConnection();
    void GiveBack(std::unique_ptr<TRecordsDatabase> Connection);
    void SendSpool(TRecordsDatabase& Database);

    const TDatabaseTarget FTarget;
    const std::string FSpoolFile;
    const std::string FStation;
    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TRecordsDatabase>> FIdle; // connections no slot uses now
    std::unique_ptr<TRecordSpool> FSpool;                 // opened when first needed
    std::size_t FWaiting = 0;
    bool FOffline = false;
    bool FPrepared = false;
};
