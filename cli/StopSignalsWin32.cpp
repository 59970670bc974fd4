#include "cli/StopSignals.h"

#include "cli/CliSupport.h"

#include <atomic>

#include <windows.h>

namespace {

// Set by the console's Ctrl-C, Ctrl-Break and close events while a TStopSignals lives; a
// manual-reset event, taken (reset) by Wait.
std::atomic<HANDLE> GStopEvent{nullptr};

BOOL WINAPI TakeStop(DWORD Event) {
    switch (Event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (HANDLE Stop = GStopEvent.load())
            SetEvent(Stop);
        // Handled: the sessions stop themselves, and the program ends with their result.
        return TRUE;
    default:
        return FALSE;
    }
}

// Asked last: the sessions' and the output files' handlers, installed later, come first.
BOOL WINAPI EndOnStop(DWORD Event) {
    if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT && Event != CTRL_CLOSE_EVENT)
        return FALSE;
    ExitProcess(ExitInterrupted);
}

} // namespace

void EndOnStopSignals() {
    SetConsoleCtrlHandler(EndOnStop, TRUE);
}

struct TStopSignals::TState {
    HANDLE Event = nullptr;
};

TStopSignals::TStopSignals() : FState(std::make_unique<TState>()) {
    FState->Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    GStopEvent.store(FState->Event);
    // Stays installed afterwards, as the POSIX signals stay blocked: a stop that comes once
    // the sessions have ended has nothing left to stop.
    SetConsoleCtrlHandler(TakeStop, TRUE);
}

TStopSignals::~TStopSignals() {
    if (GStopEvent.load() == FState->Event)
        GStopEvent.store(nullptr);
    if (FState->Event)
        CloseHandle(FState->Event);
}

bool TStopSignals::Wait(std::chrono::milliseconds Timeout) {
    if (!FState->Event)
        return false;
    const DWORD Ms = static_cast<DWORD>(Timeout.count() < 0 ? 0 : Timeout.count());
    if (WaitForSingleObject(FState->Event, Ms) != WAIT_OBJECT_0)
        return false;
    ResetEvent(FState->Event);
    return true;
}

std::string StopSignalsText() {
    return "Ctrl-C or Ctrl-Break";
}
