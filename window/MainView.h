#pragma once

#include <functional>
#include <string>

class TMessageClient;

// The main window's menu items, as the window's behaviour names them. Each toolkit's window
// maps them to its own menu entries.
enum TMenuItem {
    miFileOpen,
    miFileOpenJob,
    miFileCloseJob,
    miFlashStart,
    miFlashStop,
    miFlashOptions, // the Options submenu's own entry
    miFlashOptionsProgram,
    miFlashOptionsVerify,
    miComms, // the Comms menu's own entry
    miCOM1,
    miCOM2,
    miCOM3,
    miCOM4,
    miCOM5,
    miCOM6,
    miCOM7,
    miCOM8,
    miSpd9600,
    miSpd19200,
    miSpd38400,
    miSpd57600,
    miHelpAbout,
    miHelpCheckPorts,
    miViewHistory,
    miNone
};
constexpr int MenuItemCount = miNone;

// The two radio groups of the Comms menu.
enum TMenuGroup { mgPort, mgSpeed };

// What the main window's behaviour asks of the window that shows it. Every call comes on the
// GUI thread, except RunOnGuiThread. Texts are UTF-8.
class TMainView {
public:
    virtual ~TMainView() = default;

    // Menus.
    virtual void SetMenuEnabled(TMenuItem Item, bool Enabled) = 0;
    virtual void SetMenuVisible(TMenuItem Item, bool Visible) = 0;
    virtual void SetMenuChecked(TMenuItem Item, bool Checked) = 0;
    // Checks Item alone in its group; miNone leaves no item of the group checked.
    virtual void CheckRadioItem(TMenuGroup Group, TMenuItem Item) = 0;
    virtual void SetMenuCaption(TMenuItem Item, const std::string& Caption) = 0;
    virtual void SetTitle(const std::string& Title) = 0;

    // The log (InfoBox): cleared, a line appended, or the last line extended; each scrolls the
    // last line into view.
    virtual void ClearLog() = 0;
    virtual void AppendLogLine(const std::string& Line) = 0;
    virtual void ExtendLogLine(const std::string& Text) = 0;
    // ProgressBar1, 0 to 100.
    virtual void SetProgress(int Position) = 0;
    // Paints what is pending at once.
    virtual void Repaint() = 0;

    // Boxes: the general error box (ErrorBoxText of Message, titled ApplicationTitle, error
    // icon, OK); a box with OK and no icon; the confirmation box ("Confirm", "&Yes", "&No").
    virtual void ShowException(const std::string& Message) = 0;
    virtual void MessageBox(const std::string& Text, const std::string& Caption) = 0;
    virtual bool Confirm(const std::string& Text) = 0;
    // The system's file-open dialog for a job file (*.px80job); empty when cancelled.
    virtual std::string AskJobFile() = 0;

    // Centres the program file dialog over the main window (top first), before it is run.
    virtual void CentreOpenDialog() = 0;
    // Help > About, Help > Check Ports... and View > History: the toolkit's own windows.
    virtual void ShowAbout() = 0;
    virtual void ShowCheckPorts() = 0;
    virtual void ShowHistory() = 0;

    // Any thread: runs Call on the GUI thread and returns once it has run (at once when called
    // on the GUI thread). After the window has begun to close it may return without running.
    virtual void RunOnGuiThread(const std::function<void()>& Call) = 0;
    // The message window the serial port announces itself through.
    virtual TMessageClient* MessageClient() = 0;
};
