#pragma once

#include "store/RecordsDatabase.h"

#include <memory>

// The records database in a SQLite file (libsqlite3).
std::unique_ptr<TRecordsDatabase> OpenSqliteRecords(const TDatabaseTarget& Target);
