// Takes pictures of the operator's windows for a look by eye: the main window with a log, each
// of its menus opened, the program file dialog, the about box and the boxes it shows; the main
// window with a job, the Check Ports dialog, View > History, and the station window with 4 and
// with 16 slots.
//
//     px80flash-screenshots OUTPUT-FOLDER

#include "app/AboutBox.h"
#include "app/CheckPortsDialog.h"
#include "app/Dialogs.h"
#include "app/FileOpen.h"
#include "app/HistoryDialog.h"
#include "app/MainForm.h"
#include "app/Startup.h"
#include "app/StationWindow.h"
#include "app/Style.h"
#include "core/SystemInfo.h"
#include "job/Job.h"
#include "store/FileDigest.h"
#include "store/RecordsDatabase.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace {

QString Folder;

void Settle() {
    for (int Round = 0; Round < 10; ++Round) {
        QApplication::processEvents();
        QEventLoop Loop;
        QTimer::singleShot(20, &Loop, &QEventLoop::quit);
        Loop.exec();
    }
}

void Save(const QPixmap& Picture, const QString& Name) {
    QString Path = QDir(Folder).filePath(Name + ".png");
    if (Picture.isNull() || !Picture.save(Path))
        std::fprintf(stderr, "screenshots: could not save %s\n", qPrintable(Path));
    else
        std::printf("%s\n", qPrintable(Path));
}

// The whole screen when the platform can give it (Xvfb), so that pop-ups are in the picture.
void SaveScreen(const QString& Name, const QRect& Area) {
    QScreen* Screen = QGuiApplication::primaryScreen();
    QPixmap Picture =
        Screen ? Screen->grabWindow(0, Area.x(), Area.y(), Area.width(), Area.height()) : QPixmap();
    if (!Picture.isNull())
        Save(Picture, Name);
}

// A job of the example program and its English language in Folder, on Ports; UnitData: with a
// u32le serial number from 100200 at 0xD4000.
std::string WriteJob(const QString& Folder, const std::string& Name,
                     const std::vector<std::string>& Ports, bool UnitData = false) {
    QDir().mkpath(Folder);
    const auto Path = [&Folder](const char* File) {
        return QDir(Folder).filePath(File).toStdString();
    };
    for (const char* File : {"program.hex", "english.hex"})
        QFile::copy(QString(PX80_EXAMPLES_DIR) + "/" + File, QString::fromStdString(Path(File)));
    TJob Job;
    Job.Name = Name;
    Job.Program = {"program.hex", FileSha256(Path("program.hex")).value_or("")};
    Job.Languages = {{"english.hex", FileSha256(Path("english.hex")).value_or("")}};
    std::unique_ptr<TBinaryImage> Image;
    TLogLines Quiet;
    LoadImage(Path("program.hex"), {Path("english.hex")}, Image, Quiet);
    Job.ImageSha256 = ImageSha256(*Image);
    Job.Ports = Ports;
    Job.Baud = "57600";
    Job.Record = "records.jsonl";
    if (UnitData) {
        Job.UnitData.Address = "0xD4000";
        Job.UnitData.Format = "u32le";
        Job.UnitData.Start = "100200";
    }
    const std::string File =
        QDir(Folder).filePath(QString::fromStdString(Name) + ".px80job").toStdString();
    WriteJobFile(File, JobText(Job));
    return File;
}

