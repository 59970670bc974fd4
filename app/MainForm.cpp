#include "app/MainForm.h"

#include "app/AboutBox.h"
#include "app/CheckPortsDialog.h"
#include "app/FileOpen.h"
#include "app/HistoryDialog.h"
#include "app/Style.h"
#include "core/Exception.h"
#include "core/IniFile.h"
#include "core/SettingsPath.h"
#include "core/SystemInfo.h"
#include "image/SoftwareIds.h"
#include "serial/SerialComms.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Client area of the window; the memo and the bar are wider and are clipped by it.
constexpr int ClientWidth = 312;
constexpr int ClientHeight = 186;

// The log's memo; its viewport can be narrowed to the part of it that the window shows.
class TMemo : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    using QPlainTextEdit::setViewportMargins;
};

QString QStr(const std::string& S) {
    return QString::fromStdString(S);
}

} // namespace

// ---------------------------------------------------------------------------------------------

TProgressBarAdapter::TProgressBarAdapter(QProgressBar* Bar, TGuiCalls& Calls)
    : FBar(Bar), FCalls(Calls) {}

void TProgressBarAdapter::SetPosition(int Position) {
    FPosition.store(Position);
    FCalls.Run([this, Position] { FBar->setValue(Position); });
}

// ---------------------------------------------------------------------------------------------

void TForm1::TInfoBoxLog::Clear() {
    FForm.InfoBox->clear();
}

void TForm1::TInfoBoxLog::Append(const std::string& Line) {
    FForm.AppendLine(Line);
}

// ---------------------------------------------------------------------------------------------

TForm1::TForm1(const std::string& ExecutablePath) : QMainWindow(nullptr), TComponent(nullptr) {
    setObjectName("Form1");
    setWindowTitle(ApplicationTitle);
    setFont(DesignFont());
    // Single border: system menu and minimise only, never resized or maximised.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    auto* Client = new QWidget(this);
    Client->setObjectName("ClientArea");
    Client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(Client);

    ProgressBar1 = new QProgressBar(Client);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(0, 171, 345, 22);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    auto* Memo = new TMemo(Client);
    InfoBox = Memo;
    InfoBox->setObjectName("InfoBox");
    InfoBox->setGeometry(0, 0, 345, 169);
    InfoBox->setReadOnly(true);
    InfoBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    InfoBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Long lines wrap, and they wrap inside the part of the memo the window shows: the memo
    // reaches past the client area's right edge, scroll bar included.
    InfoBox->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    int Hidden = 345 - ClientWidth - InfoBox->verticalScrollBar()->sizeHint().width();
    Memo->setViewportMargins(0, 0, std::max(0, Hidden), 0);

    for (const std::string& Line : SupportedSoftwareIDs)
        SupportedSwIDs << QStr(Line);

    CreateMenus();
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // The controller finds the message window through us, its owner.
    M16CFlash1 = new TM16CFlash(this);
    M16CFlash1->SetFlashOptions({ofErase, ofProgram, ofVerify});
    M16CFlash1->SetSoftwareIDs({ErasedDeviceID});
    FProgressBar = std::make_unique<TProgressBarAdapter>(ProgressBar1, FCalls);
    M16CFlash1->SetProgressBar(FProgressBar.get());
    M16CFlash1->SetOnFlashProgressEvent([this](TComponent* Sender, TFlashProgress Progress) {
        FRecords.Progress(Progress);
        FCalls.Run([this, Sender, Progress] { M16CFlash1FlashProgressEvent(Sender, Progress); });
    });
    M16CFlash1->SetErrorBox([this](const std::string& Text, const std::string& Caption) {
        FRecords.Failed(Text);
        FCalls.Run([this, &Text, &Caption] { Dialogs().MessageBox(this, Text, Caption); });
    });
    // The record is on the disk before the session counts as ended; a record that cannot be
    // written is reported like any failed command, and the operator closes that box first.
    M16CFlash1->SetOnDownloadComplete([this](TComponent*) {
        try {
            FRecords.Finish(*M16CFlash1);
        } catch (const std::exception& E) {
            const std::string Message = E.what();
            FCalls.Run([this, &Message] { Dialogs().ShowException(this, Message); });
        }
    });

    std::string Exe = ExecutablePath.empty() ? QCoreApplication::applicationFilePath().toStdString()
                                             : ExecutablePath;
    FSettingsFile = ChooseSettingsFile(SettingsFileName(Exe));

    FSessionWatch = new QTimer(this);
    FSessionWatch->setInterval(50);
    connect(FSessionWatch, &QTimer::timeout, this, [this] { UpdateActions(); });

    // The idle-time update cycle: whenever the loop is about to wait.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { UpdateActions(); });

    Guarded([this] { FormCreate(this); });
    UpdateActions();
}

