#pragma once

#include "cli/CommandLine.h"
#include "store/DatabaseTarget.h"
#include "store/RecordsDatabase.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>

// What the commands that read the records database (report, records) share: which database,
// and which records.

// --database URL.
void AddDatabaseOption(TCommandLine& Line);
// --since, --until, --utc, --job, --station, --port.
void AddSelectionOptions(TCommandLine& Line);

// The database to read: --database, else the settings file's [Records] Database= unless it
// is off (reading needs a database: the default one then), else the default SQLite file. A
// value that names no usable database is a TUsageError.
TDatabaseTarget ChosenDatabase(const TCommandLine& Line);

// A --since or --until value as a point in time; a TUsageError naming the value when it is none.
std::chrono::system_clock::time_point SelectionTime(const TCommandLine& Line,
                                                    const std::string& Option,
                                                    std::chrono::system_clock::time_point Now);

// The records the selection options name (times as record times, UTC).
TRecordQuery SelectionQuery(const TCommandLine& Line, std::chrono::system_clock::time_point Now);

// Connected to Target, its tables made or checked (Prepare). Raises TDatabaseError.
std::unique_ptr<TRecordsDatabase> PreparedDatabase(const TDatabaseTarget& Target);

// The one line that says why the database failed, naming it (its messages mostly do already).
std::string DatabaseErrorText(const TDatabaseTarget& Target, const std::exception& Error);

// "1 record", "3 records".
std::string Counted(std::size_t Count, const std::string& One, const std::string& Many);

// Text to standard output as it is.
void PrintOut(const std::string& Text);
