#pragma once

#include <ctime>
#include <string>

// What the system tells about the user, the machine and its clock. One implementation per
// system, chosen by the build (SystemInfoPosix.cpp, SystemInfoWindows.cpp).

// The calendar fields of Time in the local time zone.
std::tm LocalCalendarTime(std::time_t Time);

// This machine's host name; empty when the system gives none.
std::string HostName();

// The user's home folder: $HOME when set and not empty, else the one the user database
// names; empty when neither gives one.
std::string HomeFolder();