TForm1::~TForm1() {
    // A worker still in a session must never wait for us while we wait for it: release it,
    // refuse its further calls, and ask it to stop.
    FCalls.Shutdown();
    // A probe under way ends before the window it asks about.
    delete FCheckPorts;
    FCheckPorts = nullptr;
    M16CFlash1->AbortFlash();
    while (M16CFlash1->InProgress())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Guarded([this] { FormDestroy(this); });
    M16CFlash1->SetProgressBar(nullptr);
    delete M16CFlash1; // stops and joins the worker, frees the serial port object
    M16CFlash1 = nullptr;
}

void TForm1::ConnectAction(QAction* Action, void (TForm1::*Handler)(TObject*)) {
    connect(Action, &QAction::triggered, this, [this, Action, Handler] {
        Guarded([this, Action, Handler] { (this->*Handler)(Action); });
        // Check marks and enabling follow the state the command left at once.
        UpdateActions();
    });
}

void TForm1::CreateMenus() {
    QMenuBar* MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");
    MainMenu1->setNativeMenuBar(false);

    FileOpen = new QAction("Open...", this);
    FileOpen->setObjectName("FileOpen");
    FlashStart = new QAction("Start", this);
    FlashStart->setObjectName("FlashStart");
    FlashStop = new QAction("Stop", this);
    FlashStop->setObjectName("FlashStop");
    FlashStop->setVisible(false);
    FlashOptionsProgram = new QAction("Program", this);
    FlashOptionsProgram->setObjectName("FlashOptionsProgram");
    FlashOptionsProgram->setCheckable(true);
    FlashOptionsProgram->setChecked(true);
    FlashOptionsVerify = new QAction("Verify", this);
    FlashOptionsVerify->setObjectName("FlashOptionsVerify");
    FlashOptionsVerify->setCheckable(true);
    FlashOptionsVerify->setChecked(true);
    HelpAbout = new QAction("About", this);
    HelpAbout->setObjectName("HelpAbout");
    HelpCheckPorts = new QAction("Check Ports...", this);
    HelpCheckPorts->setObjectName("HelpCheckPorts");
    FileOpenJob = new QAction("Open Job...", this);
    FileOpenJob->setObjectName("FileOpenJob");
    FileCloseJob = new QAction("Close Job", this);
    FileCloseJob->setObjectName("FileCloseJob");
    FileCloseJob->setVisible(false);
    ViewHistory = new QAction("History", this);
    ViewHistory->setObjectName("ViewHistory");

    MenuFile = MainMenu1->addMenu("File");
    MenuFile->setObjectName("MenuFile");
    MenuFile->addAction(FileOpen);
    MenuFile->addAction(FileOpenJob);
    MenuFile->addAction(FileCloseJob);

    MenuFlash = MainMenu1->addMenu("Fl&ash");
    MenuFlash->setObjectName("MenuFlash");
    MenuFlash->addAction(FlashStart);
    MenuFlash->addAction(FlashStop);
    MenuOptions = MenuFlash->addMenu("Options");
    MenuOptions->setObjectName("MenuOptions");
    FlashOptions = MenuOptions->menuAction();
    FlashOptions->setObjectName("FlashOptions");
    MenuOptions->addAction(FlashOptionsProgram);
    MenuOptions->addAction(FlashOptionsVerify);

    MenuComms = MainMenu1->addMenu("Comms");
    MenuComms->setObjectName("MenuComms");
    Comms = MenuComms->menuAction();
    Comms->setObjectName("Comms");
    CommPort = MenuComms->addMenu("Port");
    CommPort->setObjectName("CommPort");
    PortGroup = new QActionGroup(this);
    PortGroup->setExclusive(true);
    for (int Tag = 0; Tag < CommPortCount; ++Tag) {
        QAction* Item = new QAction(QString("COM&%1").arg(Tag + 1), PortGroup);
        Item->setObjectName(QString("COM%1").arg(Tag + 1));
        Item->setCheckable(true);
        Item->setData(Tag);
        CommPort->addAction(Item);
        COM[Tag] = Item;
        ConnectAction(Item, &TForm1::CommsSelectClick);
    }
    COM[0]->setChecked(true);

    CommSpeed = MenuComms->addMenu("Speed");
    CommSpeed->setObjectName("CommSpeed");
    SpeedGroup = new QActionGroup(this);
    SpeedGroup->setExclusive(true);
    auto AddSpeed = [this](const char* Name, const char* Caption, int Tag) {
        QAction* Item = new QAction(Caption, SpeedGroup);
        Item->setObjectName(Name);
        Item->setCheckable(true);
        Item->setData(Tag);
        CommSpeed->addAction(Item);
        ConnectAction(Item, &TForm1::CommSpeedSelectClick);
        return Item;
    };
    Spd9600 = AddSpeed("Spd9600", "&9600", cb9600);
    Spd19200 = AddSpeed("Spd19200", "&19200", cb19200);
    Spd38400 = AddSpeed("Spd38400", "&38400", cb38400);
    Spd57600 = AddSpeed("Spd57600", "&57600", cb57600);
    Spd38400->setChecked(true);

    MenuView = MainMenu1->addMenu("View");
    MenuView->setObjectName("MenuView");
    MenuView->addAction(ViewHistory);

    MenuHelp = MainMenu1->addMenu("Help");
    MenuHelp->setObjectName("MenuHelp");
    MenuHelp->addAction(HelpAbout);
    MenuHelp->addAction(HelpCheckPorts);

    ConnectAction(FileOpen, &TForm1::FileOpenExecute);
    ConnectAction(FlashStart, &TForm1::FlashStartExecute);
    ConnectAction(FlashStop, &TForm1::FlashStopExecute);
    ConnectAction(FlashOptions, &TForm1::NullActionExecute);
    ConnectAction(FlashOptionsProgram, &TForm1::FlashOptionsProgramExecute);
    ConnectAction(FlashOptionsVerify, &TForm1::FlashOptionsVerifyExecute);
    ConnectAction(HelpAbout, &TForm1::HelpAboutExecute);
    ConnectAction(HelpCheckPorts, &TForm1::HelpCheckPortsExecute);
    ConnectAction(ViewHistory, &TForm1::ViewHistoryExecute);
    ConnectAction(Comms, &TForm1::NullActionExecute);
    ConnectAction(FileOpenJob, &TForm1::FileOpenJobExecute);
    ConnectAction(FileCloseJob, &TForm1::FileCloseJobExecute);
}

