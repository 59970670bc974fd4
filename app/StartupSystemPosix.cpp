/*
 * Answers start-up's two questions on POSIX systems from environment variables and isatty, before
 * any window system opens.
 */
#include "app/StartupSystem.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Only a variable that is both present and non-empty counts; one set to nothing is treated as
// absent.
bool Set(const char* Name) {
    const char* Value = std::getenv(Name);
    return Value && *Value;
}

} // namespace

bool StartupDisplayPresent() {
    if (const char* Platform = std::getenv("QT_QPA_PLATFORM"); Platform && *Platform) {
        const std::string Name = Platform;
        // "offscreen:..." and "minimal" draw into nothing a person sees.
        return Name.rfind("offscreen", 0) != 0 && Name.rfind("minimal", 0) != 0;
    }
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

bool StartupStderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}
