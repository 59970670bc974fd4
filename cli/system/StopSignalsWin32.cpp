#include "cli/system/StopSignals.h"

#include "cli/ExitCodes.h"
#include "cli/system/EndSessionWindowWin32.h"

#include <memory>
#include <mutex>

#include <windows.h>

namespace {

// What the console's handler and the end-of-session window share with the living TStopSignals.
struct TShared {
    // One count for each stop not yet taken by Wait: Ctrl-C and Ctrl-Break give one, the end
    // of the console or of the session two (the second is the abort).
    HANDLE Stops = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
    // Set once the sessions have ended and their records are written.
    HANDLE Ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~TShared() {
        if (Stops)
            CloseHandle(Stops);
        if (Ended)
            CloseHandle(Ended);
    }
};

std::mutex GLock;
std::shared_ptr<TShared> GShared; // while a TStopSignals lives

std::shared_ptr<TShared> Current() {
    std::lock_guard Guard(GLock);
    return GShared;
}

// Windows ends the process once the handler returns, or after its own limit (about 5 s for a
// closed console); this bound only keeps a handler from waiting for ever where it does not.
constexpr DWORD EndedWaitMs = 20000;

BOOL WINAPI TakeStop(DWORD Event) {
    switch (Event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (const auto Shared = Current())
            ReleaseSemaphore(Shared->Stops, 1, nullptr);
        // Handled: the sessions stop themselves, and the program ends with their result.
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        EndSessionsNow();
        return TRUE;
    default:
        return FALSE;
    }
}

// Asked last: the sessions' and the output files' handlers, installed later, come first.
BOOL WINAPI EndOnStop(DWORD Event) {
    switch (Event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        ExitProcess(ExitInterrupted);
    default:
        return FALSE;
    }
}

} // namespace

void EndSessionsNow() {
    const auto Shared = Current();
    if (!Shared)
        return; // no sessions: nothing is left unrecorded
    // Two stops: the sessions abort at once, as after a second Ctrl-C, and keep their backups.
    ReleaseSemaphore(Shared->Stops, 2, nullptr);
    WaitForSingleObject(Shared->Ended, EndedWaitMs);
}

void EndOnStopSignals() {
    SetConsoleCtrlHandler(EndOnStop, TRUE);
}

struct TStopSignals::TState {
    std::shared_ptr<TShared> Shared = std::make_shared<TShared>();
    std::unique_ptr<TEndSessionWindow> Window;
};

TStopSignals::TStopSignals() : FState(std::make_unique<TState>()) {
    {
        std::lock_guard Guard(GLock);
        GShared = FState->Shared;
    }
    // Stays installed afterwards, as the POSIX signals stay blocked: a stop that comes once
    // the sessions have ended has nothing left to stop.
    SetConsoleCtrlHandler(TakeStop, TRUE);
    // A program that has user32 loaded hears of a log-off or shutdown only through a window.
    FState->Window = std::make_unique<TEndSessionWindow>();
}

TStopSignals::~TStopSignals() {
    {
        std::lock_guard Guard(GLock);
        if (GShared == FState->Shared)
            GShared.reset();
    }
    // The sessions have ended, their records written: a handler waiting for that may return,
    // and Windows may end the process.
    if (FState->Shared->Ended)
        SetEvent(FState->Shared->Ended);
    FState->Window.reset();
}

bool TStopSignals::Wait(std::chrono::milliseconds Timeout) {
    if (!FState->Shared->Stops)
        return false;
    const DWORD Ms = static_cast<DWORD>(Timeout.count() < 0 ? 0 : Timeout.count());
    return WaitForSingleObject(FState->Shared->Stops, Ms) == WAIT_OBJECT_0;
}

std::string StopSignalsText() {
    return "Ctrl-C or Ctrl-Break";
}
