#pragma once

#include <chrono>
#include <memory>
#include <string>

// The signals that stop a command's sessions: SIGINT (Ctrl-C), SIGTERM and SIGHUP (the terminal
// closed, ssh dropped). From construction on they are blocked in this thread and in every
// thread created afterwards (the engine's), so that only Wait takes them; construct this before
// the controllers. They stay blocked afterwards: a stop signal that comes once the sessions
// have ended has nothing left to stop, and the program ends with their own result (an output
// file written then takes care of the signals itself). On Windows the stops are the console's
// Ctrl-C and Ctrl-Break, taken by a console control handler. The console closed, a log-off and a
// shutdown count as two stops (the downloads abort and keep their backups), and their handler
// returns only once this object has gone, for Windows ends the process when it returns: let it
// go only after the sessions have written their records.
class TStopSignals {
public:
    TStopSignals();
    // Drops the signals that came after the last Wait.
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // Waits up to Timeout for a stop signal; true when one came.
    bool Wait(std::chrono::milliseconds Timeout);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// From now on a stop (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break, the console
// closed, a log-off or shutdown) where no session is there to stop ends the program at once with
// exit code 130. A signal ignored from the start (nohup) stays ignored.
void EndOnStopSignals();

// The stops as the help names them: "Ctrl-C, SIGTERM or SIGHUP"; on Windows "Ctrl-C or
// Ctrl-Break".
std::string StopSignalsText();
