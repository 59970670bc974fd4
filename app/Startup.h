#pragma once

#include "app/AboutBox.h"
#include "app/FileOpen.h"
#include "app/MainForm.h"

#include <memory>
#include <string>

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
