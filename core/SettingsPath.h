#pragma once

#include <string>

// Where the settings file lives, one rule for the window and the command line:
// - px80flash.ini beside the program, when it is there already (a portable copy, or a build
//   folder set up by hand or by a script);
// - otherwise the user's own: $XDG_CONFIG_HOME/px80flash/px80flash.ini, or
//   ~/.config/px80flash/px80flash.ini when that variable is unset (or not an absolute path);
//   %APPDATA%\px80flash\px80flash.ini on Windows.
//   This holds even when the program's folder could be written, as an installed program's
//   folder can be by root; the folder is made when the file is first written.

// The settings file beside a program: its path with the extension replaced by ".ini", or
// ".ini" appended when it has none (px80flash -> px80flash.ini, X.exe -> X.ini).
std::string SettingsFileName(const std::string& ExecutablePath);

// $XDG_CONFIG_HOME/px80flash/px80flash.ini or $HOME/.config/px80flash/px80flash.ini
// (%APPDATA%\px80flash\px80flash.ini on Windows); empty when no variable names a folder.
std::string UserSettingsFile();

// BesideProgram when a file (or a link) of that name exists, else UserSettingsFile(), or
// BesideProgram again when there is no user folder to go to.
std::string ChooseSettingsFile(const std::string& BesideProgram);
