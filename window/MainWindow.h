#pragma once

#include "core/Component.h"
#include "flash/FlashTypes.h"
#include "flash/M16CFlash.h"
#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"
#include "serial/SerialComms.h"
#include "window/MainView.h"
#include "window/WindowJob.h"
#include "window/WindowRecords.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TIniFile;
class TOpenDialog;

// The main window's behaviour, whichever toolkit shows it: owns the flash controller and the
// opened program's image, drives the controller from the menus' handlers, keeps the menus'
// states, writes the progress log and keeps the operator's choices in the settings file. It
// shows everything through its view; each window forwards its menus' commands to the handlers
// of the same name.
class TMainWindow : public TComponent {
public:
    explicit TMainWindow(TMainView& View);
    ~TMainWindow() override;

    TMessageClient* HostedMessageClient() override { return FView.MessageClient(); }

    // Makes the controller and reads the settings of SettingsFile (FormCreate). Once, when the
    // view's menus exist.
    void Create(const std::string& SettingsFile);
    // Stops a session under way and waits for it, writes the settings (FormDestroy) and frees
    // the controller. Once, while the view still stands; the view refuses further calls from
    // the worker before.
    void Destroy();
    bool Created() const { return M16CFlash1 != nullptr; }

    // The program file dialog File > Open runs; none by default.
    void SetOpenDialog(TOpenDialog* Dialog) { FOpenDialog = Dialog; }

    const std::string& SettingsFile() const { return FSettingsFile; }
    // The device the download runs on now; empty when none runs.
    std::string DownloadDevice() const;
    const TWindowRecords& Records() const { return FRecords; }

    // The update handlers of every item, as the idle-time cycle runs them. Returns whether a
    // session was seen running, before or after: the cycle must then look again, as nothing
    // tells the window that a session has ended.
    bool UpdateActions();

    // The log as the handlers write it.
    void AppendLine(const std::string& Line);
    void ExtendLastLine(const std::string& Text);
    TLogSink& InfoBoxLog() { return FInfoBoxLog; }

    // File > Open Job...: the job's image, IDs, port, speed and options in place of the menus,
    // which stay locked until File > Close Job. Raises with the refusal's text; the window is
    // then as it was.
    void OpenJob(const std::string& FileName);
    void CloseJob();
    bool JobOpen() const { return FJob != nullptr; }

    // Runs Handler; an exception escaping it is shown in the general error box.
    void Guarded(const std::function<void()>& Handler);

    // Handlers.
    void FormCreate();
    void FormDestroy();
    void FormCloseQuery(bool& CanClose);
    void FileOpenExecute();
    void FlashStartExecute();
    void FlashStopExecute();
    void FlashOptionsProgramExecute();
    void FlashOptionsVerifyExecute();
    // Item: the port (speed) item clicked; any other item only checks the items again.
    void CommsSelectClick(TMenuItem Item);
    void CommSpeedSelectClick(TMenuItem Item);
    void HelpAboutExecute();
    void HelpCheckPortsExecute();
    void ViewHistoryExecute();
    void FileOpenJobExecute();
    void FileCloseJobExecute();
    void NullActionExecute();
    void FlashInProgressUpdate(TMenuItem Item);
    void FlashStartUpdate(TMenuItem Item);
    void FlashStopUpdate(TMenuItem Item);
    void FlashOptionsProgramUpdate(TMenuItem Item);
    void FlashOptionsVerifyUpdate(TMenuItem Item);
    void M16CFlash1FlashProgressEvent(TComponent* Sender, TFlashProgress Progress);
    void SelectSoftwareIDs();

    // The supported-ID table (never shown).
    std::vector<std::string> SupportedSwIDs;
    // The controller; from Create to Destroy.
    TM16CFlash* M16CFlash1 = nullptr;
    // The opened program's image, or none.
    std::unique_ptr<TBinaryImage> LoadedImage;

    // The items of the menus' radio groups, and what they stand for.
    static TMenuItem PortItem(int Tag);
    static TMenuItem SpeedItem(TCommBaud Baud); // miNone for a speed the menu does not offer
    static bool IsPortItem(TMenuItem Item) { return Item >= miCOM1 && Item <= miCOM8; }
    static bool IsSpeedItem(TMenuItem Item) { return Item >= miSpd9600 && Item <= miSpd57600; }
    static TCommBaud ItemBaud(TMenuItem Item);

private:
    class TInfoBoxLog : public TLogSink {
    public:
        explicit TInfoBoxLog(TMainWindow& Window) : FWindow(Window) {}
        void Clear() override;
        void Append(const std::string& Line) override;

    private:
        TMainWindow& FWindow;
    };

    // The session's view of ProgressBar1: every move is done on the GUI thread while the
    // worker waits.
    class TProgressBarView : public TProgressBar {
    public:
        explicit TProgressBarView(TMainView& View) : FView(View) {}
        int Min() const override { return 0; }
        int Max() const override { return 100; }
        int Position() const override { return FPosition.load(); }
        void SetPosition(int Position) override;

    private:
        TMainView& FView;
        std::atomic<int> FPosition{0};
    };

    void ConnectController();
    void ReadDevicePaths(const TIniFile& Ini);
    // While a job is open every item that would change what it fixes is greyed.
    void JobUpdate();
    // Port and speed items checked as the controller stands; none where it uses what the
    // menu does not offer.
    void CheckPortAndSpeed();

    // What the menus had set before a job took over, put back when it closes.
    struct TMenuSettings {
        TFlashOptions Options;
        TCommPort Port = spCOM1;
        TCommBaud Baud = cb38400;
        std::vector<std::string> IDs;
    };

    TMainView& FView;
    TInfoBoxLog FInfoBoxLog{*this};
    std::unique_ptr<TProgressBarView> FProgressBar;
    std::string FSettingsFile;
    TWindowRecords FRecords;
    TOpenDialog* FOpenDialog = nullptr;
    std::unique_ptr<TWindowJob> FJob;
    TMenuSettings FMenuSettings;
};