// What a slot of the station window shows, told to it as the engine would: a pass, a download
// two thirds through, a failure; the rest as the station found them (ports that are not there).
// UnitData: each download's unit value, and the last passed one's, told too.
void ShowSlot(TStationEvents& Events, std::size_t Slot, int Kind, bool UnitData = false) {
    const TFlashOptions Options{ofErase, ofProgram, ofVerify};
    const auto Version = [] { return std::string("VER.1.00"); };
    const auto Stages = [&](std::initializer_list<TFlashProgress> List) {
        for (TFlashProgress Stage : List)
            Events.Progress(Slot, Stage, Options, Version);
    };
    const auto Value = [&](int Unit, bool Passed) {
        if (UnitData)
            Events.UnitValue(Slot, std::to_string(100200 + Unit), Passed);
    };
    switch (Kind) {
    case 0:
        Events.PanelOn(Slot, Slot + 1);
        Events.StateChanged(Slot, TSlotState::Programming, {});
        Value(static_cast<int>(Slot) + 8, false);
        Stages({fpStarted, fpImageReady, fpSynchronised, fpVersionRead, fpIDChecked, fpErased,
                fpProgrammed, fpVerified});
        Value(static_cast<int>(Slot) + 8, true);
        Events.StateChanged(Slot, TSlotState::Pass, {});
        break;
    case 1:
        Events.PanelOn(Slot, Slot + 1);
        // The panel before it passed.
        Value(static_cast<int>(Slot) + 4, true);
        Events.StateChanged(Slot, TSlotState::Programming, {});
        Value(static_cast<int>(Slot) + 9, false);
        Stages({fpStarted, fpImageReady, fpSynchronised, fpVersionRead, fpIDChecked, fpErased});
        Events.Percent(Slot, 64);
        {
            // Two thirds through the programming of the whole flash: a bit over half the
            // download, the verify still to come.
            TOverallView View;
            View.Percent = 40 + static_cast<int>(Slot % 3) * 9;
            View.Stage = "Programming";
            View.Left = std::chrono::seconds(96 - static_cast<int>(Slot % 3) * 14);
            Events.Overall(Slot, View);
        }
        break;
    case 2:
        Events.PanelOn(Slot, Slot + 1);
        Value(static_cast<int>(Slot) + 2, true);
        Events.StateChanged(Slot, TSlotState::Programming, {});
        Value(static_cast<int>(Slot) + 10, false);
        Stages({fpStarted, fpImageReady, fpSynchronised, fpVersionRead, fpIDChecked});
        Events.Failure(Slot, "Erase Failed");
        Events.StateChanged(Slot, TSlotState::Fail, "Erase Failed");
        break;
    case 3:
        Events.StateChanged(Slot, TSlotState::Waiting, {});
        break;
    default:
        break;
    }
}

// The station window of a job on Ports (none of them there), slots shown as Kinds, at Size.
void StationShot(const QString& Folder, const std::string& Name,
                 const std::vector<std::string>& Ports, const std::vector<int>& Kinds,
                 const QRect& Geometry, const QString& Picture, const std::string& Stop = {}) {
    const bool UnitData = !Stop.empty();
    std::unique_ptr<TStationWindow> Window =
        CreateStationWindow(WriteJob(QDir(Folder).filePath("job"), Name, Ports, UnitData),
                            QDir(Folder).filePath("px80flash").toStdString());
    Window->setGeometry(Geometry);
    Window->show();
    Settle();
    for (std::size_t i = 0; i < Kinds.size() && i < Ports.size(); ++i)
        ShowSlot(Window->Events(), i, Kinds[i], UnitData);
    if (UnitData)
        Window->Events().StationStopped(Stop);
    Settle();
    Save(Window->grab(), Picture);
}

// A machine as the doctor would find it: an FTDI adapter with a slow latency timer, a UART,
// ModemManager running.
class TShownSystem : public TDoctorSystem {
public:
    std::vector<std::string> SerialDevices() override { return {"/dev/ttyS0", "/dev/ttyUSB0"}; }
    TDoctorPortFacts Port(const std::string& Device) override {
        TDoctorPortFacts Facts;
        Facts.Device = Device;
        if (Device != "/dev/ttyS0" && Device != "/dev/ttyUSB0")
            return Facts;
        Facts.Present = true;
        Facts.CharDevice = true;
        Facts.Access = true;
        Facts.UserName = "operator";
        Facts.Driver = "serial8250";
        if (Device == "/dev/ttyUSB0") {
            Facts.Driver = "ftdi_sio";
            Facts.Usb = true;
            Facts.VendorId = "0403";
            Facts.ProductId = "6001";
            Facts.Product = "FT232R USB UART";
            Facts.Serial = "A1B2C3";
            Facts.ByIdNames = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"};
            Facts.LatencyTimerMs = 16;
        }
        return Facts;
    }
    TDoctorSystemFacts System() override {
        TDoctorSystemFacts Facts;
        Facts.ServicesKnown = true;
        Facts.ModemManagerRuns = true;
        return Facts;
    }
    std::string FindAdapterAdvice() const override { return "check 'dmesg' for it"; }
};