void TForm1::Guarded(const std::function<void()>& Handler) {
    try {
        Handler();
    } catch (const std::exception& E) {
        Dialogs().ShowException(this, E.what());
    }
}

void TForm1::UpdateActions() {
    if (!M16CFlash1 || !FSessionWatch)
        return;
    const bool RunningBefore = M16CFlash1->InProgress();
    FlashInProgressUpdate(FileOpen);
    FlashStartUpdate(FlashStart);
    FlashInProgressUpdate(FlashOptions);
    FlashStopUpdate(FlashStop);
    FlashOptionsProgramUpdate(FlashOptionsProgram);
    FlashOptionsVerifyUpdate(FlashOptionsVerify);
    FlashInProgressUpdate(Comms);
    JobUpdate();
    // Nothing tells the window that a session has ended: the worker counts as finished only
    // after its last call to us, so the update as the loop goes idle after that call can still
    // see it running, and nothing may wake the loop again. Look again until a whole update has
    // seen no session.
    if (!RunningBefore && !M16CFlash1->InProgress())
        FSessionWatch->stop();
    else if (!FSessionWatch->isActive())
        FSessionWatch->start();
}

// ----- log ------------------------------------------------------------------------------------

std::vector<std::string> TForm1::LogLines() const {
    std::vector<std::string> Lines;
    const QTextDocument* Document = InfoBox->document();
    if (Document->isEmpty())
        return Lines;
    for (QTextBlock Block = Document->begin(); Block.isValid(); Block = Block.next())
        Lines.push_back(Block.text().toStdString());
    return Lines;
}

void TForm1::AppendLine(const std::string& Line) {
    if (InfoBox->document()->isEmpty()) {
        InfoBox->setPlainText(QStr(Line));
    } else {
        QTextCursor Cursor(InfoBox->document());
        Cursor.movePosition(QTextCursor::End);
        Cursor.insertBlock();
        Cursor.insertText(QStr(Line));
    }
    InfoBox->moveCursor(QTextCursor::End);
    InfoBox->ensureCursorVisible();
}

