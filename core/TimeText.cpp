#include "core/TimeText.h"

#include "core/SystemInfo.h"

#include <cstdio>
#include <ctime>

namespace {

using namespace std::chrono;

struct TCalendar {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
};

// The whole second and its milliseconds; times before 1970 round down as well.
std::pair<sys_seconds, int> Split(system_clock::time_point Time) {
    const auto Ms = floor<milliseconds>(Time);
    const sys_seconds Second = floor<seconds>(Ms);
    return {Second, static_cast<int>((Ms - Second).count())};
}

TCalendar LocalCalendar(system_clock::time_point Time, long* OffsetSeconds) {
    const auto [Second, Ms] = Split(Time);
    const std::tm Fields = LocalCalendarTime(system_clock::to_time_t(Second));
    const TCalendar Local{Fields.tm_year + 1900,
                          Fields.tm_mon + 1,
                          Fields.tm_mday,
                          Fields.tm_hour,
                          Fields.tm_min,
                          Fields.tm_sec,
                          Ms};
    if (OffsetSeconds) {
        // The local fields read as UTC, less the time itself: portable, unlike tm_gmtoff.
        const sys_days Day = year_month_day{year{Local.Year}, month{unsigned(Local.Month)},
                                            day{unsigned(Local.Day)}};
        const sys_seconds AsUtc =
            Day + hours{Local.Hour} + minutes{Local.Minute} + seconds{Local.Second};
        *OffsetSeconds = static_cast<long>((AsUtc - Second).count());
    }
    return Local;
}

} // namespace

std::string UtcTimeText(system_clock::time_point Time) {
    const auto [Second, Ms] = Split(Time);
    const sys_days Day = floor<days>(Second);
    const year_month_day Date{Day};
    const hh_mm_ss<seconds> Clock{Second - Day};
    char Text[40];
    std::snprintf(Text, sizeof Text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(Date.year()),
                  unsigned(Date.month()), unsigned(Date.day()), int(Clock.hours().count()),
                  int(Clock.minutes().count()), int(Clock.seconds().count()), Ms);
    return Text;
}

std::string LocalTimeText(system_clock::time_point Time) {
    long Offset = 0;
    const TCalendar Local = LocalCalendar(Time, &Offset);
    const long Minutes = (Offset < 0 ? -Offset : Offset) / 60;
    char Text[96]; // room for any value the types allow, so that no build warns of truncation
    std::snprintf(Text, sizeof Text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", Local.Year,
                  Local.Month, Local.Day, Local.Hour, Local.Minute, Local.Second,
                  Offset < 0 ? '-' : '+', Minutes / 60, Minutes % 60);
    return Text;
}

std::string LocalStampText(system_clock::time_point Time) {
    const TCalendar Local = LocalCalendar(Time, nullptr);
    char Text[40];
    std::snprintf(Text, sizeof Text, "%04d%02d%02d-%02d%02d%02d-%03d", Local.Year, Local.Month,
                  Local.Day, Local.Hour, Local.Minute, Local.Second, Local.Millisecond);
    return Text;
}
