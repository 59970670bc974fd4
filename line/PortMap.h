#pragma once

#include <string>

// The window's settings file: px80flash.ini in the folder that holds the executable when it is
// there, else the user's own (ChooseSettingsFile).
std::string SettingsFilePath();

// Reads the [Ports] section of the settings file (keys COM1..COM8, device paths; names in any
// letter case) into the serial layer's COMn mapping. A missing file or key leaves that port's
// default.
void ApplyPortMap(const std::string& SettingsFile);
