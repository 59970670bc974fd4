// The report's figures against rows made by hand, with answers worked out beforehand; the
// times its options take; its JSON and table.
#include "store/RecordReport.h"

#include "core/TimeText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// Rows are written with designated initializers that name only what a case sets.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using namespace std::chrono;
using TTime = system_clock::time_point;

// A record time ("2026-05-04T09:30:00Z" or the like) as a point.
TTime At(const std::string& Utc) {
    // Parsed as UTC, so the zone that TTimeZone sets in some tests never moves these points. The
    // zero "now" only matters for relative forms such as "today" or "-8h", and callers of At pass
    // only absolute times.
    return ReportTime(Utc, true, TTime{});
}

std::string Text(TTime Time) {
    // Gives the millisecond form the rows carry, such as "2026-05-04T08:00:12.346Z", which is also
    // the form the ReportTime cases expect.
    return UtcTimeText(Time);
}

// A hand-made row whose defaults (job A, passed, start 08:00 UTC on 4 May, station st1, port COM1)
// hold unless a case names the field. Duration, code and error start out empty.
struct TRow {
    std::optional<std::string> Job = "A";
    std::string Result = "ok";
    // Empty means the row has no time: it is left out of the mean and p95, and its end equals its
    // start.
    std::optional<double> Duration;
    std::string Start = "2026-05-04T08:00:00.000Z";
    std::string End; // empty: Start plus the duration
    std::optional<int> Code;
    std::optional<std::string> Error;
    std::string Station = "st1";
    std::optional<std::string> Port = "COM1";
};

// Copies each field across. The end is the only value worked out here.
TReportRow Row(const TRow& Given) {
    TReportRow Row;
    Row.JobName = Given.Job;
    Row.Station = Given.Station;
    Row.Port = Given.Port;
    Row.StartTime = Given.Start;
    // duration_cast to milliseconds truncates. A start of 08:00:00.000 with 12.3456 s gives an end
    // of 08:00:12.345, so a case that needs 12.346 writes End itself.
    Row.EndTime = Given.End.empty()
                      ? Text(At(Given.Start) + duration_cast<milliseconds>(
                                                   duration<double>(Given.Duration.value_or(0))))
                      : Given.End;
    Row.Result = Given.Result;
    Row.ErrorCode = Given.Code;
    Row.ErrorText = Given.Error;
    Row.DurationSeconds = Given.Duration;
    return Row;
}

// Keeps the given order, so tests can hand rows out of order and still check that the report
// orders its groups itself.
std::vector<TReportRow> Rows(const std::vector<TRow>& Given) {
    std::vector<TReportRow> Result;
    for (const TRow& One : Given)
        Result.push_back(Row(One));
    return Result;
}

// Since and Until are left as TReportOptions makes them. Tests that need a period set them
// afterwards.
TReportOptions By(TReportGrouping Grouping, bool Utc = true) {
    TReportOptions Options;
    Options.By = Grouping;
    Options.Utc = Utc;
    return Options;
}

