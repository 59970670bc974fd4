/*
 * Reads the time arguments of a report and converts between calendar fields and time points, in
 * local time or in UTC. ReportTime tries the words today and yesterday first, then relative spans
 * such as -8h, then ParseIsoTime, and throws Exception when none of them matches. ParseIsoTime
 * moves one cursor through the text with Digits and Expect: the date, then an optional time and
 * fraction, then either the end of the text or an offset. CalendarOf and CalendarPoint convert in
 * the two directions, and CalendarPoint lets out-of-range fields carry over into the next larger
 * unit.
 */
#include "store/RecordReport.h"
#include "store/ReportCalendar.h"

#include "core/Exception.h"
#include "core/SystemInfo.h"

#include <cctype>
#include <ctime>
#include <string>

namespace {

using namespace std::chrono;

// Reads exactly Count digits at At; false when they are not all digits.
bool Digits(std::string_view Text, std::size_t& At, std::size_t Count, int& Value) {
    // Checks the length first so that a short text fails instead of reading past its end. At moves
    // forward only when every digit has been read.
    if (At + Count > Text.size())
        return false;
    Value = 0;
    for (std::size_t i = 0; i < Count; ++i) {
        const char C = Text[At + i];
        if (C < '0' || C > '9')
            return false;
        Value = Value * 10 + (C - '0');
    }
    At += Count;
    return true;
}

bool Expect(std::string_view Text, std::size_t& At, char C) {
    if (At >= Text.size() || Text[At] != C)
        return false;
    ++At;
    return true;
}

bool ValidDate(int Year, int Month, int Day) {
    // ok() rejects dates that do not exist, such as 2026-02-30, month 0 or month 13.
    return year_month_day{year{Year}, month{unsigned(Month)}, day{unsigned(Day)}}.ok();
}

// "Z", "+02:00", "+0200", "+02" at At, to the end: the offset east of UTC in minutes.
bool Offset(std::string_view Text, std::size_t At, int& Minutes) {
    // substr(At) compares the whole rest of the text, so a Z is accepted only as the last
    // character.
    if (Text.substr(At) == "Z" || Text.substr(At) == "z") {
        Minutes = 0;
        return true;
    }
    if (At >= Text.size() || (Text[At] != '+' && Text[At] != '-'))
        return false;
    const int Sign = Text[At++] == '-' ? -1 : 1;
    int Hours = 0, Mins = 0;
    if (!Digits(Text, At, 2, Hours))
        return false;
    // After the hours comes either the end of the text ("+02") or minutes. The result of Expect is
    // ignored, so the colon is optional and "+02:00" and "+0200" both parse.
    if (At < Text.size()) {
        Expect(Text, At, ':');
        if (!Digits(Text, At, 2, Mins))
            return false;
    }
    if (At != Text.size() || Hours > 23 || Mins > 59)
        return false;
    // For example, "-05:30" gives -1 * (300 + 30), which is -330 minutes.
    Minutes = Sign * (Hours * 60 + Mins);
    return true;
}

std::string Lower(std::string_view Text) {
    std::string Result(Text);
    for (char& C : Result)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Result;
}

} // namespace

TCalendarTime CalendarOf(system_clock::time_point Time, bool Utc) {
    // floor, not truncation, so a time before the epoch rounds down to the second before it.
    const sys_seconds Second = floor<seconds>(Time);
    if (Utc) {
        const sys_days Day = floor<days>(Second);
        const year_month_day Date{Day};
        // The time since that day's midnight, split into hours, minutes and seconds.
        const hh_mm_ss<seconds> Clock{Second - Day};
        return {
            int(Date.year()),           int(unsigned(Date.month())),  int(unsigned(Date.day())),
            int(Clock.hours().count()), int(Clock.minutes().count()), int(Clock.seconds().count())};
    }
    const std::tm Fields = LocalCalendarTime(system_clock::to_time_t(Second));
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
    return {Fields.tm_year + 1900, Fields.tm_mon + 1, Fields.tm_mday,
            Fields.tm_hour,        Fields.tm_min,     Fields.tm_sec};
}

system_clock::time_point CalendarPoint(const TCalendarTime& Fields, bool Utc) {
    if (Utc) {
        // The first of the month, then the days, hours... added: out-of-range fields carry.
        const year_month Month = year{Fields.Year} / 1 + months{Fields.Month - 1};
        const sys_days First{Month / 1};
        return First + days{Fields.Day - 1} + hours{Fields.Hour} + minutes{Fields.Minute} +
               seconds{Fields.Second};
    }
    std::tm Local{};
    Local.tm_year = Fields.Year - 1900;
    Local.tm_mon = Fields.Month - 1;
    Local.tm_mday = Fields.Day;
    Local.tm_hour = Fields.Hour;
    Local.tm_min = Fields.Minute;
    Local.tm_sec = Fields.Second;
    Local.tm_isdst = -1; // whether summer time applies, the system knows
    return system_clock::from_time_t(std::mktime(&Local));
}

