#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The checks of the arguments that several commands take: each raises TUsageError with the
// text that tells what is wrong.

// A program file and up to seven language files, as the positional arguments give them.
struct TProgramFiles {
    std::string Program;
    std::vector<std::string> Languages;
};
// Raises TUsageError when there is no program file or too many language files.
TProgramFiles ProgramFiles(const std::vector<std::string>& Positional);

// --id values, checked; FF-FF-FF-FF-FF-FF-FF when none is given.
std::vector<std::string> CheckedIDs(const std::vector<std::string>& IDs);

// --range START-END, checked for its form and order (TUsageError otherwise).
std::pair<std::uint32_t, std::uint32_t> CheckedRange(const std::string& Text);

// Raises TUsageError unless First..Last lies in the device's flash, 0xA0000..0xFFFFF. What is
// named in the message: the option(s) that gave the range.
void CheckInsideFlash(std::uint32_t First, std::uint32_t Last, const std::string& What);

// --backup-dir, or the default folder ($XDG_STATE_HOME/px80flash/backups), as an absolute
// path: the commands printed with it must work from any folder.
std::string BackupFolder(const std::string& Option);