// The process's time zone for one test: a POSIX rule, so no zone files are needed.
class TTimeZone {
public:
    // The old value is copied into a string before setenv, because the pointer getenv returns may
    // be overwritten by the next setenv. tzset makes the C library's local-time conversions take
    // the new rule at once.
    explicit TTimeZone(const char* Rule) {
        if (const char* Old = std::getenv("TZ"))
            FOld = Old;
        ::setenv("TZ", Rule, 1);
        ::tzset();
    }
    // Puts back the zone the process had, or removes TZ if there was none. tzset then makes later
    // tests convert with that zone again.
    ~TTimeZone() {
        if (FOld)
            ::setenv("TZ", FOld->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Copying is deleted because each copy would restore TZ on its own destruction, and the second
    // restore could undo the first.
    TTimeZone(const TTimeZone&) = delete;
    TTimeZone& operator=(const TTimeZone&) = delete;

private:
    // Empty when TZ was unset, so the destructor unsets it rather than setting it to an empty
    // rule.
    std::optional<std::string> FOld;
};
// Central Europe: UTC+1 in winter, +2 from the last Sunday of March.
const char* const CentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

} // namespace

// Group A holds five downloads: three passed, one failed and one aborted. Yield counts only passed
// and failed, while the times count every row that has a duration, the aborted 40 s included.
TEST(RecordReport, CountsYieldAndTimesOfEachGroup) {
    const TReport Report = MakeReport(
        Rows({
            {.Job = "A", .Result = "ok", .Duration = 10},
            {.Job = "A", .Result = "ok", .Duration = 20},
            {.Job = "A", .Result = "failed", .Duration = 30, .Code = 5, .Error = "Erase error"},
            // Aborted: a download, but in neither side of the yield; its time counts.
            {.Job = "A", .Result = "aborted", .Duration = 40},
            {.Job = "A", .Result = "ok"}, // no duration: not in the times
            {.Job = std::nullopt, .Result = "ok", .Duration = 5},
            {.Job = "B", .Result = "aborted"},
        }),
        By(TReportGrouping::Job));
    // A and B come first and the row without a job comes last, even though that row was given
    // before B's.
    ASSERT_EQ(Report.Groups.size(), 3u);
    const TReportGroup& A = Report.Groups[0];
    EXPECT_EQ(A.Key, "A");
    EXPECT_FALSE(A.NullKey);
    EXPECT_EQ(A.Downloads, 5u);
    EXPECT_EQ(A.Passed, 3u);
    EXPECT_EQ(A.Failed, 1u);
    EXPECT_EQ(A.Aborted, 1u);
    // Yield is 3 / (3 + 1) = 0.75.
    ASSERT_TRUE(A.Yield);
    EXPECT_DOUBLE_EQ(*A.Yield, 0.75);
    // (10 + 20 + 30 + 40) / 4 = 25. The passed row with no duration adds nothing to the sum or the
    // count.
    ASSERT_TRUE(A.MeanSeconds);
    EXPECT_DOUBLE_EQ(*A.MeanSeconds, 25.0);
    // Nearest rank over four times: ceil(0.95 × 4) = 4, so the 4th smallest, 40.
    ASSERT_TRUE(A.P95Seconds);
    EXPECT_DOUBLE_EQ(*A.P95Seconds, 40.0);

    const TReportGroup& B = Report.Groups[1];
    EXPECT_EQ(B.Key, "B");
    EXPECT_EQ(B.Downloads, 1u);
    EXPECT_EQ(B.Aborted, 1u);
    // B has one aborted row, so passed plus failed is zero. The yield is left empty rather than
    // divided by zero, and with no durations there are no times either.
    EXPECT_FALSE(B.Yield) << "no passed or failed panel: no yield";
    EXPECT_FALSE(B.MeanSeconds);
    EXPECT_FALSE(B.P95Seconds);

    // Rows without a job come last, without a key.
    const TReportGroup& None = Report.Groups[2];
    // The null group's single passed row gives a yield of 1 / 1.
    EXPECT_TRUE(None.NullKey);
    EXPECT_EQ(None.Downloads, 1u);
    ASSERT_TRUE(None.Yield);
    EXPECT_DOUBLE_EQ(*None.Yield, 1.0);
}

// With durations 1..n the mean is (n + 1) / 2 and the p95 is the ceil(0.95 n)-th smallest. For n =
// 21, ceil(19.95) = 20; for n = 101, ceil(95.95) = 96; for n = 1, ceil(0.95) = 1.
TEST(RecordReport, MeanAndNearestRankPercentile) {
    struct TCase {
        int Count;
        double Mean, P95;
    };
    // Durations 1..n: the 95th percentile is the ceil(0.95 n)-th smallest.
    for (const TCase Case : {TCase{1, 1, 1}, TCase{20, 10.5, 19}, TCase{21, 11, 20},
                             TCase{100, 50.5, 95}, TCase{101, 51, 96}}) {
        SCOPED_TRACE(Case.Count);
        // (i × 13) % n + 1 for n = 20 gives 1, 14, 7, 20, 13, …. No count used here is a multiple
        // of 13, so each of 1..n appears exactly once.
        std::vector<TRow> Given;
        // Out of order, as rows come in start order, not by duration.
        for (int i = 0; i < Case.Count; ++i)
            Given.push_back({.Duration = double((i * 13) % Case.Count + 1)});
        const TReport Report = MakeReport(Rows(Given), By(TReportGrouping::Job));
        ASSERT_EQ(Report.Groups.size(), 1u);
        // value_or(-1) turns a missing figure into a failed comparison instead of an exception
        // from dereferencing.
        EXPECT_DOUBLE_EQ(Report.Groups[0].MeanSeconds.value_or(-1), Case.Mean);
        EXPECT_DOUBLE_EQ(Report.Groups[0].P95Seconds.value_or(-1), Case.P95);
    }
}

// Only the four passed rows count toward per hour; the failed one does not. The rows are all
// counted whatever period is asked for, and the period only sets the divisor.
TEST(RecordReport, PanelsPerHourOverThePeriod) {
    // Four passed and one failed between 08:00 and 10:00.
    const std::vector<TReportRow> Given = Rows({
        {.Result = "ok", .Duration = 60, .Start = "2026-05-04T08:00:00.000Z"},
        {.Result = "ok", .Duration = 60, .Start = "2026-05-04T08:30:00.000Z"},
        {.Result = "failed", .Duration = 60, .Start = "2026-05-04T09:00:00.000Z"},
        {.Result = "ok", .Duration = 60, .Start = "2026-05-04T09:00:00.000Z"},
        {.Result = "ok", .Duration = 60, .Start = "2026-05-04T09:59:00.000Z"},
    });
    struct TCase {
        const char* Name;
        std::optional<TTime> Since, Until;
        std::optional<double> PerHour;
    };
    // Now is read once, and the "now" cases are built from it. The report reads the clock again a
    // moment later, and the 1e-4 tolerance leaves room for that gap.
    const TTime Now = system_clock::now();
    const TCase Cases[] = {
        // From the first start to the last end: two hours.
        {"rows' period", std::nullopt, std::nullopt, 2.0},
        // The period asked for: four hours.
        {"since and until", At("2026-05-04T07:00Z"), At("2026-05-04T11:00Z"), 1.0},
        // Until only: from the first start.
        {"until", std::nullopt, At("2026-05-04T12:00Z"), 1.0},
        // Until in the future counts up to now.
        {"until after now", Now - hours{2}, Now + hours{10}, 2.0},
        // Since only: up to now.
        {"since", Now - hours{8}, std::nullopt, 0.5},
        {"empty period", At("2026-05-04T09:00Z"), At("2026-05-04T09:00Z"), std::nullopt},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TReportOptions Options = By(TReportGrouping::Job);
        Options.Since = Case.Since;
        Options.Until = Case.Until;
        const TReport Report = MakeReport(Given, Options);
        ASSERT_EQ(Report.Groups.size(), 1u);
        const std::optional<double> PerHour = Report.Groups[0].PerHour;
        // Presence must match first, since the empty period expects no figure at all.
        ASSERT_EQ(PerHour.has_value(), Case.PerHour.has_value());
        if (PerHour) {
            EXPECT_NEAR(*PerHour, *Case.PerHour, 1e-4);
        }
    }

    // One download of no length: no period.
    const TReport Single = MakeReport(Rows({{.Duration = 0}}), By(TReportGrouping::Job));
    // A single row of zero duration starts and ends at the same instant. The zero-length period
    // yields no rate. at(0) raises rather than reading past an empty list.
    EXPECT_FALSE(Single.Groups.at(0).PerHour);
}

// The rows run 23:50–24:00 (passed), 00:10–00:20 (failed and passed) and 00:40–00:50 (passed), all
// UTC.
TEST(RecordReport, HoursAndDaysAcrossMidnight) {
    // Out of start order, to see the groups ordered by time all the same.
    const std::vector<TReportRow> Given = Rows({
        {.Result = "ok", .Duration = 600, .Start = "2026-05-05T00:40:00.000Z"},
        {.Result = "ok", .Duration = 600, .Start = "2026-05-04T23:50:00.000Z"},
        {.Result = "failed", .Duration = 600, .Start = "2026-05-05T00:10:00.000Z"},
        {.Result = "ok", .Duration = 600, .Start = "2026-05-05T00:10:00.000Z"},
    });
    // One expected group: its key, its download count and its passed-per-hour.
    struct TGroupCase {
        std::string Key;
        std::size_t Downloads;
        std::optional<double> PerHour;
    };
    struct TCase {
        const char* Name;
        TReportGrouping Grouping;
        bool Utc;
        std::optional<TTime> Since, Until;
        std::vector<TGroupCase> Groups;
    };
    // In the hour period case, 23:30–24:00 is half an hour with 1 passed, giving 2, and
    // 00:00–00:30 is half an hour with 2 passed, giving 4. UTC days split the same way the hours
    // do. In local summer time the rows span 01:50–02:50 on 5 May, so the single local day has 3
    // passed in one hour.
    const TCase Cases[] = {
        // The rows' own period inside each hour: 23:50-24:00 is 1 in 1/6 h; 00:10-00:50 2 in
        // 2/3 h.
        {"hour UTC",
         TReportGrouping::Hour,
         true,
         std::nullopt,
         std::nullopt,
         {{"2026-05-04T23", 1, 6.0}, {"2026-05-05T00", 3, 3.0}}},
        // The period asked for, clipped to each hour: 23:30-24:00 and 00:00-00:30.
        {"hour UTC, period",
         TReportGrouping::Hour,
         true,
         At("2026-05-04T23:30Z"),
         At("2026-05-05T00:30Z"),
         {{"2026-05-04T23", 1, 2.0}, {"2026-05-05T00", 3, 4.0}}},
        {"day UTC",
         TReportGrouping::Day,
         true,
         std::nullopt,
         std::nullopt,
         {{"2026-05-04", 1, 6.0}, {"2026-05-05", 3, 3.0}}},
        // A whole day asked for: 2 passed in the 24 hours of 5 May.
        {"day UTC, period",
         TReportGrouping::Day,
         true,
         At("2026-05-04T00:00Z"),
         At("2026-05-06T00:00Z"),
         {{"2026-05-04", 1, 1.0 / 24}, {"2026-05-05", 3, 2.0 / 24}}},
        // In Central European summer time (UTC+2) all four are after midnight of 5 May.
        {"hour local",
         TReportGrouping::Hour,
         false,
         std::nullopt,
         std::nullopt,
         {{"2026-05-05T01", 1, 6.0}, {"2026-05-05T02", 3, 3.0}}},
        {"day local",
         TReportGrouping::Day,
         false,
         std::nullopt,
         std::nullopt,
         {{"2026-05-05", 4, 3.0}}},
    };
    // Set once for every case; only the local ones depend on it. It is restored when the test
    // ends.
    const TTimeZone Zone(CentralEurope);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TReportOptions Options = By(Case.Grouping, Case.Utc);
        Options.Since = Case.Since;
        Options.Until = Case.Until;
        const TReport Report = MakeReport(Given, Options);
        // The groups come out in time order even though the rows were given out of order.
        ASSERT_EQ(Report.Groups.size(), Case.Groups.size());
        for (std::size_t i = 0; i < Case.Groups.size(); ++i) {
            const TReportGroup& Group = Report.Groups[i];
            EXPECT_EQ(Group.Key, Case.Groups[i].Key);
            EXPECT_EQ(Group.Downloads, Case.Groups[i].Downloads) << Group.Key;
            ASSERT_TRUE(Group.PerHour) << Group.Key;
            EXPECT_NEAR(*Group.PerHour, *Case.Groups[i].PerHour, 1e-6) << Group.Key;
        }
    }
}