void TForm1::ExtendLastLine(const std::string& Text) {
    ExtendInfoBox(QStr(Text));
}

void TForm1::ExtendInfoBox(const QString& Text) {
    QTextCursor Cursor(InfoBox->document());
    Cursor.movePosition(QTextCursor::End);
    Cursor.insertText(Text);
    InfoBox->moveCursor(QTextCursor::End);
    InfoBox->ensureCursorVisible();
}

// ----- handlers -------------------------------------------------------------------------------

void TForm1::FormCreate(TObject*) {
    LoadedImage.reset();
    TIniFile Ini(FSettingsFile);
    ReadDevicePaths(Ini);
    FRecords.ReadSettings(Ini);

    TFlashOptions Options = M16CFlash1->FlashOptions();
    if (Ini.ReadInteger("FlashOptions", "Verify", 1) != 0)
        Options.Include(ofVerify);
    else
        Options.Exclude(ofVerify);
    M16CFlash1->SetFlashOptions(Options);

    Options = M16CFlash1->FlashOptions();
    if (Ini.ReadInteger("FlashOptions", "Program", 1) != 0)
        Options.Include(ofProgram);
    else
        Options.Exclude(ofProgram);
    M16CFlash1->SetFlashOptions(Options);

    // A port the menu does not offer falls back to COM1.
    int Port = Ini.ReadInteger("Comms", "Port", 0);
    if (Port < 0 || Port >= CommPortCount)
        Port = 0;
    CommsSelectClick(COM[Port]);

    switch (Ini.ReadInteger("Comms", "Speed", 38400)) {
    case 9600:
        CommSpeedSelectClick(Spd9600);
        break;
    case 19200:
        CommSpeedSelectClick(Spd19200);
        break;
    case 57600:
        CommSpeedSelectClick(Spd57600);
        break;
    default:
        CommSpeedSelectClick(Spd38400);
        break;
    }
}

void TForm1::ReadDevicePaths(const TIniFile& Ini) {
    // The [Ports] section maps COMn to a device; it is read here and never written.
    for (int Tag = 0; Tag < CommPortCount; ++Tag) {
        auto Port = static_cast<TCommPort>(Tag);
        std::string Key = "COM" + std::to_string(Tag + 1);
        std::string Path = Ini.ReadString("Ports", Key, std::string());
        if (!Path.empty())
            TSerialComms::SetDevicePath(Port, Path);
        QString Caption = QString("COM&%1").arg(Tag + 1);
        std::string Device = TSerialComms::DevicePath(Port);
        if (Device != TSerialComms::DefaultDevicePath(Port))
            Caption += "  " + QStr(Device);
        COM[Tag]->setText(Caption);
    }
}

void TForm1::FormDestroy(TObject*) {
    // The settings are the operator's own: none of a job's values is kept.
    CloseJob();
    TIniFile Ini(FSettingsFile);
    TFlashOptions Options = M16CFlash1->FlashOptions();
    // Keys after a failing one are not written: the first failure ends the handler.
    Ini.WriteInteger("FlashOptions", "Program", Options.Contains(ofProgram) ? 1 : 0);
    Ini.WriteInteger("FlashOptions", "Verify", Options.Contains(ofVerify) ? 1 : 0);
    Ini.WriteInteger("Comms", "Port", static_cast<int>(M16CFlash1->CommPort()));
    int Speed = 38400;
    switch (M16CFlash1->Baud()) {
    case cb9600:
        Speed = 9600;
        break;
    case cb19200:
        Speed = 19200;
        break;
    case cb57600:
        Speed = 57600;
        break;
    default:
        Speed = 38400;
        break;
    }
    Ini.WriteInteger("Comms", "Speed", Speed);
    LoadedImage.reset();
}

void TForm1::FormCloseQuery(TObject*, bool& CanClose) {
    if (M16CFlash1->InProgress()) {
        CanClose = false;
        FlashStopExecute(this);
    }
}

void TForm1::closeEvent(QCloseEvent* Event) {
    bool CanClose = true;
    Guarded([&] { FormCloseQuery(this, CanClose); });
    if (CanClose)
        Event->accept();
    else
        Event->ignore();
}

