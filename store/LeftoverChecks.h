#pragma once

#include <chrono>
#include <optional>
#include <string>

// What the system tells about a leftover backup file and the program that wrote it. One
// implementation a system.

// When the plain file at Path (not a link, folder or device) was last written; nullopt when
// Path is no such file.
std::optional<std::chrono::system_clock::time_point> PlainFileModified(const std::string& Path);

// Whether the process Pid (this one included) still runs.
bool ProcessRunning(long Pid);
