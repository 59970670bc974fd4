// The PostgreSQL tests link the database target and the PostgreSQL records without the SQLite
// parts: this build supports both kinds.
#include "store/RecordsDatabase.h"

bool DatabaseSupported(TDatabaseKind Kind) {
    return Kind != TDatabaseKind::Off;
}
