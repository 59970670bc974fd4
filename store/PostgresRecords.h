#pragma once

#include "store/RecordsDatabase.h"

#include <memory>
#include <string>

// The records database on a PostgreSQL server (libpq).
std::unique_ptr<TRecordsDatabase> OpenPostgresRecords(const TDatabaseTarget& Target);

// Raises TDatabaseTargetError when Uri is not a connection URI that libpq can read, or carries
// a password.
void CheckPostgresUri(const std::string& Uri);
