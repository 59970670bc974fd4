#pragma once

#include "flash/FlashTypes.h"

#include <string>
#include <vector>

// What a stop left of a download that writes the panel, as lines for the operator: the stage
// the download was stopped at, then the panel's state. LastStage: the last stage the session
// reported (TFlashProgress; -1 none), Options: the session's. Ranged: a --range download,
// whose kept backup tells how to finish the panel once anything may have been erased; then
// only the stage, and that nothing changed when the stop came before the erase.
std::vector<std::string> StopLines(int LastStage, const TFlashOptions& Options, bool Ranged);

// The state line of a whole-image download stopped after its erase had begun.
extern const char* const FlashIncompleteText;
