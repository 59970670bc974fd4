#pragma once

#include "window/OpenDialog.h"
#include "window/OpenDialogView.h"

#include <array>
#include <string>
#include <vector>

#include <windows.h>

#include <commctrl.h>

// The program file dialog, OpenForm ("Select Files..."), as a dialog resource of the system's
// controls. The file name and the language list live here between openings; the dialog window
// shows them while it is open. The language list is the system's drag list, which moves one
// item at a time (the list selects one item).
class TOpenForm : public TOpenDialogView {
public:
    TOpenForm(HINSTANCE Instance, HWND Owner, TLogSink& Log);

    TOpenDialog& Dialog() { return FDialog; }
    // The next showing is centred over Window (its outer rectangle; top first).
    void CentreOver(HWND Window) { FCentreOver = Window; }

    // TOpenDialogView.
    std::string ProgramFile() const override { return FProgramFile; }
    void SetProgramFile(const std::string& Name) override;
    int LanguageCount() const override { return static_cast<int>(FLanguages.size()); }
    std::string Language(int Index) const override;
    void AppendLanguage(const std::string& Name) override;
    void DeleteLanguage(int Index) override;
    void MoveLanguage(int From, int To) override;
    bool LanguageSelected(int Index) const override { return Index == FSelected; }
    void SetLanguageSelected(int Index, bool Selected) override;
    int CurrentLanguage() const override { return FCurrent; }
    void SetCurrentLanguage(int Index) override { FCurrent = Index; }
    void SetActionEnabled(TOpenAction Action, bool Enabled) override;
    bool ShowModal() override;
    std::vector<std::string> ChooseFiles(const std::string& Title, bool MultiSelect) override;

    // Handlers: each the dialog behaviour's of the same name.
    void BrowseFileExecute();
    void AddLanguageExecute();
    void RemoveLanguageExecute();

private:
    static INT_PTR CALLBACK DialogProc(HWND Window, UINT Message, WPARAM W, LPARAM L);
    INT_PTR HandleMessage(UINT Message, WPARAM W, LPARAM L);
    void InitDialog();
    // The list control shows the items and the selection as they stand.
    void FillList();
    // The drag list's notices; the result goes back through DWLP_MSGRESULT.
    LRESULT DragListNotice(const DRAGLISTINFO& Info);
    // The item under a screen point: the item count below the last item, -1 off the list.
    int DropIndex(POINT Screen, bool& OnTheList) const;
    void Update() { FDialog.UpdateActions(); }

    HINSTANCE FInstance;
    HWND FOwner;
    HWND FHandle = nullptr;
    HWND FCentreOver = nullptr;
    UINT FDragListMessage = 0;
    TOpenDialog FDialog;
    std::string FProgramFile;
    std::vector<std::string> FLanguages;
    int FSelected = -1;
    int FCurrent = -1;
    std::array<bool, 4> FEnabled{true, true, true, true};
};
