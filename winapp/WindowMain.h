#pragma once

#include "winapp/Win32.h"

// The window program's whole run: the main window, the program file dialog and the about box,
// and the message loop until the main window has closed. Returns the exit code (0).
int WindowMain(HINSTANCE Instance, int ShowCommand);
