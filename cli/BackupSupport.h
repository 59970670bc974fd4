#pragma once

#include "cli/Console.h"

#include "flash/BlockBackup.h"
#include "store/BackupStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The command line's side of the backups a --range download keeps of the blocks it erases.

// --backup-dir, or the default folder ($XDG_STATE_HOME/px80flash/backups).
std::string BackupFolder(const std::string& Option);

// The command line that finishes the download a backup was made for: a restore of its range
// on its port, at its speed, with the ID its panel accepted and its image file, from the
// program now running. BackupDir goes in when it is not the default folder.
std::string RestoreCommand(const TBackupInfo& Backup, const std::string& BackupDir);

// An argument as a POSIX shell takes it back: as it is when it holds only safe characters,
// else in single quotes.
std::string ShellWord(const std::string& Argument);

// "0xF8100-0xF82FF".
std::string RangeText(std::uint32_t Start, std::uint32_t End);

// On stderr: the usable backups in Folder left over by downloads of Start..End, each with its
// restore command; Except (a JSON path) is left out. A folder that cannot be read is told and
// passed over: the download goes on as usual.
void ListUnfinishedBackups(TSessionOutput& Output, const std::string& Folder, std::uint32_t Start,
                           std::uint32_t End, const std::string& Except = {});

// On stderr, once a session has ended: where a backup left behind is and the command that
// finishes the job; or why one that was to go could not be removed.
void TellBackupLeft(TSessionOutput& Output, const TFileBackup& Backup, const std::string& Folder);
