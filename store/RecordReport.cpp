/*
 * Builds a report from rows in one pass. Each row is placed in a group by the chosen key and
 * counted, and its duration and its start and end times are gathered in a TGroupWork; failed rows
 * also tally their cause. Finish then turns each group's work into yield, mean, 95th percentile
 * and per-hour rate, and only after that are the groups and causes sorted. TGroupWork keeps
 * pointers into the rows, and TPeriodKeys hands out views into its own buffer, so both are used
 * only while the rows and the current key stay unchanged.
 */
#include "store/RecordReport.h"

#include "store/ReportCalendar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>

namespace {

using namespace std::chrono;
using TTime = system_clock::time_point;

// A group while the rows are counted.
struct TGroupWork {
    TReportGroup Group;
    // Every finite duration of the group's rows, sorted by Finish to pick the percentile.
    std::vector<double> Durations;
    double Sum = 0;
    // The earliest start and the latest end among its rows, as record times (text order is
    // time order), pointing into the rows.
    const std::string* FirstStart = nullptr;
    const std::string* LastEnd = nullptr;
};

// With is_transparent and std::equal_to<>, the group index can be searched with a string_view, so
// a row's key is copied only when it starts a new group.
struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view Text) const {
        return std::hash<std::string_view>{}(Text);
    }
};

// A cause's key for lookups without copying the text.
struct TCauseKey {
    std::optional<int> Code;
    std::string_view Text;
};
// Transparent, so a TCauseKey can look up a TStoredCause without copying its text; orders by code
// first, where std::optional puts no code before any code, then by text.
struct TCauseLess {
    using is_transparent = void;
    template <class A, class B> bool operator()(const A& Left, const B& Right) const {
        if (Left.Code != Right.Code)
            return Left.Code < Right.Code;
        return std::string_view(Left.Text) < std::string_view(Right.Text);
    }
};
struct TStoredCause {
    std::optional<int> Code;
    std::string Text;
};

// Record times as this program writes them: "2026-05-04T09:30:12.345Z".
bool Canonical(const std::string& Time) {
    // Checks only the length, the separators' positions and the final Z; callers then read the
    // first 10, 13 or 16 characters as day, hour or minute.
    return Time.size() >= 17 && Time[4] == '-' && Time[7] == '-' && Time[10] == 'T' &&
           Time[13] == ':' && Time.back() == 'Z';
}

// The hour or day of a start time in the report's calendar, for many rows in time order: the
// calendar is asked once a minute of record time.
class TPeriodKeys {
public:
    TPeriodKeys(bool Day, bool Utc) : FDay(Day), FUtc(Utc) {}

    // False when Time cannot be read.
    bool KeyOf(const std::string& Time, std::string_view& Key) {
        const std::size_t Length = FDay ? 10 : 13;
        const bool IsCanonical = Canonical(Time);
        // A canonical time ends in Z and is already UTC, so with Utc its first 10 or 13 characters
        // are the key and no parsing is needed.
        if (IsCanonical && FUtc) {
            Key = std::string_view(Time).substr(0, Length);
            return true;
        }
        // Reuses the last key for a canonical time in the same minute; FValid is false after a
        // non-canonical time, so such a time always goes through the calendar.
        if (IsCanonical && FValid && std::string_view(Time).substr(0, 16) == FMinute) {
            Key = FKey;
            return true;
        }
        const auto Point = ParseIsoTime(Time, true);
        if (!Point)
            return false;
        const TCalendarTime Fields = CalendarOf(*Point, FUtc);
        char Text[48];
        if (FDay)
            std::snprintf(Text, sizeof Text, "%04d-%02d-%02d", Fields.Year, Fields.Month,
                          Fields.Day);
        else
            std::snprintf(Text, sizeof Text, "%04d-%02d-%02dT%02d", Fields.Year, Fields.Month,
                          Fields.Day, Fields.Hour);
        FKey = Text;
        FValid = IsCanonical;
        if (IsCanonical)
            FMinute.assign(Time, 0, 16);
        // Key views FKey, so it stays valid only until the next call.
        Key = FKey;
        return true;
    }

private:
    const bool FDay, FUtc;
    bool FValid = false;
    std::string FMinute, FKey;
};