void TForm1::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (FCentred)
        return;
    FCentred = true;
    if (QScreen* Screen = screen()) {
        QRect Area = Screen->geometry();
        QRect Frame = frameGeometry();
        move(Area.x() + (Area.width() - Frame.width()) / 2,
             Area.y() + (Area.height() - Frame.height()) / 2);
    }
}

void TForm1::FileOpenExecute(TObject*) {
    if (FJob)
        return;
    if (OpenForm) {
        QRect Main = frameGeometry();
        QRect Dialog = OpenForm->frameGeometry();
        int Top = Main.top() + Main.height() / 2 - Dialog.height() / 2;
        int Left = Main.left() + Main.width() / 2 - Dialog.width() / 2;
        OpenForm->move(Left, Top);
        if (OpenForm->Execute(&LoadedImage) == QDialog::Accepted && LoadedImage) {
            std::vector<std::string> Languages;
            for (int Index = 0; Index < OpenForm->LanguageList->count(); ++Index)
                Languages.push_back(OpenForm->LanguageList->item(Index)->text().toStdString());
            FRecords.ImageOpened(OpenForm->ProgramFileName->text().toStdString(), Languages);
        }
    }
    SelectSoftwareIDs();
}

void TForm1::FlashStartExecute(TObject*) {
    // The database is tried before any port opens: a bad value or a database that refuses
    // stops the download here, in the error box; one that does not answer is told once. The
    // writer is never changed under a session that may be writing with it.
    if (!M16CFlash1->InProgress())
        if (const std::optional<std::string> Warning = FRecords.OpenDatabase())
            AppendLine(*Warning);
    FRecords.Start(*M16CFlash1, LoadedImage.get());
    M16CFlash1->FlashDevice(LoadedImage.get());
}

void TForm1::FlashStopExecute(TObject*) {
    if (Dialogs().Confirm(this, "Do you wish to abort the download ?"))
        M16CFlash1->AbortFlash();
}

void TForm1::FlashOptionsProgramExecute(TObject*) {
    if (FJob)
        return;
    TFlashOptions Options = M16CFlash1->FlashOptions();
    if (!Options.Contains(ofVerify))
        return;
    if (Options.Contains(ofProgram))
        Options.Exclude(ofProgram);
    else
        Options.Include(ofProgram);
    M16CFlash1->SetFlashOptions(Options);
}

void TForm1::FlashOptionsVerifyExecute(TObject*) {
    if (FJob)
        return;
    TFlashOptions Options = M16CFlash1->FlashOptions();
    if (!Options.Contains(ofProgram))
        return;
    if (Options.Contains(ofVerify))
        Options.Exclude(ofVerify);
    else
        Options.Include(ofVerify);
    M16CFlash1->SetFlashOptions(Options);
}

void TForm1::CommsSelectClick(TObject* Sender) {
    auto* Item = qobject_cast<QAction*>(Sender);
    if (!Item || FJob) {
        CheckPortAndSpeed();
        return;
    }
    Item->setChecked(true);
    M16CFlash1->SetCommPort(static_cast<TCommPort>(Item->data().toInt()));
}

void TForm1::CommSpeedSelectClick(TObject* Sender) {
    auto* Item = qobject_cast<QAction*>(Sender);
    if (!Item || FJob) {
        CheckPortAndSpeed();
        return;
    }
    Item->setChecked(true);
    M16CFlash1->SetBaud(static_cast<TCommBaud>(Item->data().toInt()));
}

void TForm1::HelpAboutExecute(TObject*) {
    if (!AboutBox)
        return;
    QRect Main = frameGeometry();
    QRect Box = AboutBox->frameGeometry();
    int Top = Main.top() + (Main.height() - Box.height()) / 2;
    int Left = Main.left() + (Main.width() - Box.width()) / 2;
    AboutBox->move(Left, Top);
    AboutBox->exec();
}

void TForm1::HelpCheckPortsExecute(TObject*) {
    // Checked afresh each time it is opened; a probe under way is left to finish.
    if (!FCheckPorts)
        FCheckPorts =
            new TCheckPortsDialog(this, FSettingsFile, [this] { return DownloadDevice(); });
    else
        FCheckPorts->Check();
    FCheckPorts->show();
    FCheckPorts->raise();
    FCheckPorts->activateWindow();
}

