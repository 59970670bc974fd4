#include "cli/system/StandardStreams.h"

#include "cli/GangSession.h"

#include <csignal>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

void PrepareStandardStreams() {
    std::signal(SIGPIPE, SIG_IGN);
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::size_t TerminalWidth() {
    winsize Size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0)
        return Size.ws_col;
    return 80;
}

std::string DeviceIdentity(const std::string& DevicePath) {
    struct stat Info {};
    if (::stat(DevicePath.c_str(), &Info) == 0 && S_ISCHR(Info.st_mode))
        return "device " + std::to_string(major(Info.st_rdev)) + ":" +
               std::to_string(minor(Info.st_rdev));
    return PathIdentity(DevicePath);
}
