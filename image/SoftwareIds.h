#pragma once

#include "image/BinaryImage.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Software ID selection data: the M16C ID code addresses, the supported-ID table and
// the lookup that the window's SelectSoftwareIDs and the command line both use.

// ID1 .. ID7: the top byte of the fixed vectors for undefined instruction, overflow, address
// match, single step, watchdog timer, DBC and NMI.
constexpr std::array<std::uint32_t, 7> SoftwareIdAddresses = {0xFFFDF, 0xFFFE3, 0xFFFEB, 0xFFFEF,
                                                              0xFFFF3, 0xFFFF7, 0xFFFFB};

// The ID of an erased device; first in every line of the table.
inline const std::string ErasedDeviceID = "FF-FF-FF-FF-FF-FF-FF";

// The supported-ID table (the window's hidden list SupportedSwIDs), one comma-joined line per
// group, in order.
extern const std::vector<std::string> SupportedSoftwareIDs;

// The box shown when an image's ID is in no line.
inline const std::string UnknownSoftwareIDMessage = "Unable to match Software to known ID list";
inline const std::string UnknownSoftwareIDTitle = "Data Error";

// The software ID text of an image: the ByteAt of ID1 .. ID7, each as two upper-case hex
// digits, joined by "-" (20 characters). Unwritten addresses read FF.
std::string ImageID(const TBinaryImage& Image);

// A comma-separated line as a list: commas and blanks (codes 1..32) end items, blanks are never
// part of one; blanks around a comma do not make an empty item, two commas in a row do.
std::vector<std::string> SplitSoftwareIDs(const std::string& Line);

// Whole-text comparison that ignores (ASCII) letter case.
bool SameSoftwareID(const std::string& A, const std::string& B);

struct TSoftwareIDMatch {
    // 0-based index of the first line that holds the ID, -1 when none does.
    int Line;
    // That line's IDs in line order. When no line matched: the last line's IDs (what the
    // controller's list is left holding), empty for an empty table.
    std::vector<std::string> IDs;
    bool Found() const { return Line >= 0; }
};

// Finds the first line of Table that contains ID.
TSoftwareIDMatch FindSoftwareIDs(const std::string& ID,
                                 const std::vector<std::string>& Table = SupportedSoftwareIDs);

// A software ID text: seven two-digit hexadecimal numbers joined by "-".
bool IsSoftwareIDText(const std::string& Text);
