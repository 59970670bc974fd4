#pragma once

#include <string>
#include <vector>

// The program file dialog's actions.
enum TOpenAction { oaOpenFile, oaBrowseFile, oaAddLanguage, oaRemoveLanguage };

// What the program file dialog's behaviour asks of the dialog that shows it: the program file's
// edit, the language list (its items, their selection and the current item), the actions'
// enabling, the modal run and the system's file chooser. Texts are UTF-8.
class TOpenDialogView {
public:
    virtual ~TOpenDialogView() = default;

    virtual std::string ProgramFile() const = 0;
    virtual void SetProgramFile(const std::string& Name) = 0;

    virtual int LanguageCount() const = 0;
    virtual std::string Language(int Index) const = 0;
    virtual void AppendLanguage(const std::string& Name) = 0;
    virtual void DeleteLanguage(int Index) = 0;
    // The item at From taken out and put in at To, as it is.
    virtual void MoveLanguage(int From, int To) = 0;
    virtual bool LanguageSelected(int Index) const = 0;
    virtual void SetLanguageSelected(int Index, bool Selected) = 0;
    // The focused item; -1 when none. Setting it leaves the selection as it is.
    virtual int CurrentLanguage() const = 0;
    virtual void SetCurrentLanguage(int Index) = 0;

    virtual void SetActionEnabled(TOpenAction Action, bool Enabled) = 0;
    // Shows the dialog modally; true when it closed with Open.
    virtual bool ShowModal() = 0;
    // The system's file-open dialog with the "Intel Hex (*.hex)" filter, existing files only:
    // the chosen full paths in the order it lists them; empty when cancelled.
    virtual std::vector<std::string> ChooseFiles(const std::string& Title, bool MultiSelect) = 0;
};