// st1's rows come before st2's although st2's row was given first. A row without a port becomes
// the null group, placed after the named ports.
TEST(RecordReport, StationsAndPortsAsKeys) {
    const std::vector<TReportRow> Given = Rows({
        {.Station = "st2", .Port = "COM2"},
        {.Station = "st1", .Port = std::nullopt},
        {.Station = "st1", .Port = "COM1"},
    });
    const TReport Stations = MakeReport(Given, By(TReportGrouping::Station));
    ASSERT_EQ(Stations.Groups.size(), 2u);
    EXPECT_EQ(Stations.Groups[0].Key, "st1");
    EXPECT_EQ(Stations.Groups[0].Downloads, 2u);
    EXPECT_EQ(Stations.Groups[1].Key, "st2");
    const TReport Ports = MakeReport(Given, By(TReportGrouping::Port));
    ASSERT_EQ(Ports.Groups.size(), 3u);
    EXPECT_EQ(Ports.Groups[0].Key, "COM1");
    EXPECT_EQ(Ports.Groups[1].Key, "COM2");
    EXPECT_TRUE(Ports.Groups[2].NullKey);
}

// Causes are gathered from failed rows of every group. They are ordered by count, highest first,
// then by code with no code last, then by text.
TEST(RecordReport, CausesRankedByCountThenCodeThenText) {
    std::vector<TRow> Given;
    // Adds Times identical rows that differ only in result, code, error and job. The start and
    // station keep their defaults.
    const auto Add = [&](int Times, const std::string& Result, std::optional<int> Code,
                         std::optional<std::string> Error, const char* Job = "A") {
        for (int i = 0; i < Times; ++i)
            Given.push_back({.Job = Job, .Result = Result, .Code = Code, .Error = Error});
    };
    Add(2, "failed", 7, "Verify error");
    Add(3, "failed", 5, "Erase error", "B"); // every group's failures count
    Add(2, "failed", 3, "No answer");
    Add(1, "failed", std::nullopt, "Cannot open port");
    Add(1, "failed", 3, std::nullopt); // no text: "", apart from "No answer"
    Add(1, "failed", 3, "Another");
    // Neither aborted nor passed downloads are causes of failure.
    Add(4, "aborted", 9, "Stopped");
    Add(4, "ok", 1, "odd");
    const TReport Report = MakeReport(Rows(Given), By(TReportGrouping::Job));
    struct TExpected {
        std::optional<int> Code;
        std::string Text;
        std::size_t Count;
    };
    // Among the two-count causes, code 3 precedes 7. Among the ones, code 3 with "" precedes code
    // 3 "Another", and the cause with no code closes the list.
    const std::vector<TExpected> Expected = {
        {5, "Erase error", 3},  {3, "No answer", 2},
        {7, "Verify error", 2}, {3, "", 1},
        {3, "Another", 1},      {std::nullopt, "Cannot open port", 1},
    };
    // Six causes: the aborted and passed rows add none, even though they carry codes.
    ASSERT_EQ(Report.Causes.size(), Expected.size());
    for (std::size_t i = 0; i < Expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Report.Causes[i].ErrorCode, Expected[i].Code);
        EXPECT_EQ(Report.Causes[i].ErrorText, Expected[i].Text);
        EXPECT_EQ(Report.Causes[i].Count, Expected[i].Count);
    }
}