// The hour or day a key names: [start, end).
std::pair<TTime, TTime> KeyPeriod(const std::string& Key, bool Day, bool Utc) {
    TCalendarTime Fields;
    Fields.Year = std::stoi(Key.substr(0, 4));
    Fields.Month = std::stoi(Key.substr(5, 2));
    Fields.Day = std::stoi(Key.substr(8, 2));
    if (!Day)
        Fields.Hour = std::stoi(Key.substr(11, 2));
    const TTime Start = CalendarPoint(Fields, Utc);
    (Day ? Fields.Day : Fields.Hour) += 1;
    return {Start, CalendarPoint(Fields, Utc)};
}

std::optional<TTime> Point(const std::string* Time) {
    if (!Time)
        return std::nullopt;
    return ParseIsoTime(*Time, true);
}

// Passed panels per hour of the group's period.
std::optional<double> PerHour(const TGroupWork& Work, const TReportOptions& Options) {
    std::optional<TTime> Start = Options.Since, End = Options.Until;
    // When either bound is asked for, a missing or future Until is replaced by now. Example: with
    // Since two hours back and no Until, 30 passed rows give 15 per hour. Without bounds, the
    // period runs from the group's first start to its last end.
    if (Options.Since || Options.Until) {
        const TTime Now = system_clock::now();
        if (!End || *End > Now)
            End = Now;
    }
    if (!Start)
        Start = Point(Work.FirstStart);
    if (!End)
        End = Point(Work.LastEnd);
    const bool ByPeriod = Options.By == TReportGrouping::Hour || Options.By == TReportGrouping::Day;
    // For hour and day groups, the period is also clipped to the key's own hour or day; the no-key
    // group has no period of its own.
    if (ByPeriod && !Work.Group.NullKey) {
        const auto [KeyStart, KeyEnd] =
            KeyPeriod(Work.Group.Key, Options.By == TReportGrouping::Day, Options.Utc);
        Start = Start ? std::max(*Start, KeyStart) : KeyStart;
        End = End ? std::min(*End, KeyEnd) : KeyEnd;
    }
    // An empty or reversed period, such as a group whose only row has equal start and end, gives
    // no rate instead of a division by zero.
    if (!Start || !End || *End <= *Start)
        return std::nullopt;
    const double Hours = duration<double, std::ratio<3600>>(*End - *Start).count();
    return double(Work.Group.Passed) / Hours;
}

void Finish(TGroupWork& Work, const TReportOptions& Options) {
    TReportGroup& Group = Work.Group;
    // Aborted downloads count on neither side of the yield.
    if (Group.Passed + Group.Failed > 0)
        Group.Yield = double(Group.Passed) / double(Group.Passed + Group.Failed);
    std::vector<double>& Durations = Work.Durations;
    if (!Durations.empty()) {
        std::sort(Durations.begin(), Durations.end());
        const std::size_t Count = Durations.size();
        Group.MeanSeconds = Work.Sum / double(Count);
        // Nearest rank: the ceil(0.95 n)-th smallest, in whole numbers.
        const std::size_t Rank = (95 * Count + 99) / 100;
        // Example: 20 durations give rank (1900 + 99) / 100 = 19, so index 18; a single duration
        // gives rank 1, itself.
        Group.P95Seconds = Durations[Rank - 1];
    }
    Group.PerHour = PerHour(Work, Options);
}

} // namespace

