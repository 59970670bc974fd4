#pragma once

#include "store/RecordsDatabase.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The report of the line: downloads grouped by job, station, port, hour or day, with their
// yield, times and the ranked causes of failure. Computed here from the rows a database gives,
// so that SQLite and PostgreSQL report alike.

enum class TReportGrouping { Job, Station, Port, Hour, Day };

struct TReportGroup {
    std::string Key; // the job's name, station, port, "2026-05-04T09" (hour) or "2026-05-04" (day)
    bool NullKey = false; // rows without a job or port (or a readable start time): no key
    std::size_t Downloads = 0, Passed = 0, Failed = 0, Aborted = 0;
    std::optional<double> Yield;       // passed / (passed + failed); none when both are 0
    std::optional<double> MeanSeconds; // over the downloads that have a duration
    std::optional<double> P95Seconds;  // nearest rank
    std::optional<double> PerHour;     // passed panels per hour of the group's period
};

struct TReportCause {
    std::optional<int> ErrorCode;
    std::string ErrorText;
    std::size_t Count = 0;
};

struct TReport {
    std::vector<TReportGroup> Groups; // in key order
    std::vector<TReportCause> Causes; // most frequent first
};

struct TReportOptions {
    TReportGrouping By = TReportGrouping::Job;
    bool Utc = false; // hours and days in UTC, else in this PC's local time
    // The period asked for, when given (bounds of per_hour).
    std::optional<std::chrono::system_clock::time_point> Since, Until;
};

TReport MakeReport(const std::vector<TReportRow>& Rows, const TReportOptions& Options);

// A --since / --until value as a point in time: ISO 8601 ("2026-05-04", "2026-05-04T09:30",
// "2026-05-04T09:30:12Z", "…+02:00"; without an offset in local time, or UTC when Utc),
// "today" and "yesterday" (their midnight), "-8h", "-30m", "-2d" (before Now). Raises
// Exception with the reason for anything else.
std::chrono::system_clock::time_point ReportTime(const std::string& Value, bool Utc,
                                                 std::chrono::system_clock::time_point Now);

// The report as one JSON object: {"groups":[…],"causes":[…]}.
std::string ReportJson(const TReport& Report);
// The report as an aligned table for a terminal.
std::string ReportTable(const TReport& Report, TReportGrouping By);
