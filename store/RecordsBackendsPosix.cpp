/*
 * Opens the SQLite or PostgreSQL records database a target names and refuses Off; every kind, Off
 * included, counts as supported here.
 */
#include "store/PostgresRecords.h"
#include "store/RecordsDatabase.h"
#include "store/SqliteRecords.h"

std::unique_ptr<TRecordsDatabase> OpenRecordsDatabase(const TDatabaseTarget& Target) {
    switch (Target.Kind) {
    case TDatabaseKind::Sqlite:
        return OpenSqliteRecords(Target);
    case TDatabaseKind::Postgres:
        return OpenPostgresRecords(Target);
    case TDatabaseKind::Off:
        break;
    }
    throw TDatabaseRefused("no records database is chosen (the database is off)");
}

bool DatabaseSupported(TDatabaseKind) {
    return true;
}