void TForm1::ViewHistoryExecute(TObject*) {
    if (!FHistory)
        FHistory = new THistoryDialog(this);
    // The database the next download would go to; read afresh each time it is opened.
    try {
        FHistory->Load(FRecords.Database(), HostName());
    } catch (const TDatabaseTargetError& E) {
        FHistory->ShowMessage(E.what());
    }
    FHistory->show();
    FHistory->raise();
    FHistory->activateWindow();
}

std::string TForm1::DownloadDevice() const {
    if (!M16CFlash1 || !M16CFlash1->InProgress())
        return {};
    const std::string Device = M16CFlash1->PortDevice();
    return Device.empty() ? TSerialComms::DevicePath(M16CFlash1->CommPort()) : Device;
}

void TForm1::NullActionExecute(TObject*) {}

void TForm1::FlashInProgressUpdate(TObject* Sender) {
    if (auto* Action = qobject_cast<QAction*>(Sender))
        Action->setEnabled(!M16CFlash1->InProgress());
}

void TForm1::FlashStartUpdate(TObject* Sender) {
    if (auto* Action = qobject_cast<QAction*>(Sender)) {
        Action->setEnabled(LoadedImage != nullptr);
        Action->setVisible(!M16CFlash1->InProgress());
    }
}

void TForm1::FlashStopUpdate(TObject* Sender) {
    if (auto* Action = qobject_cast<QAction*>(Sender))
        Action->setVisible(M16CFlash1->InProgress());
}

void TForm1::FlashOptionsProgramUpdate(TObject* Sender) {
    if (auto* Action = qobject_cast<QAction*>(Sender))
        Action->setChecked(M16CFlash1->FlashOptions().Contains(ofProgram));
}

void TForm1::FlashOptionsVerifyUpdate(TObject* Sender) {
    if (auto* Action = qobject_cast<QAction*>(Sender))
        Action->setChecked(M16CFlash1->FlashOptions().Contains(ofVerify));
}

// ----- jobs -----------------------------------------------------------------------------------

void TForm1::FileOpenJobExecute(TObject*) {
    if (M16CFlash1->InProgress())
        return;
    const std::string FileName = Dialogs().OpenJobFile(this);
    if (FileName.empty())
        return;
    try {
        OpenJob(FileName);
    } catch (const std::exception& E) {
        Dialogs().MessageBox(this, E.what(), "Job Error");
    }
}

void TForm1::FileCloseJobExecute(TObject*) {
    if (!M16CFlash1->InProgress())
        CloseJob();
}

void TForm1::OpenJob(const std::string& FileName) {
    if (M16CFlash1->InProgress())
        return;
    // Checked whole before anything of the window changes.
    std::unique_ptr<TWindowJob> Job = OpenWindowJob(FileName, FInfoBoxLog);
    CloseJob();
    FMenuSettings = {M16CFlash1->FlashOptions(), M16CFlash1->CommPort(), M16CFlash1->Baud(),
                     M16CFlash1->SoftwareIDs()};

    TFlashOptions Options = M16CFlash1->FlashOptions();
    Options.Include(ofProgram);
    if (Job->Verify)
        Options.Include(ofVerify);
    else
        Options.Exclude(ofVerify);
    M16CFlash1->SetFlashOptions(Options);
    M16CFlash1->SetCommPort(Job->Port);
    M16CFlash1->SetPortDevice(Job->Device);
    M16CFlash1->SetBaud(Job->Baud);
    M16CFlash1->SetFastMode(Job->Fast);
    M16CFlash1->SetSpeedFallback(Job->SpeedFallback);
    M16CFlash1->SetSoftwareIDs(Job->IDs);
    LoadedImage = std::move(Job->Image);

    const std::vector<std::string>& Files = Job->Program;
    FRecords.SetJob(Job->File.Job.Name, Job->File.Sha256, Job->RecordFile, Job->File.Job.Database,
                    Job->File.Job.Station);
    FRecords.ImageOpened(Files.front(), std::vector<std::string>(Files.begin() + 1, Files.end()));
    setWindowTitle(QStr(std::string(ApplicationTitle) + " - " + Job->File.Job.Name));
    FJob = std::move(Job);
    CheckPortAndSpeed();
    UpdateActions();
}

