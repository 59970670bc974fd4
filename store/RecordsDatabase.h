#pragma once

#include "core/Exception.h"
#include "store/DatabaseTarget.h"
#include "store/RecordRow.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The records database: the downloads table and its schema_version, in SQLite or PostgreSQL.
// One object is one connection; it is used by one thread at a time.

// A database that could not do what was asked. Every message names the database (its file or
// URI, never a password) and gives the reason in one line.
class TDatabaseError : public Exception {
public:
    using Exception::Exception;
};
// The server does not answer: no route, a time-out, a host name that does not resolve, a
// server that is down. An outage: records wait in the spool until it answers.
class TDatabaseUnreachable : public TDatabaseError {
public:
    using TDatabaseError::TDatabaseError;
};
// The server answers but refuses: authentication, a missing database, a missing privilege, a
// SQLite file that cannot be opened or written. A configuration to mend.
class TDatabaseRefused : public TDatabaseError {
public:
    using TDatabaseError::TDatabaseError;
};

// Which records to read, all optional. Times are record times (UTC, "2026-05-04T09:30:12.345Z"
// or any prefix of one), compared with start_time: Since <= start_time < Until.
struct TRecordQuery {
    std::optional<std::string> Since;
    std::optional<std::string> Until;
    std::optional<std::string> Job;      // job_name
    std::optional<std::string> Station;  // station
    std::optional<std::string> Port;     // port
    std::optional<std::string> Host;     // host
    std::optional<std::string> UnitData; // unit_data
    std::optional<std::string> RecordId; // record_id
    bool NewestFirst = false;            // else oldest first (by start_time, then record_id)
    std::optional<std::size_t> Limit;    // at most this many
};

// The columns a report reads, for many rows at once.
struct TReportRow {
    std::optional<std::string> JobName;
    std::string Station;
    std::optional<std::string> Port;
    std::string StartTime;
    std::string EndTime;
    std::string Result; // "ok", "failed", "aborted"
    std::optional<int> ErrorCode;
    std::optional<std::string> ErrorText;
    std::optional<double> DurationSeconds;
};

class TUnitPools;

class TRecordsDatabase {
public:
    virtual ~TRecordsDatabase() = default;
    const TDatabaseTarget& Target() const { return FTarget; }

    // Makes the tables on first use, or brings them to this program's version through the
    // ordered migrations, under a lock so that two stations starting at once cannot race. A
    // database already at this version is only read (a station's user need not create tables).
    // Raises TDatabaseRefused when the tables are missing or old and this user may not make
    // them, and when the database is newer than this program.
    virtual void Prepare() = 0;

    // Stores Row in one transaction, committed before it returns. A row whose record_id is
    // stored already is left as it is (a record sent twice is stored once): false then.
    virtual bool Insert(const TRecordRow& Row) = 0;
    // Whether a record with Row's start_time, host, port and unit is stored (null equal to
    // null): how import knows a line without a record_id.
    virtual bool ContainsSame(const TRecordRow& Row) = 0;

    // Whole rows (export, the window's history).
    virtual std::vector<TRecordRow> Records(const TRecordQuery& Query) = 0;
    // The report's columns of the same rows, oldest first.
    virtual std::vector<TReportRow> ReportRows(const TRecordQuery& Query) = 0;

    // The pools of unit data on this connection (UnitPool.h); none in a database without them.
    virtual TUnitPools* Pools() { return nullptr; }

protected:
    explicit TRecordsDatabase(TDatabaseTarget Target) : FTarget(std::move(Target)) {}

private:
    TDatabaseTarget FTarget;
};

// Connects to Target (not Off). Raises TDatabaseUnreachable or TDatabaseRefused as above;
// TDatabaseRefused too for a kind this build has no support for. Does not Prepare().
std::unique_ptr<TRecordsDatabase> OpenRecordsDatabase(const TDatabaseTarget& Target);

// Whether this build can use Kind (the Windows build has neither).
bool DatabaseSupported(TDatabaseKind Kind);
