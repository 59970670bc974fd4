// px80flash-cli with the boot-loader pauses cut short, for tests that run whole sessions of the
// whole flash against the simulated panel (minutes at the real pacing). Nothing else differs
// from the program.
#include "cli/Commands.h"
#include "line/PanelDownload.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    // Pauses 50 times shorter, reply time-outs 5 times shorter (100 ms a byte); a test that runs
    // several stations at once asks for 250 ms, which a loaded machine keeps to.
    const char* Longer = std::getenv("PX80_FAST_LONGER_REPLY_TIMEOUTS");
    SetSessionPacing(0.02, Longer && std::strcmp(Longer, "1") == 0 ? 0.5 : 0.2);
    return CliMain(argc, argv);
}