TEST(RecordReport, JsonIsOneObjectOfExactShape) {
    // An empty report still writes both arrays, with no spaces.
    EXPECT_EQ(ReportJson(MakeReport({}, By(TReportGrouping::Job))), R"({"groups":[],"causes":[]})");

    const TReport Report = MakeReport(Rows({
                                          {.Job = "Line 3",
                                           .Result = "ok",
                                           .Duration = 12.3456,
                                           .Start = "2026-05-04T08:00:00.000Z",
                                           .End = "2026-05-04T08:00:12.346Z"},
                                          {.Job = "Line 3",
                                           .Result = "failed",
                                           .Duration = 20,
                                           .Start = "2026-05-04T10:59:00.000Z",
                                           .End = "2026-05-04T11:00:00.000Z",
                                           .Code = 5,
                                           .Error = "Erase error"},
                                          {.Job = "Line 3",
                                           .Result = "failed",
                                           .Start = "2026-05-04T09:00:00.000Z",
                                           .End = "2026-05-04T09:00:01.000Z",
                                           .Code = 12},
                                          {.Job = std::nullopt, .Result = "aborted"},
                                      }),
                                      By(TReportGrouping::Job));
    // 1 passed in 3 hours; yield 1/3; mean of 12.3456 and 20; p95 the larger.
    EXPECT_EQ(ReportJson(Report),
              R"({"groups":[)"
              R"({"key":"Line 3","downloads":3,"passed":1,"failed":2,"aborted":0,)"
              R"("yield":0.3333,"mean_seconds":16.173,"p95_seconds":20.0,"per_hour":0.33},)"
              R"({"key":null,"downloads":1,"passed":0,"failed":0,"aborted":1,)"
              R"("yield":null,"mean_seconds":null,"p95_seconds":null,"per_hour":null}],)"
              R"("causes":[{"error_code":5,"error_text":"Erase error","count":1},)"
              R"({"error_code":12,"error_text":"","count":1}]})");
}