std::optional<system_clock::time_point> ParseIsoTime(std::string_view Text, bool Utc) {
    std::size_t At = 0;
    TCalendarTime Fields;
    if (!Digits(Text, At, 4, Fields.Year) || !Expect(Text, At, '-') ||
        !Digits(Text, At, 2, Fields.Month) || !Expect(Text, At, '-') ||
        !Digits(Text, At, 2, Fields.Day) || !ValidDate(Fields.Year, Fields.Month, Fields.Day))
        return std::nullopt;
    milliseconds Fraction{0};
    // A 'T', a 't' or a blank separates the date from the time.
    if (At < Text.size() && (Text[At] == 'T' || Text[At] == 't' || Text[At] == ' ')) {
        ++At;
        if (!Digits(Text, At, 2, Fields.Hour) || !Expect(Text, At, ':') ||
            !Digits(Text, At, 2, Fields.Minute) || Fields.Hour > 23 || Fields.Minute > 59)
            return std::nullopt;
        if (At < Text.size() && Text[At] == ':') {
            ++At;
            if (!Digits(Text, At, 2, Fields.Second) || Fields.Second > 59)
                return std::nullopt;
            if (At < Text.size() && (Text[At] == '.' || Text[At] == ',')) {
                ++At;
                const std::size_t From = At;
                // The first digit counts hundreds of milliseconds, then tens, then ones. For
                // example, ".345" gives 300 + 40 + 5 = 345 ms. From the fourth digit on, Scale is
                // 0, so further digits are read but add nothing.
                int Scale = 100;
                while (At < Text.size() && Text[At] >= '0' && Text[At] <= '9') {
                    Fraction += milliseconds{(Text[At] - '0') * Scale};
                    Scale /= 10;
                    ++At;
                }
                // A separator with no digits after it is not a time.
                if (At == From)
                    return std::nullopt;
            }
        }
    }
    if (At == Text.size())
        return CalendarPoint(Fields, Utc) + Fraction;
    int OffsetMinutes = 0;
    if (!Offset(Text, At, OffsetMinutes))
        return std::nullopt;
    // The fields are read as UTC and then moved by the offset. For example, "09:30+02:00" gives
    // 09:30 minus 120 minutes, which is 07:30 UTC.
    return CalendarPoint(Fields, true) + Fraction - minutes{OffsetMinutes};
}

system_clock::time_point ReportTime(const std::string& Value, bool Utc,
                                    system_clock::time_point Now) {
    // The words are matched in lower case, so "Today" also works. ParseIsoTime still gets the
    // original text, and it accepts both cases of T and Z.
    const std::string Word = Lower(Value);
    if (Word == "today" || Word == "yesterday") {
        TCalendarTime Midnight = CalendarOf(Now, Utc);
        Midnight.Hour = Midnight.Minute = Midnight.Second = 0;
        // Day may become 0 here, and CalendarPoint carries it to the last day of the month before.
        if (Word == "yesterday")
            Midnight.Day -= 1;
        return CalendarPoint(Midnight, Utc);
    }
    // "-8h", "-30m", "-2d": that long before now.
    if (Word.size() >= 3 && Word.front() == '-') {
        const char Unit = Word.back();
        const std::string Number = Word.substr(1, Word.size() - 2);
        const bool AllDigits =
            Number.size() <= 9 && Number.find_first_not_of("0123456789") == std::string::npos;
        if (AllDigits && (Unit == 'h' || Unit == 'm' || Unit == 'd')) {
            const long Count = std::stol(Number);
            const minutes Back = Unit == 'm'   ? minutes{Count}
                                 : Unit == 'h' ? minutes{Count * 60}
                                               : minutes{Count * 24 * 60};
            return Now - Back;
        }
    }
    // Anything that is not a word or a relative span must be an ISO date or time.
    if (const auto Time = ParseIsoTime(Value, Utc))
        return *Time;
    throw Exception("'" + Value +
                    "' is not a time: give an ISO 8601 date or time (2026-05-04, "
                    "2026-05-04T09:30, 2026-05-04T09:30:00Z), today, yesterday, or a time "
                    "before now such as -8h, -30m, -2d");
}
