#pragma once

// A SQLite connection and its prepared statements, shared by the records database and the
// spool: opened with the settings that let several processes and threads share one file, and
// failures raised as the records database's errors, naming the file.

#include "store/RecordsDatabase.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace sqlitedb {

// How long a connection waits for another one's write lock before it gives up.
inline constexpr int BusyTimeoutMs = 10000;

// Failures that say the file itself is unusable (a configuration to mend), as opposed to a
// moment's trouble (busy, a full disk, an I/O error) after which a write may succeed again.
inline bool IsRefusal(int Code) {
    switch (Code & 0xFF) {
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return true;
    default:
        return false;
    }
}

// One line: SQLite's messages hold none, but a file name might.
inline std::string OneLine(std::string Text) {
    for (char& C : Text)
        if (C == '\n' || C == '\r')
            C = ' ';
    return Text;
}

[[noreturn]] inline void Raise(bool Refused, const std::string& Message) {
    if (Refused)
        throw TDatabaseRefused(OneLine(Message));
    throw TDatabaseError(OneLine(Message));
}

// Do(), for a file of this PC's own (the spool, the reservation log): its failure is always an
// error to report, never a refusal that would say the records database needs mending.
template <typename F> auto AsLocalFileError(F&& Do) {
    try {
        return Do();
    } catch (const TDatabaseRefused& Error) {
        throw TDatabaseError(Error.Message());
    }
}

class TStatement {
public:
    TStatement() = default;
    TStatement(sqlite3* Db, sqlite3_stmt* Statement, const std::string* Name)
        : FDb(Db), FStatement(Statement), FName(Name) {}
    ~TStatement() { sqlite3_finalize(FStatement); }
    TStatement(TStatement&& Other) noexcept { Swap(Other); }
    TStatement& operator=(TStatement&& Other) noexcept {
        Swap(Other);
        return *this;
    }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    explicit operator bool() const { return FStatement != nullptr; }

    // Ready for a new run: the last one's row and bound values gone.
    void Reset() {
        sqlite3_reset(FStatement);
        sqlite3_clear_bindings(FStatement);
    }
    void BindNull(int Index) { Check(sqlite3_bind_null(FStatement, Index)); }
    void Bind(int Index, std::int64_t Value) {
        Check(sqlite3_bind_int64(FStatement, Index, Value));
    }
    void Bind(int Index, double Value) { Check(sqlite3_bind_double(FStatement, Index, Value)); }
    void Bind(int Index, const std::string& Value) {
        Check(sqlite3_bind_text(FStatement, Index, Value.data(), static_cast<int>(Value.size()),
                                SQLITE_TRANSIENT));
    }
    // Runs to the next row: true with a row, false when done. Refused: how a failure that is not
    // a moment's trouble counts (a schema's making refuses; a write's failure is an error).
    bool Step(bool Refused = false) {
        const int Code = sqlite3_step(FStatement);
        if (Code == SQLITE_ROW)
            return true;
        if (Code == SQLITE_DONE)
            return false;
        const std::string Reason = sqlite3_errmsg(FDb);
        sqlite3_reset(FStatement);
        Raise(IsRefusal(Code) || (Refused && !Transient(Code)), *FName + ": " + Reason);
    }

    int Columns() const { return sqlite3_column_count(FStatement); }
    bool IsNull(int Column) const { return sqlite3_column_type(FStatement, Column) == SQLITE_NULL; }
    int Type(int Column) const { return sqlite3_column_type(FStatement, Column); }
    std::int64_t Integer(int Column) const { return sqlite3_column_int64(FStatement, Column); }
    double Real(int Column) const { return sqlite3_column_double(FStatement, Column); }
    std::string Text(int Column) const {
        const auto* Bytes = sqlite3_column_text(FStatement, Column);
        const int Size = sqlite3_column_bytes(FStatement, Column);
        return Bytes ? std::string(reinterpret_cast<const char*>(Bytes), Size) : std::string();
    }

