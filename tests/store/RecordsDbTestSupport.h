#pragma once

// Records for the records database's tests, and a look into a SQLite file past the program's
// own code, as a person with the sqlite3 shell would look.

#include "tests/core/TempFolder.h"

#include "store/DownloadRecord.h"
#include "store/RecordsDatabase.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace recordsdb {

// A record with every field set, the texts not all ASCII.
inline TDownloadRecord FullRecord(const std::string& Id = "0b6f7c8e-2f55-4d21-9a7e-3c1d5e6f7a80") {
    TDownloadRecord R;
    R.StartTime = "2026-05-04T09:30:12.345Z";
    R.EndTime = "2026-05-04T09:32:40.001Z";
    R.Host = "line3-pc";
    R.Port = "COM3";
    R.Device = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0";
    R.Speed = 57600;
    R.Program = TRecordFile{"/srv/fw/prögram.hex", std::string(64, 'a')};
    R.Languages = {{"/srv/fw/english.hex", std::string(64, 'b')}, {"/srv/fw/français.hex", {}}};
    R.Checksum = 0x0E34;
    R.SoftwareID = "A3-5C-19-77-0D-00-6B";
    R.AcceptedID = "FF-FF-FF-FF-FF-FF-FF";
    R.BootVersion = "VER.1.00";
    R.Result = drFailed;
    R.ErrorCode = 6;
    R.ErrorText = "Erase Failed \"block 3\"\ttab";
    R.DurationMs = 147656;
    R.PagesProgrammed = 12;
    R.PagesVerified = 1536;
    R.Unit = 7;
    R.Mode = "fast";
    R.JobName = "Line 3";
    R.JobSha256 = std::string(64, 'c');
    R.AfterLinesError = "Unable to set DTR of /dev/ttyUSB0 (Input/output error)";
    R.RestoredFrom = "/var/backups/x.json";
    R.RecordId = Id;
    R.RunId = "7d1e2f30-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
    R.UnitData = "00A1B2C3D4E5";
    return R;
}

// A short record: a successful download of a job on a port at a time.
inline TDownloadRecord Record(const std::string& Id, const std::string& Start,
                              std::optional<std::string> Port = "COM1",
                              std::optional<std::string> Job = std::nullopt,
                              const std::string& Host = "pc1") {
    TDownloadRecord R;
    R.StartTime = Start;
    R.EndTime = Start;
    R.Host = Host;
    R.Port = std::move(Port);
    R.JobName = std::move(Job);
    R.Result = drOk;
    R.DurationMs = 1500;
    R.RecordId = Id;
    return R;
}

inline TDatabaseTarget SqliteTarget(const std::string& File) {
    return TDatabaseTarget{TDatabaseKind::Sqlite, File};
}

// The file opened apart from the program, for statements the program never runs.
class TRawSqlite {
public:
    explicit TRawSqlite(const std::string& File) {
        if (sqlite3_open(File.c_str(), &FDb) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << File;
        sqlite3_busy_timeout(FDb, 10000);
    }
    ~TRawSqlite() { sqlite3_close(FDb); }
    TRawSqlite(const TRawSqlite&) = delete;
    TRawSqlite& operator=(const TRawSqlite&) = delete;

    // Runs Sql; returns SQLite's result code.
    int Exec(const std::string& Sql) {
        char* Error = nullptr;
        const int Code = sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &Error);
        sqlite3_free(Error);
        return Code;
    }
    // The first column of every row, as text ("" for null).
    std::vector<std::string> Column(const std::string& Sql) {
        std::vector<std::string> Values;
        sqlite3_stmt* Statement = nullptr;
        if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &Statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(FDb) << " in " << Sql;
            return Values;
        }
        while (sqlite3_step(Statement) == SQLITE_ROW) {
            const auto* Text = sqlite3_column_text(Statement, 0);
            Values.emplace_back(Text ? reinterpret_cast<const char*>(Text) : "");
        }
        sqlite3_finalize(Statement);
        return Values;
    }

private:
    sqlite3* FDb = nullptr;
};

} // namespace recordsdb
