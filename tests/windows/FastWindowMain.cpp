// px80flash.exe with the boot-loader pauses cut short, for the Wine tests of the window, which
// run whole sessions against the simulated panel. Nothing else differs from the program.
#include "line/PanelDownload.h"
#include "winapp/WindowMain.h"

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE, PWSTR, int ShowCommand) {
    // Pauses 50 times shorter, reply time-outs 5 times shorter (100 ms a byte).
    SetSessionPacing(0.02, 0.2);
    return WindowMain(Instance, ShowCommand);
}
