// The records database under a station's load: 8 slots writing at once through one writer,
// each record in a transaction of its own (aim: 99th percentile at most 20 ms), and the report
// over 100,000 records (aim: at most 1 s), on a SQLite file and on a throwaway PostgreSQL
// server. Prints the figures; exits 1 when an aim is missed.
#include "core/Uuid.h"
#include "store/RecordReport.h"
#include "store/RecordsDatabase.h"
#include "store/RecordsWriter.h"
#include "tests/support/PgCluster.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Eight slots of 250 writes give 2000 timings, so the 99th percentile in WriteLatency is the value
// at sorted index 1980.
constexpr int Slots = 8;
constexpr int WritesPerSlot = 250;
// Both fill queries make exactly this many rows, numbered i = 1 to 100000, and ReportTime stops
// the run if the report reads any other count.
constexpr int ReportRecords = 100000;

// Builds one record that differs by slot (port and device) and by Number (result, unit), with a
// fresh RecordId on each call, so no two writes share an id.
TDownloadRecord Sample(int Slot, int Number) {
    TDownloadRecord R;
    R.StartTime = "2026-05-04T09:30:12.345Z";
    R.EndTime = "2026-05-04T09:32:40.001Z";
    R.Host = "bench";
    R.Port = "COM" + std::to_string(Slot + 1);
    R.Device = "/dev/ttyUSB" + std::to_string(Slot);
    R.Speed = 57600;
    R.Program = TRecordFile{"/srv/fw/program.hex", std::string(64, 'a')};
    R.Languages = {TRecordFile{"/srv/fw/english.hex", std::string(64, 'b')}};
    R.Checksum = 0xBE34;
    R.SoftwareID = "A3-5C-19-77-0D-00-6B";
    R.AcceptedID = R.SoftwareID;
    R.BootVersion = "VER.1.00";
    // Numbers 0, 20, …, 240 fail, so 13 of each slot's 250 records carry error 6.
    R.Result = Number % 20 == 0 ? drFailed : drOk;
    if (R.Result == drFailed) {
        R.ErrorCode = 6;
        R.ErrorText = "Erase Failed";
    }
    R.DurationMs = 147656;
    R.PagesProgrammed = 1536;
    R.PagesVerified = 1536;
    // Unit runs 1 to 250 within a slot and repeats in every slot.
    R.Unit = static_cast<std::uint64_t>(Number + 1);
    R.JobName = "Line 3";
    R.RecordId = NewUuid();
    R.RunId = "bench-run";
    return R;
}

double Ms(TClock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

// Write latency of Slots threads at once; returns the 99th percentile in ms.
double WriteLatency(const char* Name, const TDatabaseTarget& Target, const std::string& Spool) {
    // One writer serves all eight threads. A warning from Open is printed, and the run goes on.
    TRecordsWriter Writer(Target, Spool, "bench");
    if (const auto Warning = Writer.Open())
        std::printf("%s: %s\n", Name, Warning->c_str());
    // Each thread pushes only into its own inner vector, sized before any thread starts, so the
    // timings need no lock.
    std::vector<std::vector<double>> Times(Slots);
    std::vector<std::thread> Threads;
    for (int Slot = 0; Slot < Slots; ++Slot)
        Threads.emplace_back([&, Slot] {
            for (int N = 0; N < WritesPerSlot; ++N) {
                const TDownloadRecord Record = Sample(Slot, N);
                // Only the Write call is timed; building the record is not.
                const auto Start = TClock::now();
                Writer.Write(Record);
                Times[Slot].push_back(Ms(TClock::now() - Start));
            }
        });
    for (std::thread& Thread : Threads)
        Thread.join();
    std::vector<double> All;
    for (const auto& Slot : Times)
        All.insert(All.end(), Slot.begin(), Slot.end());
    std::sort(All.begin(), All.end());
    // Picks the sorted value at Share × count, clamped to the last index; with 2000 timings, 0.5
    // gives index 1000 and 0.99 gives index 1980.
    const auto At = [&](double Share) {
        return All[std::min(All.size() - 1, static_cast<std::size_t>(Share * All.size()))];
    };
    std::printf("%s: %d slots x %d records, write latency median %.2f ms, p99 %.2f ms, "
                "worst %.2f ms%s\n",
                Name, Slots, WritesPerSlot, At(0.5), At(0.99), All.back(),
                Writer.Waiting() ? " (records spooled!)" : "");
    return At(0.99);
}

// The rows a report reads, made by the database itself: a day of downloads over 8 stations,
// 3 jobs and 8 ports, one in 20 failed and one in 50 stopped.
const char* const FillSelect =
    "'00000000-0000-4000-8000-' || substr('000000000000' || i, -12, 12), 'station-' || (i % 8), "
    "'COM' || (1 + i % 8), 'host-' || (i % 8), 'Job ' || (i % 3), "
    "CASE WHEN i % 20 = 0 THEN 'failed' WHEN i % 50 = 1 THEN 'aborted' ELSE 'ok' END, "
    "CASE WHEN i % 20 = 0 THEN 6 + i % 3 END, "
    "CASE WHEN i % 20 = 0 THEN 'Failure ' || (i % 3) END, 60 + (i % 100) / 10.0, 'standard', "
    "'[]'";
const char* const FillColumns = "record_id, station, port, host, job_name, result, error_code, "
                                "error_text, duration_seconds, mode, language_files";

double ReportTime(const char* Name, TRecordsDatabase& Database) {
    // Starts far above any real time, so the first run always replaces it.
    double Best = 1e9;
    std::size_t Groups = 0;
    for (int Run = 0; Run < 5; ++Run) {
        const auto Start = TClock::now();
        // The fetch and the grouping by station are both inside the timed span, and the best of
        // five runs is kept.
        const std::vector<TReportRow> Rows = Database.ReportRows(TRecordQuery{});
        TReportOptions Options;
        Options.By = TReportGrouping::Station;
        const TReport Report = MakeReport(Rows, Options);
        Best = std::min(Best, Ms(TClock::now() - Start));
        Groups = Report.Groups.size();
        // The row count is checked on every run; a mismatch exits with 1 at once.
        if (Rows.size() != static_cast<std::size_t>(ReportRecords)) {
            std::printf("%s: %zu rows, expected %d\n", Name, Rows.size(), ReportRecords);
            std::exit(1);
        }
    }
    std::printf("%s: report over %d records by station (%zu groups): %.0f ms (best of 5)\n", Name,
                ReportRecords, Groups, Best);
    return Best;
}

// The hour is i / 4200 (at most 23 for 100000 rows), the minute is (i / 70) % 60, and the second
// is i % 60; e.g. i = 4271 gives 01:01:11.
std::string Times() {
    // Start and end times a second apart from each other, over one day.
    return "'2026-05-04T' || substr('0' || (i / 4200), -2, 2) || ':' || "
           "substr('0' || ((i / 70) % 60), -2, 2) || ':' || substr('0' || (i % 60), -2, 2) || "
           "'.000Z'";
}

// Runs after Prepare has made the downloads table, and inserts every row in one statement from a
// recursive count of i.
void FillSqlite(const std::string& File) {
    sqlite3* Db = nullptr;
    sqlite3_open(File.c_str(), &Db);
    // substr('000000000000' || i, -12, 12) left-pads i with zeros to the 12 digits the record id
    // needs.
    const std::string Sql = "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s "
                            "WHERE i < " +
                            std::to_string(ReportRecords) + ") INSERT INTO downloads (" +
                            FillColumns + ", start_time, end_time) SELECT " + FillSelect + ", " +
                            Times() + ", " + Times() + " FROM s";
    char* Error = nullptr;
    if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
        std::printf("filling the SQLite file: %s\n", Error ? Error : "?");
        std::exit(1);
    }
    sqlite3_close(Db);
}

