// The Windows build has neither SQLite nor libpq: its records stay in JSON-lines files, and
// whatever asks for a database is told so.
#include "store/PostgresRecords.h"
#include "store/RecordSpool.h"
#include "store/RecordsDatabase.h"
#include "store/ReservationLog.h"

namespace {

std::string KindName(TDatabaseKind Kind) {
    return Kind == TDatabaseKind::Postgres ? "PostgreSQL" : "SQLite";
}

} // namespace

std::unique_ptr<TRecordsDatabase> OpenRecordsDatabase(const TDatabaseTarget& Target) {
    if (Target.Kind == TDatabaseKind::Off)
        throw TDatabaseRefused("no records database is chosen (the database is off)");
    throw TDatabaseRefused(Target.Name() + ": " + KindName(Target.Kind) +
                           " is not available in this build");
}

// Off is the only choice that needs nothing.
bool DatabaseSupported(TDatabaseKind Kind) {
    return Kind == TDatabaseKind::Off;
}

void CheckPostgresUri(const std::string&) {
    throw TDatabaseTargetError("PostgreSQL is not available in this build");
}

struct TRecordSpool::TConnection {};

namespace {

[[noreturn]] void NoSpool(const std::string& FileName) {
    throw TDatabaseError("the spool " + FileName + ": SQLite is not available in this build");
}

} // namespace

TRecordSpool::TRecordSpool(std::string FileName) : FFileName(std::move(FileName)) {}

TRecordSpool::~TRecordSpool() {
    delete FConnection;
}

void TRecordSpool::Add(const std::string&, const TRecordRow&) {
    NoSpool(FFileName);
}

std::size_t TRecordSpool::Count(const std::string&) {
    NoSpool(FFileName);
}

std::size_t TRecordSpool::SendTo(TRecordsDatabase&) {
    NoSpool(FFileName);
}

// Unit data needs a records database: without one the reservation log has nothing to settle,
// and noting a value (which no database could have handed out) is refused.
struct TReservationLog::TConnection {};

TReservationLog::TReservationLog(std::string FileName) : FFileName(std::move(FileName)) {}

TReservationLog::~TReservationLog() {
    delete FConnection;
}

void TReservationLog::Note(const TLoggedReservation&) {
    NoSpool(FFileName);
}

void TReservationLog::MarkProgrammed(const std::string&) {
    NoSpool(FFileName);
}

void TReservationLog::Forget(const std::string&) {
    NoSpool(FFileName);
}

std::vector<TLoggedReservation> TReservationLog::Entries() {
    return {};
}

TSettleCounts TReservationLog::Settle(TRecordsDatabase&, TRecordSpool&) {
    return {};
}
