#include "line/DeviceIdentity.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

std::string DeviceIdentity(const std::string& DevicePath) {
    // COM3, com3 and \\.\COM3 are one port.
    std::string Name = DevicePath;
    if (Name.rfind("\\\\.\\", 0) == 0)
        Name = Name.substr(4);
    std::string Upper = Name;
    std::transform(Upper.begin(), Upper.end(), Upper.begin(),
                   [](unsigned char C) { return static_cast<char>(std::toupper(C)); });
    // Needs one digit or more after COM: "COM10" gives "device COM10", while "COM" alone or "COMX"
    // goes by its path.
    if (Upper.size() > 3 && Upper.rfind("COM", 0) == 0 &&
        std::all_of(Upper.begin() + 3, Upper.end(),
                    [](unsigned char C) { return std::isdigit(C) != 0; }))
        return "device " + Upper;
    return PathIdentity(fs::u8path(DevicePath));
}