// Turns each substr(x, -n, n) into right(x, n); e.g. substr('0' || (i / 4200), -2, 2) becomes
// right('0' || (i / 4200), 2). Count is the text between ", -" and the next comma, and the closing
// parenthesis is kept. The loop repeats until no substr is left.
std::string PgFill() {
    std::string Select = FillSelect;
    std::string T = Times();
    // PostgreSQL's substr takes no negative start: right() does the same.
    for (std::string* Text : {&Select, &T}) {
        for (std::size_t At; (At = Text->find("substr(")) != std::string::npos;) {
            const std::size_t Comma = Text->find(", -", At);
            const std::size_t End = Text->find(')', Comma);
            const std::string Count = Text->substr(Comma + 3, Text->find(',', Comma + 3) - Comma - 3);
            *Text = Text->substr(0, At) + "right(" + Text->substr(At + 7, Comma - At - 7) + ", " +
                    Count + Text->substr(End);
        }
    }
    // generate_series takes the place of the recursive count used for SQLite.
    return "INSERT INTO downloads (" + std::string(FillColumns) +
           ", start_time, end_time) SELECT " + Select + ", " + T + ", " + T +
           " FROM generate_series(1, " + std::to_string(ReportRecords) + ") AS s(i)";
}

} // namespace

int main() {
    // mkdtemp fills in the X's of this buffer in place.
    char Template[] = "/tmp/px80-records-bench-XXXXXX";
    const char* Made = ::mkdtemp(Template);
    if (!Made)
        return 1;
    const std::string Folder = Made;
    // Every aim is folded in with &=, so one missed aim makes the exit code 1.
    bool Ok = true;

    {
        const TDatabaseTarget Sqlite{TDatabaseKind::Sqlite, Folder + "/records.db"};
        Ok &= WriteLatency("SQLite", Sqlite, Folder + "/spool.db") <= 20.0;
        const TDatabaseTarget Report{TDatabaseKind::Sqlite, Folder + "/report.db"};
        // Prepare comes before the fill, so the downloads table exists for the raw INSERT.
        auto Database = OpenRecordsDatabase(Report);
        Database->Prepare();
        FillSqlite(Report.Location);
        Ok &= ReportTime("SQLite", *Database) <= 1000.0;
    }

    {
        TPgCluster Cluster;
        // When no server can be started, the PostgreSQL part is skipped and Ok is left unchanged.
        if (!Cluster.Running()) {
            std::printf("PostgreSQL: skipped: %s\n", Cluster.SkipReason().c_str());
        } else {
            Cluster.CreateDatabase("latency");
            Cluster.CreateDatabase("report");
            const TDatabaseTarget Latency{TDatabaseKind::Postgres, Cluster.Uri("latency")};
            // The spool path is the same one the SQLite writer used.
            Ok &= WriteLatency("PostgreSQL", Latency, Folder + "/spool.db") <= 20.0;
            const TDatabaseTarget Report{TDatabaseKind::Postgres, Cluster.Uri("report")};
            auto Database = OpenRecordsDatabase(Report);
            Database->Prepare();
            Cluster.Exec(PgFill(), "report");
            // ANALYZE runs before timing, so the planner has statistics on the freshly filled
            // table.
            Cluster.Exec("ANALYZE downloads", "report");
            Ok &= ReportTime("PostgreSQL", *Database) <= 1000.0;
        }
    }

    // The error_code overload keeps a failed removal from throwing; the error is ignored.
    std::error_code Error;
    std::filesystem::remove_all(Folder, Error);
    return Ok ? 0 : 1;
}
