#pragma once

#include <string>
#include <vector>

// Why a serial device could not be opened, as far as Linux can tell without opening it (an
// open can pulse the modem lines, which may be wired to the panel's reset), as lines for the
// operator ("hint: ..."): a missing device, something that is no terminal, a missing
// permission with the group that owns the device, or the processes that hold it. Empty when
// nothing can be told.
std::vector<std::string> PortOpenHints(const std::string& DevicePath);

// The processes other than this one that hold DevicePath, as hint lines: those with a lock on
// it first ("hint: <device> is in use by process 1234 (minicom)"), then those that merely have
// it open ("hint: <device> is open in process 812 (ModemManager)"). A process that holds the
// other side of a pseudo-terminal is the line's far end, not a competitor, and is left out.
std::vector<std::string> PortHolderHints(const std::string& DevicePath);

// Processes other than this one that hold a lock on DevicePath (flock or POSIX), from
// /proc/locks: "1234 (minicom)" each.
std::vector<std::string> LockHolders(const std::string& DevicePath);

// Processes other than this one that hold DevicePath open, found by way of /proc/*/fd (only
// processes this user may look into), far ends of a pseudo-terminal left out: "1234 (minicom)"
// each.
std::vector<std::string> DeviceHolders(const std::string& DevicePath);
