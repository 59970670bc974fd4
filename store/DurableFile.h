#pragma once

#include <string>

// Files that survive a crash or a power cut at any moment: each write leaves either the
// previous content or the new one, never a mixture, and is on disk when the call returns.
// One implementation a system (DurableFilePosix.cpp, DurableFileWin32.cpp). Every failure raises
// Exception with a message that names the file and the system's reason.

// Creates Folder and its missing parents (new ones readable by the owner only) and syncs each
// parent that gained an entry.
void MakeFolderDurably(const std::string& Folder);

// Replaces (or creates) Folder/Name with Data: a temporary file in the same folder, written and
// fsynced, renamed over Name, then the folder fsynced (on Windows: flushed, and renamed with
// write-through). New files are readable by the owner
// only; a file replaced keeps its mode, and its owner when root replaces it. The temporary
// file is removed on failure.
void WriteFileDurably(const std::string& Folder, const std::string& Name, const std::string& Data);

// Removes Folder/Name (a missing file is no failure when MayBeMissing) and syncs the folder.
// False when there was no such file to remove.
bool RemoveFileDurably(const std::string& Folder, const std::string& Name, bool MayBeMissing);

// The folder part and the name part of Path ("." for a bare name); on Windows a backslash parts
// them too.
std::string FolderOf(const std::string& Path);
std::string NameOf(const std::string& Path);
