// Stands in for the PostgreSQL backend while it is not built into this branch, so that the SQLite
// tests link: no PostgreSQL database is used by them.
#include "store/PostgresRecords.h"

std::unique_ptr<TRecordsDatabase> OpenPostgresRecords(const TDatabaseTarget& Target) {
    throw TDatabaseRefused(Target.Name() + ": PostgreSQL is not built into these tests");
}

void CheckPostgresUri(const std::string&) {}
