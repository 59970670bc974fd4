#pragma once

#include "app/Dialogs.h"
#include "app/GuiCalls.h"
#include "app/QtMessageClient.h"
#include "core/Component.h"
#include "flash/FlashTypes.h"
#include "flash/M16CFlash.h"
#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"
#include "window/MainView.h"
#include "window/MainWindow.h"
#include "window/WindowRecords.h"

#include <QMainWindow>
#include <QStringList>

#include <array>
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

// The operator's main window in Qt: a view of the window's behaviour (TMainWindow), which owns
// the flash controller and the opened program's image. Each menu command is forwarded to the
// behaviour's handler of the same name.
class TForm1 : public QMainWindow, public TComponent, private TMainView {
public:
    // ExecutablePath decides where the settings file is (ChooseSettingsFile): beside it when
    // there, else the user's own. Empty means the running program's.
    explicit TForm1(const std::string& ExecutablePath = std::string());
    ~TForm1() override;

    TMessageClient* HostedMessageClient() override { return &FMessageClient; }

    // The windows File > Open and Help > About show; set once at start-up.
    void SetOpenForm(TOpenForm* Form);
    void SetAboutBox(TAboutBox* Box) { AboutBox = Box; }

    const std::string& SettingsFile() const { return FWindow->SettingsFile(); }
    // The device the download runs on now; empty when none runs.
    std::string DownloadDevice() const;
    // The dialog of Help > Check Ports..., once it has been opened.
    TCheckPortsDialog* CheckPortsDialog() const { return FCheckPorts; }
    // The file each download's record is appended to ([Records] File); empty when none.
    const std::string& RecordFile() const { return Records().FileName(); }
    // The records of the downloads: the file, and the database and its writer.
    const TWindowRecords& Records() const { return FWindow->Records(); }
    // The dialog of View > History, once it has been opened.
    THistoryDialog* HistoryDialog() const { return FHistory; }

    // The update handlers of every action, as the idle-time cycle runs them.
    void UpdateActions();

    // The log (InfoBox) as lines, and the operations the progress handler uses.
    std::vector<std::string> LogLines() const;
    void AppendLine(const std::string& Line);
    void ExtendLastLine(const std::string& Text);
    TLogSink& InfoBoxLog() { return FWindow->InfoBoxLog(); }

    // File > Open Job...: the job's image, IDs, port, speed and options in place of the menus,
    // which stay locked until File > Close Job. Raises with the refusal's text; the window is
    // then as it was.
    void OpenJob(const std::string& FileName);
    void CloseJob();
    bool JobOpen() const { return FWindow->JobOpen(); }

    // Runs Handler; an exception escaping it is shown in the general error box.
    void Guarded(const std::function<void()>& Handler);

    // Handlers, forwarded to the behaviour's.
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

private:
    // The behaviour; before every member that refers to it.
    std::unique_ptr<TMainWindow> FWindow;

public:
    // The opened program's image, or none: the behaviour's.
    std::unique_ptr<TBinaryImage>& LoadedImage;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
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
    void ShowCheckPorts() override;
    void ShowHistory() override;
    void RunOnGuiThread(const std::function<void()>& Call) override;
    TMessageClient* MessageClient() override { return &FMessageClient; }

    // The menu entry of an item, and the item of an entry (miNone for none).
    QAction* ItemAction(TMenuItem Item) const;
    TMenuItem ActionItem(TObject* Sender) const;

    void CreateMenus();
    void ExtendInfoBox(const QString& Text);
    void ConnectAction(QAction* Action, void (TForm1::*Handler)(TObject*));

    TQtMessageClient FMessageClient;
    TGuiCalls FCalls;
    TOpenForm* OpenForm = nullptr;
    TAboutBox* AboutBox = nullptr;
    TCheckPortsDialog* FCheckPorts = nullptr;
    THistoryDialog* FHistory = nullptr;
    QTimer* FSessionWatch = nullptr; // runs the update cycle while a session runs
    bool FCentred = false;
    std::array<QAction*, MenuItemCount> FItems{};
};
