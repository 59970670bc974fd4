#pragma once

#include "app/Dialogs.h"
#include "app/GuiCalls.h"
#include "app/QtMessageClient.h"
#include "app/WindowJob.h"
#include "app/WindowRecords.h"
#include "core/Component.h"
#include "flash/FlashTypes.h"
#include "flash/M16CFlash.h"
#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"

#include <QMainWindow>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class TAboutBox;
class TCheckPortsDialog;
class THistoryDialog;
class TOpenForm;

// The session's view of ProgressBar1: every move is done on the GUI thread while the worker
// waits.
class TProgressBarAdapter : public TProgressBar {
public:
    TProgressBarAdapter(QProgressBar* Bar, TGuiCalls& Calls);
    int Min() const override { return 0; }
    int Max() const override { return 100; }
    int Position() const override { return FPosition.load(); }
    void SetPosition(int Position) override;

private:
    QProgressBar* FBar;
    TGuiCalls& FCalls;
    std::atomic<int> FPosition{0};
};

// The operator's main window: owns the flash controller and the opened program's image,
// drives the controller from its menus and keeps the operator's choices in the settings file.
class TForm1 : public QMainWindow, public TComponent {
public:
    // ExecutablePath decides where the settings file is (ChooseSettingsFile): beside it when
    // there, else the user's own. Empty means the running program's.
    explicit TForm1(const std::string& ExecutablePath = std::string());
    ~TForm1() override;

    TMessageClient* HostedMessageClient() override { return &FMessageClient; }

    // The windows File > Open and Help > About show; set once at start-up.
    void SetOpenForm(TOpenForm* Form) { OpenForm = Form; }
    void SetAboutBox(TAboutBox* Box) { AboutBox = Box; }

    const std::string& SettingsFile() const { return FSettingsFile; }
    // The device the download runs on now; empty when none runs.
    std::string DownloadDevice() const;
    // The dialog of Help > Check Ports..., once it has been opened.
    TCheckPortsDialog* CheckPortsDialog() const { return FCheckPorts; }
    // The file each download's record is appended to ([Records] File); empty when none.
    const std::string& RecordFile() const { return FRecords.FileName(); }
    // The records of the downloads: the file, and the database and its writer.
    const TWindowRecords& Records() const { return FRecords; }
    // The dialog of View > History, once it has been opened.
    THistoryDialog* HistoryDialog() const { return FHistory; }

    // The update handlers of every action, as the idle-time cycle runs them.
    void UpdateActions();

    // The log (InfoBox) as lines, and the operations the progress handler uses.
    std::vector<std::string> LogLines() const;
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
    void FormCreate(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void FormCloseQuery(TObject* Sender, bool& CanClose);
    void FileOpenExecute(TObject* Sender);
    void FlashStartExecute(TObject* Sender);
    void FlashStopExecute(TObject* Sender);
    void FlashOptionsProgramExecute(TObject* Sender);
    void FlashOptionsVerifyExecute(TObject* Sender);
    void CommsSelectClick(TObject* Sender);
    void CommSpeedSelectClick(TObject* Sender);
    void HelpAboutExecute(TObject* Sender);
    void HelpCheckPortsExecute(TObject* Sender);
    void ViewHistoryExecute(TObject* Sender);
    void FileOpenJobExecute(TObject* Sender);
    void FileCloseJobExecute(TObject* Sender);
    void NullActionExecute(TObject* Sender);
    void FlashInProgressUpdate(TObject* Sender);
    void FlashStartUpdate(TObject* Sender);
    void FlashStopUpdate(TObject* Sender);
    void FlashOptionsProgramUpdate(TObject* Sender);
    void FlashOptionsVerifyUpdate(TObject* Sender);
    void M16CFlash1FlashProgressEvent(TComponent* Sender, TFlashProgress Progress);
    void SelectSoftwareIDs();

    // Components.
    QProgressBar* ProgressBar1 = nullptr;
    QPlainTextEdit* InfoBox = nullptr;
    QStringList SupportedSwIDs; // never visible: the supported-ID table
    TM16CFlash* M16CFlash1 = nullptr;

    QMenu* MenuFile = nullptr;
    QMenu* MenuFlash = nullptr;
    QMenu* MenuOptions = nullptr;
    QMenu* MenuComms = nullptr;
    QMenu* CommPort = nullptr;
    QMenu* CommSpeed = nullptr;
    QMenu* MenuView = nullptr;
    QMenu* MenuHelp = nullptr;

    QAction* FileOpen = nullptr;
    QAction* FileOpenJob = nullptr;
    QAction* FileCloseJob = nullptr;
    QAction* FlashStart = nullptr;
    QAction* FlashOptions = nullptr; // the Options submenu's own entry
    QAction* FlashStop = nullptr;
    QAction* FlashOptionsProgram = nullptr;
    QAction* FlashOptionsVerify = nullptr;
    QAction* HelpAbout = nullptr;
    QAction* HelpCheckPorts = nullptr; // never greyed: it opens no port of its own accord
    QAction* ViewHistory = nullptr;    // never greyed: it only reads the records
    QAction* Comms = nullptr;          // the Comms menu's own entry
    std::array<QAction*, 8> COM{};
    QAction* Spd9600 = nullptr;
    QAction* Spd19200 = nullptr;
    QAction* Spd38400 = nullptr;
    QAction* Spd57600 = nullptr;
    QActionGroup* PortGroup = nullptr;
    QActionGroup* SpeedGroup = nullptr;

    // The opened program's image, or none.
    std::unique_ptr<TBinaryImage> LoadedImage;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    class TInfoBoxLog : public TLogSink {
    public:
        explicit TInfoBoxLog(TForm1& Form) : FForm(Form) {}
        void Clear() override;
        void Append(const std::string& Line) override;

    private:
        TForm1& FForm;
    };

    void CreateMenus();
    void ExtendInfoBox(const QString& Text);
    void ReadDevicePaths(const class TIniFile& Ini);
    void ConnectAction(QAction* Action, void (TForm1::*Handler)(TObject*));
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

    TQtMessageClient FMessageClient;
    TGuiCalls FCalls;
    std::unique_ptr<TProgressBarAdapter> FProgressBar;
    TInfoBoxLog FInfoBoxLog{*this};
    std::string FSettingsFile;
    TWindowRecords FRecords;
    TOpenForm* OpenForm = nullptr;
    TAboutBox* AboutBox = nullptr;
    TCheckPortsDialog* FCheckPorts = nullptr;
    THistoryDialog* FHistory = nullptr;
    QTimer* FSessionWatch = nullptr; // runs the update cycle while a session runs
    bool FCentred = false;
    std::unique_ptr<TWindowJob> FJob;
    TMenuSettings FMenuSettings;
};
