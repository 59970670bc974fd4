#include "cli/system/StandardStreams.h"

#include <csignal>
#include <sys/ioctl.h>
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
