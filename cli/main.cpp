/*
 * Hands the command line to CliMain and exits with its result.
 */
#include "cli/Commands.h"

int main(int argc, char** argv) {
    return CliMain(argc, argv);
}
