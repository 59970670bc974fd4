#include "app/StartupSystem.h"

#include <windows.h>

bool StartupDisplayPresent() {
    // A desktop is always there for a program that the user started.
    return true;
}

bool StartupStderrIsTerminal() {
    const HANDLE Handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD Mode = 0;
    return Handle != nullptr && Handle != INVALID_HANDLE_VALUE && GetConsoleMode(Handle, &Mode);
}
