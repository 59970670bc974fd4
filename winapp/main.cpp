// px80flash.exe: the operator's window of the PX80 Flash Programmer on Windows, drawn by the
// system's own controls.

#include "winapp/WindowMain.h"

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE, PWSTR, int ShowCommand) {
    return WindowMain(Instance, ShowCommand);
}