TEST(RecordReport, TableIsAligned) {
    const TReport Report =
        MakeReport(Rows({
                       {.Job = "Line 3",
                        .Result = "ok",
                        .Duration = 10,
                        .Start = "2026-05-04T08:00:00.000Z",
                        .End = "2026-05-04T09:00:00.000Z"},
                       {.Job = "Line 3", .Result = "ok", .Duration = 20},
                       {.Job = "Line 3",
                        .Result = "failed",
                        .Duration = 30,
                        .Code = 5,
                        .Error = "Erase error"},
                       {.Job = std::nullopt, .Result = "aborted"},
                       {.Job = std::nullopt, .Result = "failed", .Code = 12, .Error = "No answer"},
                       {.Job = std::nullopt, .Result = "failed", .Code = 12, .Error = "No answer"},
                   }),
                   By(TReportGrouping::Job));
    EXPECT_EQ(ReportTable(Report, TReportGrouping::Job),
              "Job     Downloads  Passed  Failed  Aborted  Yield  Mean s  P95 s  Per hour\n"
              "Line 3          3       2       1        0  66.7%    20.0   30.0       2.0\n"
              "(none)          3       0       2        1   0.0%       -      -         -\n"
              "\n"
              "Failure causes\n"
              "Count  Code  Text\n"
              "    2    12  No answer\n"
              "    1     5  Erase error\n");
    // With no rows, "Day" alone sets the first column to 3 + 2 characters, and both sections print
    // a placeholder line.
    EXPECT_EQ(ReportTable(MakeReport({}, By(TReportGrouping::Day)), TReportGrouping::Day),
              "Day  Downloads  Passed  Failed  Aborted  Yield  Mean s  P95 s  Per hour\n"
              "(no downloads)\n"
              "\n"
              "Failure causes\n"
              "(none)\n");
}

