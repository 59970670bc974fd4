#include "core/SystemInfo.h"

#include <cstdlib>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

std::tm LocalCalendarTime(std::time_t Time) {
    std::tm Fields{};
    ::localtime_r(&Time, &Fields);
    return Fields;
}

std::string HostName() {
    char Name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(Name, sizeof Name - 1) != 0)
        return std::string();
    return Name;
}

std::string HomeFolder() {
    const char* Home = std::getenv("HOME");
    if (Home && *Home)
        return Home;
    const long Suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> Buffer(Suggested > 0 ? static_cast<std::size_t>(Suggested) : 16384);
    passwd Entry{};
    passwd* Found = nullptr;
    if (::getpwuid_r(::getuid(), &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found ||
        !Found->pw_dir)
        return std::string();
    return Found->pw_dir;
}
