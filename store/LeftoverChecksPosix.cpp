#include "store/LeftoverChecks.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::chrono::system_clock::time_point> PlainFileModified(const std::string& Path) {
    struct stat Info {};
    if (::lstat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode))
        return std::nullopt;
    return std::chrono::system_clock::from_time_t(Info.st_mtime);
}

bool ProcessRunning(long Pid) {
    if (Pid <= 0)
        return false;
    if (Pid == ::getpid())
        return true;
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(Pid), 0) == 0 || errno == EPERM;
}