// A written offset (Z, +02:00, -0130, +02) overrides the Utc flag, so 09:15 at -01:30 is 10:45
// UTC. "today" and "yesterday" are taken in any case and give a midnight. "-8h", "-30m" and "-2d"
// subtract from now exactly, with no rounding to midnight.
TEST(ReportTime, EachForm) {
    const TTime Now = At("2026-05-04T09:30:00Z");
    struct TCase {
        const char* Value;
        bool Utc;
        const char* Expected; // UTC
    };
    const TCase Cases[] = {
        {"2026-05-04", true, "2026-05-04T00:00:00.000Z"},
        {"2026-05-04T09:15", true, "2026-05-04T09:15:00.000Z"},
        {"2026-05-04T09:15:12", true, "2026-05-04T09:15:12.000Z"},
        {"2026-05-04 09:15:12", true, "2026-05-04T09:15:12.000Z"},
        {"2026-05-04T09:15:12.345Z", true, "2026-05-04T09:15:12.345Z"},
        {"2026-05-04T09:15:12Z", false, "2026-05-04T09:15:12.000Z"},
        {"2026-05-04T09:15+02:00", false, "2026-05-04T07:15:00.000Z"},
        {"2026-05-04T09:15:00-0130", true, "2026-05-04T10:45:00.000Z"},
        {"2026-05-04T09:15+02", true, "2026-05-04T07:15:00.000Z"},
        {"today", true, "2026-05-04T00:00:00.000Z"},
        {"Yesterday", true, "2026-05-03T00:00:00.000Z"},
        {"-8h", true, "2026-05-04T01:30:00.000Z"},
        {"-30m", false, "2026-05-04T09:00:00.000Z"},
        {"-2d", true, "2026-05-02T09:30:00.000Z"},
        // Local: Central European summer time, UTC+2.
        {"2026-05-04", false, "2026-05-03T22:00:00.000Z"},
        {"2026-05-04T09:15", false, "2026-05-04T07:15:00.000Z"},
        {"2026-01-15T09:15", false, "2026-01-15T08:15:00.000Z"}, // winter: UTC+1
        {"today", false, "2026-05-03T22:00:00.000Z"},
        {"yesterday", false, "2026-05-02T22:00:00.000Z"},
    };
    // The local cases use the summer offset +2 for May and the winter offset +1 for January, both
    // drawn from the rule set here.
    const TTimeZone Zone(CentralEurope);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Value) + (Case.Utc ? " (UTC)" : " (local)"));
        EXPECT_EQ(Text(ReportTime(Case.Value, Case.Utc, Now)), Case.Expected);
    }
    // Local midnight of the local date: at 23:30 UTC it is the next day in Central Europe.
    EXPECT_EQ(Text(ReportTime("today", false, At("2026-05-04T23:30:00Z"))),
              "2026-05-04T22:00:00.000Z");
    // In UTC, 23:30 is still 4 May, so "today" is midnight of 4 May UTC. In local time the same
    // instant is 01:30 on 5 May, which gives 22:00 UTC.
    EXPECT_EQ(Text(ReportTime("today", true, At("2026-05-04T23:30:00Z"))),
              "2026-05-04T00:00:00.000Z");
}

