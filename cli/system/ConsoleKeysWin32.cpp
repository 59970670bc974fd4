/*
 * Reads console keys on Windows as they are typed, without echo: the constructor saves standard
 * input's console mode and clears line input and echo, Take drains the waiting key presses without
 * blocking, and the destructor puts the saved mode back only when the change took hold.
 */
#include "cli/system/ConsoleKeys.h"

#include <windows.h>

struct TConsoleKeys::TState {
    HANDLE Input = INVALID_HANDLE_VALUE;
    DWORD Saved = 0;
    bool Active = false;
};

TConsoleKeys::TConsoleKeys() : FState(std::make_unique<TState>()) {
    FState->Input = GetStdHandle(STD_INPUT_HANDLE);
    // A redirected or absent standard input has no console mode, so Active stays false and Take
    // returns nothing.
    if (FState->Input == INVALID_HANDLE_VALUE || FState->Input == nullptr ||
        !GetConsoleMode(FState->Input, &FState->Saved))
        return;
    // Each key as it is typed, without echo; processed input stays, so Ctrl-C is still a stop.
    const DWORD Keys =
        (FState->Saved & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT;
    FState->Active = SetConsoleMode(FState->Input, Keys) != 0;
}

TConsoleKeys::~TConsoleKeys() {
    if (FState->Active)
        SetConsoleMode(FState->Input, FState->Saved);
}

bool TConsoleKeys::Active() const {
    return FState->Active;
}

std::string TConsoleKeys::Take() {
    std::string Keys;
    if (!FState->Active)
        return Keys;
    for (;;) {
        DWORD Waiting = 0;
        // Counting the waiting events first keeps ReadConsoleInputA from blocking when there are
        // none.
        if (!GetNumberOfConsoleInputEvents(FState->Input, &Waiting) || Waiting == 0)
            return Keys;
        INPUT_RECORD Records[16];
        DWORD Read = 0;
        if (!ReadConsoleInputA(FState->Input, Records, Waiting < 16 ? Waiting : 16, &Read) ||
            Read == 0)
            return Keys;
        for (DWORD I = 0; I < Read; ++I) {
            const INPUT_RECORD& Record = Records[I];
            if (Record.EventType != KEY_EVENT || !Record.Event.KeyEvent.bKeyDown)
                continue;
            const char Key = Record.Event.KeyEvent.uChar.AsciiChar;
            if (Key == 0)
                continue; // shift, arrows and the like
            // A held key may arrive as one event with a repeat count: a count of 3 appends the
            // character three times.
            Keys.append(Record.Event.KeyEvent.wRepeatCount ? Record.Event.KeyEvent.wRepeatCount : 1,
                        Key);
        }
    }
}
