#pragma once

#include <string>

// Where this program and its user's files are, as the system says. One file a system
// (UserFoldersPosix.cpp, UserFoldersWin32.cpp); UserSettingsFile (SettingsPath.h) is there too.

// The running program's own file (/proc/self/exe; GetModuleFileName on Windows); empty when the
// system does not say.
std::string ProgramFile();

// The folder for the program's state (its backups): $XDG_STATE_HOME/px80flash or
// ~/.local/state/px80flash on Linux, %LOCALAPPDATA%\px80flash on Windows.
std::string UserStateFolder();

// How the help names the user's folders, as a reader of this system would look for them: the
// settings file's folder ("~/.config/px80flash"; "%APPDATA%\px80flash" on Windows) and the
// backups' default folder (UserStateFolder()/backups, with where the variables point).
std::string UserSettingsFolderText();
std::string BackupFolderText();
