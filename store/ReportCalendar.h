#pragma once

#include <chrono>
#include <optional>
#include <string_view>

// The calendar the report counts in: this PC's local time, or UTC.

struct TCalendarTime {
    int Year = 1970, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};

// The fields of Time in local time, or in UTC when Utc.
TCalendarTime CalendarOf(std::chrono::system_clock::time_point Time, bool Utc);

// The point the fields name in local time, or in UTC when Utc. Fields out of their range carry
// over (day 0 is the last day of the month before), as with mktime.
std::chrono::system_clock::time_point CalendarPoint(const TCalendarTime& Fields, bool Utc);

// An ISO 8601 date ("2026-05-04", its midnight) or date and time ("2026-05-04T09:30",
// "…T09:30:12", "…T09:30:12.345", a blank for the T), with an offset ("Z", "+02:00", "+0200",
// "+02") or without one (local time, or UTC when Utc). None for anything else.
std::optional<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view Text, bool Utc);
