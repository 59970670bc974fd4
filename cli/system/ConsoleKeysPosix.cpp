#include "cli/system/ConsoleKeys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

struct TConsoleKeys::TState {
    bool Active = false;
    termios Saved{};
};

TConsoleKeys::TConsoleKeys() : FState(std::make_unique<TState>()) {
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &FState->Saved) != 0)
        return;
    // A terminal whose foreground is another process group: changing or reading it would stop
    // this program (SIGTTOU, SIGTTIN). A terminal that is not the controlling one has no
    // foreground to ask about.
    const pid_t Foreground = ::tcgetpgrp(STDIN_FILENO);
    if (Foreground != -1 && Foreground != ::getpgrp())
        return;
    termios Keys = FState->Saved;
    // Non-canonical without echo; ISIG stays, so Ctrl-C is still a stop signal.
    Keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    Keys.c_cc[VMIN] = 0;
    Keys.c_cc[VTIME] = 0;
    FState->Active = ::tcsetattr(STDIN_FILENO, TCSANOW, &Keys) == 0;
}

TConsoleKeys::~TConsoleKeys() {
    if (FState->Active)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &FState->Saved);
}

bool TConsoleKeys::Active() const {
    return FState->Active;
}

std::string TConsoleKeys::Take() {
    std::string Keys;
    if (!FState->Active)
        return Keys;
    for (;;) {
        pollfd Poll{STDIN_FILENO, POLLIN, 0};
        if (::poll(&Poll, 1, 0) != 1 || !(Poll.revents & POLLIN))
            return Keys;
        char Buffer[64];
        const ssize_t Got = ::read(STDIN_FILENO, Buffer, sizeof Buffer);
        if (Got <= 0)
            return Keys;
        Keys.append(Buffer, static_cast<std::size_t>(Got));
    }
}
