#pragma once

#include "app/AboutBox.h"
#include "app/FileOpen.h"
#include "app/MainForm.h"
#include "app/StationWindow.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The program's three windows, made in start-up order: the main window, then the program file
// dialog and the about box. The two dialogs belong to the main window, so that the window
// system keeps them over it (on Wayland a dialog without a parent opens anywhere). Destroyed
// last made first; the main window writes its settings as it goes.
struct TWindows {
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TOpenForm> OpenForm;
    std::unique_ptr<TAboutBox> AboutBox;
};

// ExecutablePath as for TForm1: empty means the running program's.
TWindows CreateWindows(const std::string& ExecutablePath = std::string());

// What the command line asks for. The main window takes no arguments; "--station JOB" opens
// the station window of a job instead; --help and --version only print. Parsed before the
// window system is opened, so that these and a refusal work without a display.
struct TStartupChoice {
    std::optional<std::string> StationJob; // the job of --station; none: the main window
    bool Help = false;                     // --help or -h: print StartupHelp
    bool Version = false;                  // --version: print StartupVersion
    std::string Error;   // StartupUsage for arguments that are none of these; empty when in order
    std::string Problem; // with Error: what is wrong with them ("unknown argument 'x'")
};
TStartupChoice ParseStartupArguments(const std::vector<std::string>& Arguments);

// The usage line shown for arguments that are not understood.
extern const char* const StartupUsage;
// What --help prints: the usage line, what the program does and its options.
std::string StartupHelp();
// What --version prints: "px80flash 1.0.0".
std::string StartupVersion();

// Whether a refusal at start-up is shown in a box as well as on standard error: only when a
// display is there and standard error goes to no terminal (started from a desktop menu).
bool StartupErrorBox(bool DisplayPresent, bool StderrIsTerminal);

// The station window of the job JobFile, not yet shown: the settings file's [Ports] mapping,
// [Records] File (used when the job names no Record file) and [Records] Database read as the
// main window reads them, backups in the default folder; the records database tried once.
// Raises Exception when the job cannot be run, with a text that names it (also a bad database
// value, or a database that refuses). ExecutablePath as for TForm1.
std::unique_ptr<TStationWindow> CreateStationWindow(const std::string& JobFile,
                                                    const std::string& ExecutablePath = {});

// Shows the station window and runs the application until it has closed, with the stop
// signals taken as TStationWindow::StopSignalled says. Returns the window's exit code.
int RunStationWindow(TStationWindow& Window);
