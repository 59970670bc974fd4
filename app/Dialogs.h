#pragma once

#include "window/WindowTexts.h"

#include <string>
#include <vector>

#include <QObject>

class QFileDialog;
class QWidget;

// The sender every handler of the windows takes.
using TObject = QObject;

// The one file type filter of the program file dialogs. The operator reads "Intel Hex (*.hex)";
// the pattern behind it takes the extension in any letter case, as native dialogs match
// patterns letter for letter and would hide PROGRAM.HEX.
extern const char* const HexFileFilter;

// Sets up a file-open dialog as Browse and Add use it: title, HexFileFilter with only its
// caption shown, existing files only.
void SetUpOpenDialog(QFileDialog& Dialog, const std::string& Title, bool MultiSelect);

// Every box and file chooser the operator interface shows, behind one interface so that tests
// can answer them.
class TDialogs {
public:
    virtual ~TDialogs() = default;

    // The general error box: ErrorBoxText of Message, titled ApplicationTitle, error icon, OK.
    virtual void ShowException(QWidget* Parent, const std::string& Message);
    // A box with an OK button and no icon ("Data Error", "M16C Flash Error").
    virtual void MessageBox(QWidget* Parent, const std::string& Text, const std::string& Caption);
    // The standard confirmation box: question icon, title "Confirm", "&Yes" and "&No".
    virtual bool Confirm(QWidget* Parent, const std::string& Text);
    // The platform's file-open dialog with the "Intel Hex (*.hex)" filter; existing files only.
    // Returns the chosen full paths in the order the dialog lists them, empty when cancelled.
    virtual std::vector<std::string> OpenFiles(QWidget* Parent, const std::string& Title,
                                               bool MultiSelect);
    // The platform's file-open dialog for a job file (*.px80job); empty when cancelled.
    virtual std::string OpenJobFile(QWidget* Parent);
};

// The dialogs in use by the whole program (the real boxes unless a test put its own).
TDialogs& Dialogs();
// Replaces the dialogs in use; nullptr restores the real ones. The caller keeps ownership.
void SetDialogs(TDialogs* Replacement);
