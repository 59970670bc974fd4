#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Why a serial device could not be opened, as far as Linux can tell, as lines for the operator
// ("hint: ..."): a missing device, a missing permission with the group that owns the device,
// or the process that holds its lock (or keeps it open exclusively). Empty when nothing can be
// told.
std::vector<std::string> PortOpenHints(const std::string& DevicePath);

// Processes other than this one that hold a lock on DevicePath (flock or POSIX), from
// /proc/locks: "1234 (minicom)" each.
std::vector<std::string> LockHolders(const std::string& DevicePath);

// Processes other than this one that hold DevicePath open: "1234 (minicom)" each, found by
// way of /proc/*/fd (only processes this user may look into).
std::vector<std::string> DeviceHolders(const std::string& DevicePath);
