// px80flash-cli with the boot-loader pauses cut short, for tests that run whole sessions of the
// whole flash against the simulated panel (minutes at the real pacing). Nothing else differs
// from the program.
#include "cli/Commands.h"
#include "line/PanelDownload.h"

int main(int argc, char** argv) {
    // Pauses 50 times shorter, reply time-outs 5 times shorter (100 ms a byte).
    SetSessionPacing(0.02, 0.2);
    return CliMain(argc, argv);
}