    static bool Transient(int Code) {
        switch (Code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_NOMEM:
        case SQLITE_INTERRUPT:
        case SQLITE_PROTOCOL:
            return true;
        default:
            return false;
        }
    }

private:
    void Check(int Code) {
        if (Code != SQLITE_OK)
            Raise(false, *FName + ": " + sqlite3_errmsg(FDb));
    }
    void Swap(TStatement& Other) noexcept {
        std::swap(FDb, Other.FDb);
        std::swap(FStatement, Other.FStatement);
        std::swap(FName, Other.FName);
    }

    sqlite3* FDb = nullptr;
    sqlite3_stmt* FStatement = nullptr;
    const std::string* FName = nullptr;
};

// An open file. Name is how messages name it; the file's folder is made when missing.
class TConnection {
public:
    TConnection(const std::string& FileName, std::string Name) : FName(std::move(Name)) {
        namespace fs = std::filesystem;
        const fs::path Path(FileName);
        std::error_code Error;
        const fs::path Folder = Path.parent_path();
        if (!Folder.empty() && !fs::is_directory(Folder, Error)) {
            fs::create_directories(Folder, Error);
            if (Error)
                Raise(true, FName + ": cannot make the folder " + Folder.string() + ": " +
                                Error.message());
        }
        // SQLite would open a folder read-only and fail only at the first read.
        if (fs::is_directory(Path, Error))
            Raise(true, FName + ": unable to open database file: it is a folder");
        const int Code = sqlite3_open_v2(
            FileName.c_str(), &FDb,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (Code != SQLITE_OK) {
            const std::string Reason = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(Code);
            sqlite3_close(FDb);
            FDb = nullptr;
            Raise(true, FName + ": " + Reason);
        }
        sqlite3_extended_result_codes(FDb, 1);
        sqlite3_busy_timeout(FDb, BusyTimeoutMs);
        try {
            // The file is first read here: a file that is no database fails now.
            TurnToWal();
            // A committed record survives a power cut.
            Exec("PRAGMA synchronous=FULL", true);
            if (sqlite3_db_readonly(FDb, "main") == 1)
                Raise(true, FName + ": attempt to write a readonly database");
        } catch (...) {
            sqlite3_close(FDb);
            FDb = nullptr;
            throw;
        }
    }
    ~TConnection() { sqlite3_close(FDb); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    const std::string& Name() const { return FName; }

    TStatement Prepare(const std::string& Sql, bool Refused = false) {
        sqlite3_stmt* Statement = nullptr;
        const int Code = sqlite3_prepare_v2(FDb, Sql.c_str(), static_cast<int>(Sql.size() + 1),
                                            &Statement, nullptr);
        if (Code != SQLITE_OK)
            Raise(IsRefusal(Code) || (Refused && !TStatement::Transient(Code)),
                  FName + ": " + sqlite3_errmsg(FDb));
        return TStatement(FDb, Statement, &FName);
    }
    // Runs a statement of no values to its end.
    void Exec(const std::string& Sql, bool Refused = false) {
        TStatement Statement = Prepare(Sql, Refused);
        while (Statement.Step(Refused)) {
        }
    }
    // Rolls back an open transaction, if any; never raises.
    void Rollback() noexcept {
        if (!sqlite3_get_autocommit(FDb))
            sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Rows the last statement changed.
    int Changes() const { return sqlite3_changes(FDb); }

private:
    // Two programs that open a new file at once both turn it to WAL. The change takes the
    // file's write lock without waiting for the busy time-out, so a refusal while the other
    // holds it is tried again for as long as a write would wait; any other failure is raised.
    void TurnToWal() {
        const auto Until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs);
        int Code = SQLITE_OK;
        while (((Code = sqlite3_exec(FDb, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr)) &
                0xFF) == SQLITE_BUSY &&
               std::chrono::steady_clock::now() < Until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Raised as every statement's failure is.
        if (Code != SQLITE_OK)
            Exec("PRAGMA journal_mode=WAL", true);
    }

    sqlite3* FDb = nullptr;
    std::string FName;
};

} // namespace sqlitedb
