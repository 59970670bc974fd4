// Writes an output file of 1 MiB through the command line's writer and sends itself a signal
// once the first piece is written, as a Ctrl-C in the middle of writing would come. Prints the
// name of the file being written at that moment. Arguments: SIGNAL-NUMBER OUTPUT.
#include "cli/system/OutputFile.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const int Signal = std::atoi(argv[1]);
    SetOutputProgressHook([Signal](const std::string& Written) {
        std::printf("%s\n", Written.c_str());
        std::fflush(stdout);
        std::raise(Signal);
    });
    try {
        WriteOutputFile(argv[2], std::string(1 << 20, 'x'));
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", Error.what());
        return 1;
    }
    return 0; // the signal did not stop it
}