TReport MakeReport(const std::vector<TReportRow>& Rows, const TReportOptions& Options) {
    std::vector<TGroupWork> Groups;
    std::unordered_map<std::string, std::size_t, THash, std::equal_to<>> Index;
    // All rows without a key share one group, made when the first such row appears.
    std::optional<std::size_t> NullIndex;
    std::map<TStoredCause, std::size_t, TCauseLess> Causes;
    TPeriodKeys PeriodKeys(Options.By == TReportGrouping::Day, Options.Utc);

    for (const TReportRow& Row : Rows) {
        std::string_view Key;
        bool HasKey = true;
        switch (Options.By) {
        case TReportGrouping::Job:
            HasKey = Row.JobName.has_value();
            if (HasKey)
                Key = *Row.JobName;
            break;
        case TReportGrouping::Station:
            Key = Row.Station;
            break;
        case TReportGrouping::Port:
            HasKey = Row.Port.has_value();
            if (HasKey)
                Key = *Row.Port;
            break;
        case TReportGrouping::Hour:
        case TReportGrouping::Day:
            HasKey = PeriodKeys.KeyOf(Row.StartTime, Key);
            break;
        }
        std::size_t At = 0;
        if (!HasKey) {
            if (!NullIndex) {
                NullIndex = Groups.size();
                Groups.emplace_back().Group.NullKey = true;
            }
            At = *NullIndex;
        } else if (const auto Found = Index.find(Key); Found != Index.end()) {
            At = Found->second;
        } else {
            At = Groups.size();
            // Key is copied here, before the next KeyOf call can overwrite the buffer it views.
            Index.emplace(std::string(Key), At);
            Groups.emplace_back().Group.Key = std::string(Key);
        }

        TGroupWork& Work = Groups[At];
        TReportGroup& Group = Work.Group;
        ++Group.Downloads;
        // Any other result counts only as a download.
        if (Row.Result == "ok")
            ++Group.Passed;
        else if (Row.Result == "failed")
            ++Group.Failed;
        else if (Row.Result == "aborted")
            ++Group.Aborted;
        // Non-finite durations are left out of both the percentile and the mean.
        if (Row.DurationSeconds && std::isfinite(*Row.DurationSeconds)) {
            Work.Durations.push_back(*Row.DurationSeconds);
            Work.Sum += *Row.DurationSeconds;
        }
        // Start and end times are compared as text; a row without an end time uses its start.
        if (!Work.FirstStart || Row.StartTime < *Work.FirstStart)
            Work.FirstStart = &Row.StartTime;
        const std::string& End = Row.EndTime.empty() ? Row.StartTime : Row.EndTime;
        if (!Work.LastEnd || *Work.LastEnd < End)
            Work.LastEnd = &End;

        if (Row.Result == "failed") {
            // A failure without error text gets the empty text, so failures with the same code and
            // no text are counted together.
            const TCauseKey Cause{Row.ErrorCode,
                                  Row.ErrorText ? std::string_view(*Row.ErrorText) : ""};
            if (const auto Found = Causes.find(Cause); Found != Causes.end())
                ++Found->second;
            else
                Causes.emplace(TStoredCause{Cause.Code, std::string(Cause.Text)}, 1);
        }
    }

    TReport Report;
    Report.Groups.reserve(Groups.size());
    for (TGroupWork& Work : Groups) {
        Finish(Work, Options);
        Report.Groups.push_back(std::move(Work.Group));
    }
    // Keys in order (hours and days are written so that text order is time order), no key last.
    std::sort(Report.Groups.begin(), Report.Groups.end(),
              [](const TReportGroup& Left, const TReportGroup& Right) {
                  if (Left.NullKey != Right.NullKey)
                      return Right.NullKey;
                  return Left.Key < Right.Key;
              });

    for (const auto& [Cause, Count] : Causes)
        Report.Causes.push_back({Cause.Code, Cause.Text, Count});
    // Most frequent first; then by code (none last), then by text.
    std::stable_sort(Report.Causes.begin(), Report.Causes.end(),
                     [](const TReportCause& Left, const TReportCause& Right) {
                         if (Left.Count != Right.Count)
                             return Left.Count > Right.Count;
                         if (Left.ErrorCode.has_value() != Right.ErrorCode.has_value())
                             return Left.ErrorCode.has_value();
                         if (Left.ErrorCode != Right.ErrorCode)
                             return *Left.ErrorCode < *Right.ErrorCode;
                         return Left.ErrorText < Right.ErrorText;
                     });
    return Report;
}