void TForm1::CloseJob() {
    if (!FJob || M16CFlash1->InProgress())
        return;
    FJob.reset();
    LoadedImage.reset();
    M16CFlash1->SetFlashOptions(FMenuSettings.Options);
    M16CFlash1->SetCommPort(FMenuSettings.Port);
    M16CFlash1->SetPortDevice(std::string());
    M16CFlash1->SetBaud(FMenuSettings.Baud);
    M16CFlash1->SetFastMode(false);
    M16CFlash1->SetSpeedFallback(false);
    M16CFlash1->SetSoftwareIDs(FMenuSettings.IDs);
    FRecords.ClearJob();
    setWindowTitle(ApplicationTitle);
    CheckPortAndSpeed();
    UpdateActions();
}

void TForm1::CheckPortAndSpeed() {
    const auto CheckOne = [](QActionGroup* Group, QAction* Item) {
        // No item of the menu stands for what a job uses: none is checked.
        Group->setExclusionPolicy(Item ? QActionGroup::ExclusionPolicy::Exclusive
                                       : QActionGroup::ExclusionPolicy::ExclusiveOptional);
        if (Item)
            Item->setChecked(true);
        else if (QAction* Checked = Group->checkedAction())
            Checked->setChecked(false);
    };
    const bool OwnDevice = !M16CFlash1->PortDevice().empty();
    CheckOne(PortGroup, OwnDevice ? nullptr : COM[M16CFlash1->CommPort()]);
    QAction* Speed = nullptr;
    for (QAction* Item : SpeedGroup->actions())
        if (Item->data().toInt() == M16CFlash1->Baud())
            Speed = Item;
    CheckOne(SpeedGroup, Speed);
}

void TForm1::JobUpdate() {
    const bool Idle = !M16CFlash1->InProgress();
    FileOpenJob->setEnabled(Idle);
    FileCloseJob->setVisible(FJob != nullptr);
    FileCloseJob->setEnabled(FJob != nullptr && Idle);
    const bool Free = FJob == nullptr;
    for (QAction* Item : PortGroup->actions())
        Item->setEnabled(Free);
    for (QAction* Item : SpeedGroup->actions())
        Item->setEnabled(Free);
    FlashOptionsProgram->setEnabled(Free);
    FlashOptionsVerify->setEnabled(Free);
    if (!Free)
        for (QAction* Locked : {FileOpen, FlashOptions, Comms})
            Locked->setEnabled(false);
}

// ----- software ID selection ------------------------------------------------------------------

void TForm1::SelectSoftwareIDs() {
    if (!LoadedImage)
        return;
    std::vector<std::string> Table;
    for (const QString& Line : SupportedSwIDs)
        Table.push_back(Line.toStdString());
    TSoftwareIDMatch Match = FindSoftwareIDs(ImageID(*LoadedImage), Table);
    // Each line tried replaces the controller's list; an empty table tries none.
    if (!Table.empty())
        M16CFlash1->SetSoftwareIDs(Match.IDs);
    if (!Match.Found()) {
        LoadedImage.reset();
        Dialogs().MessageBox(this, UnknownSoftwareIDMessage, UnknownSoftwareIDTitle);
    }
}

// ----- progress log ---------------------------------------------------------------------------

void TForm1::M16CFlash1FlashProgressEvent(TComponent*, TFlashProgress Progress) {
    TFlashOptions Options = M16CFlash1->FlashOptions();
    switch (Progress) {
    case fpStarted:
        break;
    case fpImageReady:
        AppendLine("Initialising Communications Interface...");
        break;
    case fpSynchronised:
        ExtendLastLine("Complete");
        AppendLine("M16C Flash Version String - ");
        break;
    case fpVersionRead:
        // Eight raw bytes from the device, one character each: never decoded as UTF-8.
        ExtendInfoBox(QString::fromLatin1(M16CFlash1->BootVersion()));
        AppendLine("Verifying Software ID...");
        break;
    case fpIDChecked:
        ExtendLastLine("matched OK");
        AppendLine("Erasing flash program area...");
        break;
    case fpErased:
        ExtendLastLine("Erase complete");
        if (Options.Contains(ofProgram))
            AppendLine("Programming Flash Device...");
        break;
    case fpProgrammed:
        if (Options.Contains(ofProgram))
            ExtendLastLine("Programming complete");
        if (Options.Contains(ofVerify))
            AppendLine("Verifying Flash Device...");
        break;
    case fpVerified:
        if (Options.Contains(ofVerify))
            ExtendLastLine("OK");
        break;
    default:
        break;
    }
    repaint();
}
