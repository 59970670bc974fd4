#pragma once

// The command line of m16c-bootsim: what it serves and where, read from its arguments.

#include "sim/SimulatedPanel.h"

#include <string>
#include <vector>

struct TBootSimSettings {
    TSimOptions Panel;       // every panel's options, faults included
    std::string SaveFile;    // final flash as Intel HEX on exit; empty = not saved
    int Count = 0;           // --count; 0 = not given (one panel, files and link unnumbered)
    std::string LinkPrefix;  // with Count: links LinkPrefix1..LinkPrefixN
    int FaultPanel = 0;      // with Count: the only panel (1-based) that shows the faults
    std::string ControlPath; // FIFO of commands that change panels; empty = none
};

// The --help text.
extern const char* const BootSimUsage;

// Reads the arguments; raises Exception with a message for the user when they are wrong.
// Returns false when the program should end at once (--help was shown).
bool ParseBootSimArguments(int argc, char** argv, TBootSimSettings& Settings);

// How many panels are served: Count, or 1 without it.
int PanelCount(const TBootSimSettings& Settings);
// Options of panel K (1-based): numbered link and log, faults only where they apply.
TSimOptions PanelOptions(const TBootSimSettings& Settings, int K);
// File that panel K writes its flash into on exit; empty = none.
std::string PanelSaveFile(const TBootSimSettings& Settings, int K);

// "out.hex", 2 -> "out-2.hex"; "dir/trace", 3 -> "dir/trace-3".
std::string NumberedFileName(const std::string& FileName, int K);
