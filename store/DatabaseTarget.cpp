/*
 * Turns a database value from the command line, a job or the settings into a TDatabaseTarget, and
 * turns a target back into such a value. ParseDatabaseTarget recognises "off" in any case, the
 * "sqlite:" prefix and the two PostgreSQL schemes, and raises TDatabaseTargetError for anything
 * else. ChooseDatabase walks the levels in order and hands the first value it takes to
 * ParseDatabaseTarget, falling back to DefaultDatabase. DatabaseArgument gives the text that
 * ParseDatabaseTarget reads back into the same kind and location.
 */
#include "store/DatabaseTarget.h"

#include "core/UserFolders.h"
#include "store/PostgresRecords.h"
#include "store/RecordsDatabase.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

// Matched case-sensitively, unlike "off": "SQLite:x" falls through to the unknown-value error.
const std::string SqlitePrefix = "sqlite:";
const char* const Accepted = "use off, sqlite:PATH or a postgresql:// connection URI";

// compare clamps the count to Text's end, so a Text shorter than Prefix simply gives false.
bool StartsWith(const std::string& Text, const std::string& Prefix) {
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

// Each char goes through unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string Lower(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return Text;
}

// How an unknown value is named in its error: only up to its first ':', since whatever comes
// after a scheme may hold a password.
std::string Shown(const std::string& Value) {
    const auto Colon = Value.find(':');
    return Colon == std::string::npos ? Value : Value.substr(0, Colon + 1) + "…";
}

} // namespace

TDatabaseTarget ParseDatabaseTarget(const std::string& Value) {
    if (Lower(Value) == "off")
        return TDatabaseTarget{};
    // Example: with /home/a as the current folder, "sqlite:data/../r.db" becomes "/home/a/r.db".
    // lexically_normal drops "." and ".." without touching the disk, and "sqlite:" alone is
    // refused.
    if (StartsWith(Value, SqlitePrefix)) {
        const std::string Path = Value.substr(SqlitePrefix.size());
        if (Path.empty())
            throw TDatabaseTargetError("database \"sqlite:\" names no file: use sqlite:PATH");
        std::error_code Error;
        const std::filesystem::path Absolute = std::filesystem::absolute(Path, Error);
        if (Error)
            throw TDatabaseTargetError("database \"" + Value + "\": " + Error.message());
        return TDatabaseTarget{TDatabaseKind::Sqlite, Absolute.lexically_normal().string()};
    }
    // The URI is kept exactly as given once CheckPostgresUri lets it through, and the scheme match
    // is case-sensitive.
    if (StartsWith(Value, "postgresql://") || StartsWith(Value, "postgres://")) {
        CheckPostgresUri(Value);
        return TDatabaseTarget{TDatabaseKind::Postgres, Value};
    }
    // Checked after the prefixes so an empty value gets its own message rather than the
    // unknown-value one.
    if (Value.empty())
        throw TDatabaseTargetError(std::string("database not named: ") + Accepted);
    throw TDatabaseTargetError("database \"" + Shown(Value) + "\" is not known: " + Accepted);
}

// When DatabaseSupported reports no SQLite, the default is no database rather than an error.
TDatabaseTarget DefaultDatabase() {
    if (!DatabaseSupported(TDatabaseKind::Sqlite))
        return TDatabaseTarget{};
    return TDatabaseTarget{TDatabaseKind::Sqlite, UserStateFolder() + "/records.db"};
}

std::string DefaultSpoolFile() {
    return UserStateFolder() + "/spool.db";
}

// NoDatabase wins even over --database. A command-line value is parsed even when empty, so an
// empty --database raises "database not named", whereas an empty job or settings value is skipped.
TDatabaseTarget ChooseDatabase(const TDatabaseChoice& Choice) {
    if (Choice.NoDatabase)
        return TDatabaseTarget{};
    if (Choice.CommandLine)
        return ParseDatabaseTarget(*Choice.CommandLine);
    // A job's or the settings' "Database=" left empty names nothing: the next level decides.
    for (const auto* Level : {&Choice.Job, &Choice.Settings})
        if (*Level && !(*Level)->empty())
            return ParseDatabaseTarget(**Level);
    return DefaultDatabase();
}

// Postgres breaks out to return the URI unchanged; the return after the switch also covers a Kind
// outside the enum.
std::string DatabaseArgument(const TDatabaseTarget& Target) {
    switch (Target.Kind) {
    case TDatabaseKind::Off:
        return "off";
    case TDatabaseKind::Sqlite:
        return "sqlite:" + Target.Location;
    case TDatabaseKind::Postgres:
        break;
    }
    return Target.Location;
}
