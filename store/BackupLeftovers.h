#pragma once

#include <chrono>
#include <string>
#include <vector>

// Files in a backup folder that belong to no usable backup: a name reserved (its HEX file)
// whose JSON file never came, and the hidden temporary files of a write that did not end
// (".px80-backup-....json.XXXXXX"). A process killed at the wrong moment leaves them.

struct TBackupLeftover {
    std::string Path;
    std::chrono::system_clock::time_point Modified;
    // The process that made it, from its name (the number after the time); 0 when the name
    // does not tell.
    long Pid = 0;
};

// The leftovers in Folder, by name. A folder that does not exist holds none; one that cannot
// be read raises Exception.
std::vector<TBackupLeftover> ListBackupLeftovers(const std::string& Folder);

// True while the process that made Leftover still runs: it may be writing the file now.
bool LeftoverInUse(const TBackupLeftover& Leftover);

// Removes the file; raises Exception when it cannot.
void RemoveBackupLeftover(const TBackupLeftover& Leftover);

// The pid in a backup file's name (px80-backup-<yyyyMMdd-HHmmss-zzz>-<pid>..., hidden or not);
// 0 when Name is not one.
long BackupNamePid(const std::string& Name);
