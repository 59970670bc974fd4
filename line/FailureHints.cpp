/*
 * Turns failures into operator text: SessionFailureHints gives software-ID hints only for the
 * ID-not-matched failure, and PortOpenReason folds the port hints into one reason line.
 */
#include "line/FailureHints.h"

#include "doctor/PortHint.h"
#include "flash/FlashTypes.h"

std::vector<std::string> SoftwareIDHints(const std::vector<std::string>& Tried, TIDSource Source) {
    std::vector<std::string> Hints;
    if (!Tried.empty()) {
        std::string List;
        for (const std::string& ID : Tried)
            List += (List.empty() ? "" : ", ") + ID;
        Hints.push_back(std::string(Tried.size() == 1 ? "hint: the software ID tried: "
                                                      : "hint: the software IDs tried: ") +
                        List);
    }
    // The advice depends on where the IDs came from: the image's table points to a program the
    // table lacks, while given IDs get the advice to try another with --id.
    if (Source == TIDSource::ImageTable)
        Hints.push_back("hint: the panel's program has an ID that this image's table does not "
                        "hold");
    else
        Hints.push_back("hint: give another ID with --id: the ID of the program that the panel "
                        "holds, which 'px80flash-cli info PROGRAM.hex' prints");
    return Hints;
}

std::vector<std::string> SessionFailureHints(const std::string& Text,
                                             const std::vector<std::string>& Tried,
                                             TIDSource Source) {
    // The failure is recognised by comparing its text with feIDNotMatched's text, so any other
    // wording yields no hints.
    if (Text == FlashErrorText(feIDNotMatched))
        return SoftwareIDHints(Tried, Source);
    return {};
}

std::string PortOpenReason(const std::string& Device, const std::string& Failure) {
    static const std::string Prefix = "hint: ";
    std::string Reason;
    for (std::string Hint : PortOpenHints(Device)) {
        // The "hint: " prefix is dropped because the hints become one reason, joined by "; ".
        if (Hint.rfind(Prefix, 0) == 0)
            Hint.erase(0, Prefix.size());
        Reason += (Reason.empty() ? "" : "; ") + Hint;
    }
    // With no hints at all, the opening's own Failure text is the reason.
    return Reason.empty() ? Failure : Reason;
}
