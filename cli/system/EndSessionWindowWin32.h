#pragma once

#include <memory>

// The end of the console or of the user's session (close, log-off, shutdown): aborts the
// running sessions as a second Ctrl-C does and returns once they have ended and their records
// are written, for Windows ends the process as soon as its handler returns. Nothing to wait
// for where no sessions run.
void EndSessionsNow();

// A hidden top-level window on a thread of its own, for the log-off and the shutdown: Windows
// tells a program that has user32 loaded of them through WM_QUERYENDSESSION and WM_ENDSESSION,
// no longer through its console handler. Where no window can be made, the console handler is
// all there is.
class TEndSessionWindow {
public:
    TEndSessionWindow();
    ~TEndSessionWindow();
    TEndSessionWindow(const TEndSessionWindow&) = delete;
    TEndSessionWindow& operator=(const TEndSessionWindow&) = delete;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