// A day of downloads in the default records database: this PC's, of the job "Line 7", at a
// minute apart up to now, a few failed.
void FillRecords() {
    auto Database = OpenRecordsDatabase(DefaultDatabase());
    Database->Prepare();
    const QDateTime Now = QDateTime::currentDateTimeUtc();
    const char* const Causes[] = {"Erase Failed", "Software ID not matched", "Erase Failed",
                                  "Verify Failed"};
    for (int i = 0; i < 60; ++i) {
        TDownloadRecord Record;
        Record.StartTime =
            Now.addSecs(-60 * (60 - i)).toString("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'").toStdString();
        Record.EndTime = Record.StartTime;
        Record.Host = HostName();
        Record.Port = "COM" + std::to_string(i % 4 + 1);
        Record.Program = TRecordFile{"/home/operator/px80/program.hex", {}};
        Record.JobName = "Line 7";
        Record.DurationMs = 41000 + i * 37;
        Record.Result = drOk;
        if (i % 13 == 5) {
            Record.Result = drFailed;
            Record.ErrorText = Causes[(i / 13) % 4];
        }
        Record.RecordId = "5c1d0e2a-0000-4000-8000-" + std::to_string(100000000000 + i);
        Database->Insert(RecordRow(Record, HostName()));
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication Application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: px80flash-screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    Folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(Folder);
    Application.setWindowIcon(ApplicationIcon());
    ApplyApplicationFont();

    // The settings the window reads and writes at exit stay in a folder of our own.
    QTemporaryDir Temp;
    qputenv("XDG_CONFIG_HOME", QDir(Temp.path()).filePath("config").toLocal8Bit());
    // The records database too.
    qputenv("XDG_STATE_HOME", QDir(Temp.path()).filePath("state").toLocal8Bit());
    QDir().mkpath(QDir(Temp.path()).filePath("state/px80flash"));
    FillRecords();
    TWindows Windows = CreateWindows(QDir(Temp.path()).filePath("px80flash").toStdString());
    TForm1& Form1 = *Windows.Form1;
    TOpenForm& OpenForm = *Windows.OpenForm;
    TAboutBox& AboutBox = *Windows.AboutBox;

    // A download's log as the operator sees it, stopped while programming.
    Form1.AppendLine("Reading program.hex");
    Form1.AppendLine("Reading english.hex");
    Form1.AppendLine("Reading german.hex");
    Form1.AppendLine("Reading a-language-file-with-a-rather-long-name-for-the-window.hex");
    for (TFlashProgress Stage :
         {fpStarted, fpImageReady, fpSynchronised, fpVersionRead, fpIDChecked, fpErased})
        Form1.M16CFlash1FlashProgressEvent(Form1.M16CFlash1, Stage);
    Form1.ProgressBar1->setValue(60);
    Form1.show();
    Settle();
    Save(Form1.grab(), "main-window");

    QRect Around = Form1.frameGeometry().adjusted(-10, -10, 200, 200);
    for (QMenu* Menu :
         {Form1.MenuFile, Form1.MenuFlash, Form1.MenuComms, Form1.MenuView, Form1.MenuHelp}) {
        QRect Title = Form1.menuBar()->actionGeometry(Menu->menuAction());
        Menu->popup(Form1.menuBar()->mapToGlobal(Title.bottomLeft()));
        Settle();
        QString Name = "menu-" + Menu->objectName().mid(4).toLower();
        Save(Menu->grab(), Name);
        QMenu* Sub = Menu == Form1.MenuComms   ? Form1.CommPort
                     : Menu == Form1.MenuFlash ? Form1.MenuOptions
                                               : nullptr;
        if (Sub) {
            QRect Entry = Menu->actionGeometry(Sub->menuAction());
            Sub->popup(Menu->mapToGlobal(Entry.topRight()));
            Settle();
            Save(Sub->grab(), Name + "-" + Sub->objectName().toLower());
            SaveScreen("screen-" + Name, Around);
            Sub->hide();
        } else {
            SaveScreen("screen-" + Name, Around);
        }
        Menu->hide();
        Settle();
    }
    Save(Form1.CommSpeed->grab(), "menu-comms-speed");

    OpenForm.ProgramFileName->setText("/home/operator/px80/program.hex");
    for (const char* Name : {"english.hex", "german.hex", "french.hex"})
        OpenForm.LanguageList->addItem(QString("/home/operator/px80/") + Name);
    OpenForm.LanguageList->item(1)->setSelected(true);
    OpenForm.show();
    Settle();
    Save(OpenForm.grab(), "open-dialog");
    OpenForm.hide();

    // The file chooser of Browse and Add, over a folder with names in both letter cases.
    for (const char* Name : {"PROGRAM.HEX", "english.hex", "German.Hex", "notes.txt"}) {
        QFile File(QDir(Temp.path()).filePath(Name));
        File.open(QIODevice::WriteOnly);
    }
    QFileDialog Chooser(&OpenForm);
    SetUpOpenDialog(Chooser, "Select Program File", false);
    Chooser.setDirectory(Temp.path());
    Chooser.show();
    Settle();
    Save(Chooser.grab(), "file-chooser");
    Chooser.hide();

    AboutBox.show();
    Settle();
    Save(AboutBox.grab(), "about-box");
    AboutBox.hide();

    // Help > Check Ports...: COM1 leads to the adapter a download runs on, COM2 to one that is
    // not plugged in.
    {
        const QString Settings = QDir(Temp.path()).filePath("check-ports.ini");
        QFile File(Settings);
        File.open(QIODevice::WriteOnly | QIODevice::Truncate);
        File.write("[Ports]\nCOM1=/dev/ttyUSB0\nCOM2=/dev/ttyUSB1\n");
        File.close();
        TCheckPortsDialog CheckPorts(
            &Form1, Settings.toStdString(), [] { return std::string("/dev/ttyUSB0"); },
            std::make_unique<TShownSystem>());
        CheckPorts.resize(760, 820);
        CheckPorts.show();
        Settle();
        Save(CheckPorts.grab(), "check-ports");
        CheckPorts.hide();
    }

    // View > History: this PC's last downloads.
    Form1.ViewHistory->trigger();
    if (THistoryDialog* History = Form1.HistoryDialog()) {
        for (int Round = 0; Round < 100 && History->Loading(); ++Round)
            Settle();
        Settle();
        Save(History->grab(), "history");
        History->hide();
    }

    QMessageBox Error(QMessageBox::Critical, ApplicationTitle,
                      QString::fromStdString(ErrorBoxText("Language is empty")), QMessageBox::Ok);
    Error.show();
    Settle();
    Save(Error.grab(), "error-box");
    Error.hide();

    QMessageBox Confirm(QMessageBox::Question, "Confirm", "Do you wish to abort the download ?");
    Confirm.addButton("&Yes", QMessageBox::YesRole);
    Confirm.addButton("&No", QMessageBox::NoRole);
    Confirm.show();
    Settle();
    Save(Confirm.grab(), "confirm-box");
    Confirm.hide();

    // The main window with a job of one port: its name in the title, its menus locked.
    Form1.OpenJob(WriteJob(QDir(Temp.path()).filePath("job"), "Line 3", {"COM1"}));
    Form1.ProgressBar1->setValue(0);
    Form1.show();
    Settle();
    Save(Form1.grab(), "main-window-job");
    {
        // Its File menu: Open greyed, Close Job offered; the window under it as the screen has it.
        QRect Title = Form1.menuBar()->actionGeometry(Form1.MenuFile->menuAction());
        Form1.MenuFile->popup(Form1.menuBar()->mapToGlobal(Title.bottomLeft()));
        Settle();
        SaveScreen("screen-menu-file-job", Form1.frameGeometry().adjusted(-10, -10, 200, 120));
        Form1.MenuFile->hide();
        Settle();
    }
    Form1.hide();

    // The station windows: COM1..COM4 lead to devices that are not there, so that the station
    // finds its adapters lost and touches no real port; three slots are then told a pass, a
    // download under way and a failure.
    {
        QFile Settings(QDir(Temp.path()).filePath("px80flash.ini"));
        Settings.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QString Text = "[Ports]\n";
        for (int i = 1; i <= 4; ++i)
            Text += QString("COM%1=%2\n")
                        .arg(i)
                        .arg(QDir(Temp.path()).filePath(QString("absent-%1").arg(i)));
        Settings.write(Text.toUtf8());
    }
    StationShot(Temp.path(), "Line 7", {"COM1", "COM2", "COM3", "COM4"}, {0, 1, 2},
                QRect(0, 0, 900, 660), "station-window");
    // With unit data: each tile's values, and the counter used up.
    StationShot(Temp.path(), "Line 8", {"COM1", "COM2", "COM3", "COM4"}, {0, 1, 2},
                QRect(0, 0, 900, 700), "station-window-unit-data",
                "no unit data left in counter Line 8");
    std::vector<std::string> Sixteen;
    std::vector<int> Kinds;
    for (int i = 0; i < 16; ++i) {
        Sixteen.push_back(QDir(Temp.path())
                              .filePath(QString("serial/by-path/pci-0000:00:14.0-usb-0:%1.%2:1.0-"
                                                "port0")
                                            .arg(i / 4 + 1)
                                            .arg(i % 4 + 1))
                              .toStdString());
        Kinds.push_back(i % 5);
    }
    StationShot(Temp.path(), "Line 7 (16 slots)", Sixteen, Kinds, QRect(0, 0, 1280, 800),
                "station-window-16");
    return 0;
}
