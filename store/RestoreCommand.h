#pragma once

#include "store/BackupRecord.h"

#include <cstdint>
#include <string>

// The command that finishes a download a backup was kept for, as the command line and the
// station window both tell it to the operator.

// The line that comes before every command finishing a job.
extern const char* const RestartFirstLine;

// The command line that finishes the download a backup was made for: a restore of its range
// on its port, at its speed, with the ID its panel accepted and its image file, run by Program
// (the command-line programmer). BackupDir goes in when it is not the default folder.
std::string RestoreCommand(const TBackupInfo& Backup, const std::string& BackupDir,
                           const std::string& Program);

// The command line that removes the backup (of a panel that turned out not to be its own),
// run by Program.
std::string RemoveBackupCommand(const TBackupInfo& Backup, const std::string& Program);

// An argument as a POSIX shell takes it back: as it is when it holds only safe characters,
// else in single quotes.
std::string ShellWord(const std::string& Argument);

// "0xF8100-0xF82FF".
std::string RangeText(std::uint32_t Start, std::uint32_t End);
