#pragma once

#include "winapp/Win32.h"

#include "serial/EventLoopMessageClient.h"
#include "winapp/GuiCalls.h"
#include "winapp/MenuBar.h"
#include "window/MainView.h"
#include "window/MainWindow.h"

#include <memory>
#include <string>

#include <windows.h>

class TAboutBox;
class TOpenForm;

// The main window, Form1, drawn by the system's own controls: its menu bar, the log (InfoBox,
// a read-only multi-line edit) and ProgressBar1. It shows what the window's behaviour asks of
// it, and forwards each command to the behaviour's handler of the same name.
class TMainFrame : public TMainView {
public:
    // The window's class name, by which it can be found.
    static constexpr const wchar_t* ClassName = L"TForm1";

    explicit TMainFrame(HINSTANCE Instance);
    ~TMainFrame() override;
    TMainFrame(const TMainFrame&) = delete;
    TMainFrame& operator=(const TMainFrame&) = delete;

    // Makes the window and its controls and reads the settings (FormCreate); false when the
    // system refused the window.
    bool Create(const std::string& SettingsFile);
    void Show(int ShowCommand);
    HWND Handle() const { return FHandle; }
    TLogSink& InfoBoxLog() { return FWindow->InfoBoxLog(); }

    void SetOpenForm(TOpenForm* Form);
    void SetAboutBox(TAboutBox* Box) { FAboutBox = Box; }

    // The idle-time update cycle: the menus follow the download state.
    void UpdateActions();

    // TMainView.
    void SetMenuEnabled(TMenuItem Item, bool Enabled) override;
    void SetMenuVisible(TMenuItem Item, bool Visible) override;
    void SetMenuChecked(TMenuItem Item, bool Checked) override;
    void CheckRadioItem(TMenuGroup Group, TMenuItem Item) override;
    void SetMenuCaption(TMenuItem Item, const std::string& Caption) override;
    void SetTitle(const std::string& Title) override;
    void ClearLog() override;
    void AppendLogLine(const std::string& Line) override;
    void ExtendLogLine(const std::string& Text) override;
    void SetProgress(int Position) override;
    void Repaint() override;
    void ShowException(const std::string& Message) override;
    void MessageBox(const std::string& Text, const std::string& Caption) override;
    bool Confirm(const std::string& Text) override;
    std::string AskJobFile() override;
    void CentreOpenDialog() override;
    void ShowAbout() override;
    void ShowCheckPorts() override {}
    void ShowHistory() override {}
    void RunOnGuiThread(const std::function<void()>& Call) override;
    TMessageClient* MessageClient() override { return FMessages.get(); }

    // Handlers: each the behaviour's of the same name.
    void FormCloseQuery(bool& CanClose);
    void FileOpenExecute();
    void FileOpenJobExecute();
    void FileCloseJobExecute();
    void FlashStartExecute();
    void FlashStopExecute();
    void FlashOptionsProgramExecute();
    void FlashOptionsVerifyExecute();
    void CommsSelectClick(TMenuItem Item);
    void CommSpeedSelectClick(TMenuItem Item);
    void HelpAboutExecute();
    void NullActionExecute();

private:
    static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L);
    LRESULT HandleMessage(UINT Message, WPARAM W, LPARAM L);
    void CreateControls();
    // Sizes and font for the window's dots per inch.
    void Layout(UINT Dpi, const RECT* Suggested);
    int Scale(int Pixels) const { return MulDiv(Pixels, static_cast<int>(FDpi), 96); }
    void Command(TMenuItem Item);
    void CloseRequest();
    // Logging off or shutting down: a download under way is aborted as if Stop had been
    // answered Yes, and ends (writing its record) before the system goes on.
    bool QueryEndSession();
    void EndSession(bool Ending);
    void AddLogText(const std::wstring& Text);

    HINSTANCE FInstance;
    HWND FHandle = nullptr;
    HWND FInfoBox = nullptr;
    HWND FProgressBar1 = nullptr;
    HFONT FFont = nullptr;
    HICON FBigIcon = nullptr;
    HICON FSmallIcon = nullptr;
    UINT FDpi = 96;
    TMenuBar FMenus;
    TGuiCalls FCalls;
    std::unique_ptr<TEventLoopMessageClient> FMessages;
    std::unique_ptr<TMainWindow> FWindow;
    TOpenForm* FOpenForm = nullptr;
    TAboutBox* FAboutBox = nullptr;
    int FLogLines = 0;
    bool FWatching = false; // the session watch timer runs
    bool FEnding = false;   // the session of the user ends: no boxes
    bool FCentred = false;
};
