// Times as records and backups write them, in the forms files written before hold.

#include "core/TimeText.h"
#include "core/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using namespace std::chrono;

system_clock::time_point At(std::int64_t Ms) {
    return system_clock::time_point(milliseconds(Ms));
}

// Sets TZ for the test's own process (POSIX rules: no time zone database needed).
class TTimeZone {
public:
    explicit TTimeZone(const char* Zone) {
        if (const char* Old = std::getenv("TZ"))
            FSaved = Old;
        ::setenv("TZ", Zone, 1);
        ::tzset();
    }
    ~TTimeZone() {
        if (FSaved)
            ::setenv("TZ", FSaved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> FSaved;
};

constexpr std::int64_t Winter = 1797157874168; // 2026-12-13T10:31:14.168Z
constexpr std::int64_t Summer = 1782907200000; // 2026-07-01T12:00:00.000Z

} // namespace

TEST(TimeText, UtcWithMilliseconds) {
    const std::pair<std::int64_t, const char*> Cases[] = {
        {1777887012345, "2026-05-04T09:30:12.345Z"},
        {Winter, "2026-12-13T10:31:14.168Z"},
        {946684799999, "1999-12-31T23:59:59.999Z"},
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& [Ms, Text] : Cases)
        EXPECT_EQ(UtcTimeText(At(Ms)), Text) << Ms;
}

TEST(TimeText, LocalWithOffsetAndStamp) {
    struct TCase {
        const char* Zone;
        std::int64_t Ms;
        const char* Time;
        const char* Stamp;
    };
    const TCase Cases[] = {
        // As a backup of an earlier build of this program named and dated it.
        {"CET-1CEST,M3.5.0,M10.5.0/3", Winter, "2026-12-13T11:31:14+01:00", "20261213-113114-168"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Summer, "2026-07-01T14:00:00+02:00", "20260701-140000-000"},
        {"UTC0", Winter, "2026-12-13T10:31:14+00:00", "20261213-103114-168"},
        {"NST3:30NDT,M3.2.0,M11.1.0", Winter, "2026-12-13T07:01:14-03:30", "20261213-070114-168"},
        {"NST3:30NDT,M3.2.0,M11.1.0", Summer, "2026-07-01T09:30:00-02:30", "20260701-093000-000"},
        {"<+0545>-5:45", Summer, "2026-07-01T17:45:00+05:45", "20260701-174500-000"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Zone) + " " + std::to_string(Case.Ms));
        const TTimeZone Zone(Case.Zone);
        EXPECT_EQ(LocalTimeText(At(Case.Ms)), Case.Time);
        EXPECT_EQ(LocalStampText(At(Case.Ms)), Case.Stamp);
    }
}

TEST(SystemInfo, HomeFolderFromTheEnvironmentFirst) {
    const char* Old = std::getenv("HOME");
    const std::optional<std::string> Saved = Old ? std::optional<std::string>(Old) : std::nullopt;
    ::setenv("HOME", "/srv/home", 1);
    EXPECT_EQ(HomeFolder(), "/srv/home");
    // Unset or empty: the user database's entry, an absolute path.
    ::setenv("HOME", "", 1);
    const std::string FromDatabase = HomeFolder();
    EXPECT_TRUE(FromDatabase.empty() || FromDatabase[0] == '/') << FromDatabase;
    if (Saved)
        ::setenv("HOME", Saved->c_str(), 1);
    else
        ::unsetenv("HOME");
    EXPECT_FALSE(HostName().empty());
}
