#pragma once

#include "core/Exception.h"

#include <optional>
#include <string>

// Where the records of downloads go besides a --record file: a SQLite file (the default, one
// PC) or a PostgreSQL server (a plant), or nowhere.
enum class TDatabaseKind { Off, Sqlite, Postgres };

struct TDatabaseTarget {
    TDatabaseKind Kind = TDatabaseKind::Off;
    // The SQLite file's absolute name, or the PostgreSQL connection URI as given.
    std::string Location;
    // How messages name it: the file, or the URI (which never holds a password).
    const std::string& Name() const { return Location; }
    friend bool operator==(const TDatabaseTarget&, const TDatabaseTarget&) = default;
};

// A value that names no usable database: a malformed URI, a password in it, an unknown
// scheme. The command line's usage error (exit 2); the message says which and why.
class TDatabaseTargetError : public Exception {
public:
    using Exception::Exception;
};

// Reads a --database value, a job's Database= or the settings' [Records] Database=:
//   "off"                      no database (any case);
//   "sqlite:PATH"              a SQLite file, relative to the current folder;
//   "postgresql://…", "postgres://…" a libpq connection URI (TLS options pass through).
// Raises TDatabaseTargetError for anything else, for a URI that libpq cannot read, and for a
// URI that carries a password (user:password@, password=): passwords come from libpq's own
// means (~/.pgpass, PGPASSFILE, PGSERVICE), never from a URI that lands in files and logs.
TDatabaseTarget ParseDatabaseTarget(const std::string& Value);

// Target as ParseDatabaseTarget reads it back: "off", "sqlite:FILE" or the URI.
std::string DatabaseArgument(const TDatabaseTarget& Target);

// The default: the SQLite file "records.db" in the program's state folder.
TDatabaseTarget DefaultDatabase();
// The spool, where records wait while the database cannot take them: "spool.db" in the
// program's state folder.
std::string DefaultSpoolFile();

// Which database a download's records go to: --no-database turns it off; else the first
// given of --database, the job's Database=, the settings' [Records] Database=; else the
// default SQLite file. Each value is read with ParseDatabaseTarget.
struct TDatabaseChoice {
    bool NoDatabase = false;
    std::optional<std::string> CommandLine;
    std::optional<std::string> Job;
    std::optional<std::string> Settings;
};
TDatabaseTarget ChooseDatabase(const TDatabaseChoice& Choice);
