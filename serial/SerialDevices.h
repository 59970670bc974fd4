#pragma once

#include <string>
#include <vector>

// The serial devices present on this computer, each as the name that --port takes (with where a
// stable alias leads, as "alias -> device"). One file a system (SerialDevicesPosix.cpp,
// SerialDevicesWin32.cpp).
std::vector<std::string> SerialDevicesPresent();
