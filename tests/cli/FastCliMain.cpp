// px80flash-cli with the boot-loader pauses cut short, for tests that run whole sessions of the
// whole flash against the simulated panel (minutes at the real pacing). Nothing else differs
// from the program.
#include "cli/Commands.h"
#include "line/PanelDownload.h"

int main(int argc, char** argv) {
    // Pauses 50 times shorter, reply time-outs halved (250 ms a byte): 100 ms a byte was now and
    // then missed on a machine busy with the test run's other builds, failing a sound download.
    SetSessionPacing(0.02, 0.5);
    return CliMain(argc, argv);
}
