// px80flash-cli with the boot-loader pauses cut short, for tests that run whole sessions of the
// whole flash against the simulated panel (minutes at the real pacing). Nothing else differs
// from the program.
#include "cli/Commands.h"
#include "line/PanelDownload.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    // Pauses 50 times shorter, reply time-outs 5 times shorter (100 ms a byte); a test that runs
    // several stations at once keeps the real time-outs, which a loaded machine can exceed.
    const char* Real = std::getenv("PX80_FAST_REAL_REPLY_TIMEOUTS");
    SetSessionPacing(0.02, Real && std::strcmp(Real, "1") == 0 ? 1.0 : 0.2);
    return CliMain(argc, argv);
}
