#include "cli/StopReport.h"

const char* const FlashIncompleteText =
    "The panel's flash is incomplete: flash it again before use.";

namespace {

// What the session was doing after it had reported Stage.
std::string StageWords(int Stage, const TFlashOptions& Options) {
    switch (Stage) {
    case fpImageReady:
        return "while initialising communications";
    case fpSynchronised:
        return "while reading the boot loader's version";
    case fpVersionRead:
        return "while verifying the software ID";
    case fpIDChecked:
        return "while erasing the flash";
    case fpErased:
        if (Options.Contains(ofProgram))
            return "while programming the flash";
        return Options.Contains(ofVerify) ? "while verifying the flash" : "after erasing the flash";
    case fpProgrammed:
        return Options.Contains(ofVerify) ? "while verifying the flash"
                                          : "after programming the flash";
    default:
        return "before it reached the panel";
    }
}

} // namespace

std::vector<std::string> StopLines(int LastStage, const TFlashOptions& Options, bool Ranged) {
    std::vector<std::string> Lines{"The download was stopped " + StageWords(LastStage, Options) +
                                   "."};
    // Until the ID check has been reported the session has sent no erase: a stop before it
    // ends the session at that report.
    if (LastStage < fpIDChecked) {
        Lines.push_back("The panel is unchanged: nothing was erased or programmed.");
        return Lines;
    }
    if (Ranged)
        return Lines;
    if (LastStage >= fpProgrammed && Options.Contains(ofProgram))
        Lines.push_back("The panel's flash is programmed but not verified: verify it, or flash it "
                        "again, before use.");
    else
        Lines.push_back(FlashIncompleteText);
    return Lines;
}
