#pragma once

#include <functional>
#include <memory>

// The stop signals of a window program, SIGINT (Ctrl-C in the terminal it was started from),
// SIGTERM (a service manager, kill) and SIGHUP (the terminal closed, a log-off), taken on the
// GUI thread: OnStop runs from the event loop, once for each signal, instead of the program
// ending on the spot. A signal ignored from the start (nohup) stays ignored. On Windows a
// window program has no console, and so none of these stops: nothing is taken there. Make one
// at a time, on the GUI thread, with a Qt application running.
class TWindowStopSignals {
public:
    explicit TWindowStopSignals(std::function<void()> OnStop);
    // The signals are handled as they were before.
    ~TWindowStopSignals();
    TWindowStopSignals(const TWindowStopSignals&) = delete;
    TWindowStopSignals& operator=(const TWindowStopSignals&) = delete;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
