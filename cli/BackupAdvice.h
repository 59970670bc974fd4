#pragma once

#include "cli/console/Console.h"

#include "store/BackupStore.h"
#include "store/RestoreCommand.h"

#include <string>
#include <vector>

// What the command line tells the operator of the backups a --range download keeps of the
// blocks it erases: which are left over, and the commands that finish or remove them.

// The command line that finishes the download a backup was made for: a restore of its range
// on its port, at its speed, with the ID its panel accepted and its image file, from the
// program now running. BackupDir goes in when it is not the default folder.
std::string RestoreCommand(const TBackupInfo& Backup, const std::string& BackupDir);

// On stderr: the usable backups in Folder left over by downloads of the same range, each with
// its restore command, or why the folder could not be read (Problem, when not empty): the
// download goes on as usual.
void TellUnfinishedBackups(TSessionOutput& Output, const std::vector<TBackupInfo>& Backups,
                           const std::string& Problem, const std::string& Folder);

// On stderr, after "This panel may still need the unfinished backup FILE": for each backup
// Needed, the command that finishes it and, for a panel that is not its own, the one that
// removes it.
void TellBackupsNeeded(TSessionOutput& Output, const std::vector<TBackupInfo>& Needed,
                       const std::string& Folder);

// On stderr, once a session has ended: the backups kept earlier that the panel may still need
// (TellBackupsNeeded); where a backup left behind is and the command that
// finishes the job; or, for a panel that is done, that its backup could not be removed, with
// the files left over and the command that removes them.
void TellBackupLeft(TSessionOutput& Output, const TFileBackup& Backup, const std::string& Folder);
