#pragma once

#include <filesystem>
#include <string>

// The device a port leads to, as one text that is the same for every name of it: the device
// number of a character device (found without opening it), else the absolute path with its
// symbolic links resolved as far as they exist. One file a system (DeviceIdentityPosix.cpp,
// DeviceIdentityWin32.cpp).
std::string DeviceIdentity(const std::string& DevicePath);
// The part of DeviceIdentity for a path that is no device: the same on every system.
std::string PathIdentity(const std::filesystem::path& Path);
