// Takes pictures of the operator's windows for a look by eye: the main window with a log, each
// of its menus opened, the program file dialog, the about box and the boxes it shows.
//
//     px80flash-screenshots OUTPUT-FOLDER

#include "app/AboutBox.h"
#include "app/Dialogs.h"
#include "app/FileOpen.h"
#include "app/MainForm.h"
#include "app/Startup.h"
#include "app/Style.h"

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
    for (QMenu* Menu : {Form1.MenuFile, Form1.MenuFlash, Form1.MenuComms, Form1.MenuHelp}) {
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
    return 0;
}
