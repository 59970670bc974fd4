#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TRecordsDatabase;
class TRecordSpool;

// What this PC reserved from the pools of unit data and sent to panels: a table in the spool's
// SQLite file in the state folder, so that a station that crashed mid-download never leaves a
// value that two panels could get. A download notes its value before the download starts, notes
// that the value's page may be on the panel before that page is sent, and forgets it once the
// value is settled in the database (used, released or void). What a crash leaves is settled by
// Settle() at the next start or `records sync`: never by a time-out.
// Raises TDatabaseError (RecordsDatabase.h) when the file cannot be opened or written.

struct TLoggedReservation {
    std::string Database; // TDatabaseTarget::Name() of the pool's database
    std::string Pool;
    std::int64_t Seq = 0;
    std::string Value;
    std::string RecordId; // the record the download makes: the key
    std::string Station;
    std::optional<std::string> Port;
    std::optional<std::uint64_t> Unit;
    bool Programmed = false; // the value's page may be on the panel
    long Pid = 0;            // the process that noted it (set by Note)
};

// What Settle did with the reservations it found.
struct TSettleCounts {
    std::size_t Used = 0;     // a passed record of it is in the database or the spool
    std::size_t Void = 0;     // its page was programmed
    std::size_t Released = 0; // neither: no panel holds it
    std::size_t Settled = 0;  // the database had settled it already: left as it is
    std::size_t Running = 0;  // its process still runs (a download under way): left for later
    std::size_t Total() const { return Used + Void + Released + Settled; }
};

class TReservationLog {
public:
    // FileName: the spool's file (DefaultSpoolFile()).
    explicit TReservationLog(std::string FileName);
    ~TReservationLog();
    TReservationLog(const TReservationLog&) = delete;
    TReservationLog& operator=(const TReservationLog&) = delete;

    // On the disk before it returns; a second note of one record_id replaces the first.
    void Note(const TLoggedReservation& Reservation);
    // Before the page that holds the value is sent: from then on the panel may hold it.
    void MarkProgrammed(const std::string& RecordId);
    // Once the value is settled in the database.
    void Forget(const std::string& RecordId);
    // Every reservation still noted, oldest first.
    std::vector<TLoggedReservation> Entries();

    // Settles the reservations noted for Database (its Target().Name()) by processes that no
    // longer run: used when a passed record with its record_id is in Database or in Spool, void
    // when its page was programmed, released otherwise; a value the database no longer holds
    // reserved for that record is left as it is. Each is forgotten once settled. Raises the
    // database's or the log's TDatabaseError; what was not settled then stays noted.
    TSettleCounts Settle(TRecordsDatabase& Database, TRecordSpool& Spool);

private:
    struct TConnection;
    std::string FFileName;
    TConnection* FConnection = nullptr; // opened on first use
    TConnection& Open();
};