// Each of these is refused: an impossible date or time, a one-digit or out-of-range offset, a unit
// without a number or a number without a unit, a sign other than a single minus, a fraction, or a
// compact date. The error must quote the value; the empty string's quote is "''".
TEST(ReportTime, BadValuesNameThemselves) {
    const TTime Now = At("2026-05-04T09:30:00Z");
    for (const char* Bad : {"",
                            "tomorrow",
                            "now",
                            "2026-13-01",
                            "2026-02-30",
                            "2026-5-4",
                            "2026-05-04T25:00",
                            "2026-05-04T09",
                            "2026-05-04T09:61",
                            "2026-05-04T09:30:60",
                            "2026-05-04T09:30:00.",
                            "2026-05-04T09:30+2",
                            "2026-05-04T09:30+25:00",
                            "2026-05-04T09:30 Z",
                            "-8",
                            "-8x",
                            "8h",
                            "-h",
                            "--8h",
                            "-1.5h",
                            "+8h",
                            "20260504"}) {
        SCOPED_TRACE(Bad);
        try {
            ReportTime(Bad, true, Now);
            // Reached only when the value was parsed without an exception.
            ADD_FAILURE() << "taken";
        } catch (const Exception& Error) {
            // An exception of any other type is not caught here, and gtest reports it as a failure
            // of the test.
            EXPECT_NE(Error.Message().find("'" + std::string(Bad) + "'"), std::string::npos)
                << Error.Message();
        }
    }
}
