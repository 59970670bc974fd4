#pragma once

#include <string>
#include <vector>

// Where the IDs that a session tried came from.
enum class TIDSource {
    Given,      // --id (read, and flash or verify with --range)
    ImageTable, // the image's line of the supported-ID table (a whole-image flash or verify)
};

// Why the panel accepted none of the software IDs (the failure "Software ID not matched"), as
// "hint: " lines for the operator: the IDs tried, then what to do about it.
std::vector<std::string> SoftwareIDHints(const std::vector<std::string>& Tried, TIDSource Source);

// Hint lines for a failure Text of a session that tried Tried: those of SoftwareIDHints for
// "Software ID not matched", none for any other failure.
std::vector<std::string> SessionFailureHints(const std::string& Text,
                                             const std::vector<std::string>& Tried,
                                             TIDSource Source);

// Why Device could not be opened, in the words that flash's hints use ("/dev/ttyUSB0 does not
// exist (No such file or directory)", "no permission to open ...", "... is in use by process
// 1234 (minicom)"), joined by "; "; Failure (the opening's own text) when nothing more can be
// told.
std::string PortOpenReason(const std::string& Device, const std::string& Failure);
