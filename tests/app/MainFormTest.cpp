// The main window: design, menus, enabling rules, software ID selection, progress log lines,
// general error box and close handling.

#include "app/MainForm.h"
#include "AppTestSupport.h"
#include "app/FileOpen.h"
#include "app/Startup.h"
#include "image/SoftwareIds.h"
#include "serial/SerialComms.h"

#include <QAction>
#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

// Covers 0xA0000 up to 0xFFFFF (0x60000 cells). Byte N goes to the Nth software ID address.
// Negative entries and addresses past the list stay unwritten, so {0xA3, 0x5C, 0x19, 0x77} writes
// four cells and leaves three.
std::unique_ptr<TBinaryImage> ImageWithID(const std::vector<int>& Bytes) {
    auto Image = std::make_unique<TBinaryImage>(0xA0000, 0x60000);
    for (std::size_t Index = 0; Index < Bytes.size(); ++Index)
        if (Bytes[Index] >= 0)
            Image->Cell(SoftwareIdAddresses[Index]) = Bytes[Index];
    return Image;
}

std::vector<std::string> Lines(std::initializer_list<const char*> Texts) {
    return std::vector<std::string>(Texts.begin(), Texts.end());
}

// Captions are compared with their mnemonic ampersands, as the menus hold them.
QStringList Captions(const QList<QAction*>& Actions) {
    QStringList Texts;
    for (QAction* Action : Actions)
        Texts << Action->text();
    return Texts;
}

} // namespace

class TMainFormTest : public QObject {
    Q_OBJECT

private slots:
    // Drops any port-to-device mapping a previous test set, so COM1 and the rest start unmapped.
    void init() { TSerialComms::ResetDevicePaths(); }

    // The window system keeps the dialogs with the main window only when they belong to it
    // (on Wayland, a dialog without a parent opens anywhere).
    void DialogsBelongToTheMainWindow() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        // CreateWindows builds the main window and both dialogs, with the dialogs parented to it.
        TWindows Windows = CreateWindows(Folder.Executable());
        QCOMPARE(Windows.OpenForm->parentWidget(), Windows.Form1.get());
        QCOMPARE(Windows.AboutBox->parentWidget(), Windows.Form1.get());
        QVERIFY(Windows.OpenForm->isWindow());
        QVERIFY(Windows.AboutBox->isWindow());
        // Both dialogs stay hidden until a menu item shows them.
        QVERIFY(!Windows.OpenForm->isVisible());
        QVERIFY(!Windows.AboutBox->isVisible());
        Windows.Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Windows.Form1.get()));

        // Shown from the menus: modal, and transient for the main window.
        auto Check = [&](QDialog* Dialog, bool& Seen) {
            // The timer is queued before the trigger, so it fires inside the dialog's modal loop.
            // It records what the window system sees and then rejects the dialog so that trigger
            // returns.
            QTimer::singleShot(0, Dialog, [&, Dialog] {
                Seen = Dialog->isVisible() && Dialog->isModal() && Dialog->windowHandle() &&
                       Dialog->windowHandle()->transientParent() == Windows.Form1->windowHandle();
                Dialog->reject();
            });
        };
        bool AboutSeen = false;
        Check(Windows.AboutBox.get(), AboutSeen);
        // trigger blocks until the queued reject ends the dialog.
        Windows.Form1->HelpAbout->trigger();
        QVERIFY(AboutSeen);
        bool OpenSeen = false;
        Check(Windows.OpenForm.get(), OpenSeen);
        Windows.Form1->FileOpen->trigger();
        QVERIFY(OpenSeen);
    }

    void Design() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TForm1 Form(Folder.Executable());
        QCOMPARE(Form.windowTitle(), QString("PX80 Flash Programmer"));
        // The size is checked before and after show, so showing must not resize the central
        // widget.
        QCOMPARE(Form.centralWidget()->size(), QSize(312, 186));
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        // Equal minimum and maximum sizes fix the window's size.
        QCOMPARE(Form.minimumSize(), Form.maximumSize());
        QVERIFY(!(Form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(Form.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(Form.centralWidget()->size(), QSize(312, 186));
        QCOMPARE(Form.InfoBox->geometry(), QRect(0, 0, 345, 169));
        QVERIFY(Form.InfoBox->isReadOnly());
        QCOMPARE(Form.ProgressBar1->geometry(), QRect(0, 171, 345, 22));
        QCOMPARE(Form.ProgressBar1->minimum(), 0);
        QCOMPARE(Form.ProgressBar1->maximum(), 100);
        QCOMPARE(Form.SupportedSwIDs.size(), 5);
        QCOMPARE(Form.SupportedSwIDs[2].size(), 41);
        QCOMPARE(Form.SupportedSwIDs[0],
                 QString("FF-FF-FF-FF-FF-FF-FF,A3-5C-19-2E-00-07-00,C1-2F-92-4C-14-54-31"));
        // Before any image, the controller holds only the erased-device ID.
        QCOMPARE(Form.M16CFlash1->SoftwareIDs(), Lines({"FF-FF-FF-FF-FF-FF-FF"}));
        QVERIFY(Form.LoadedImage == nullptr);
    }

    void Menus() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TForm1 Form(Folder.Executable());
        // Only Flash carries a mnemonic in the menu bar.
        QCOMPARE(Captions(Form.menuBar()->actions()),
                 QStringList({"File", "Fl&ash", "Comms", "View", "Help"}));
        QCOMPARE(Captions(Form.MenuView->actions()), QStringList({"History"}));
        QCOMPARE(Captions(Form.MenuFile->actions()),
                 QStringList({"Open...", "Open Job...", "Close Job"}));
        QCOMPARE(Captions(Form.MenuFlash->actions()), QStringList({"Start", "Stop", "Options"}));
        QCOMPARE(Captions(Form.MenuOptions->actions()), QStringList({"Program", "Verify"}));
        QCOMPARE(Captions(Form.MenuComms->actions()), QStringList({"Port", "Speed"}));
        QCOMPARE(
            Captions(Form.CommPort->actions()),
            QStringList({"COM&1", "COM&2", "COM&3", "COM&4", "COM&5", "COM&6", "COM&7", "COM&8"}));
        QCOMPARE(Captions(Form.CommSpeed->actions()),
                 QStringList({"&9600", "&19200", "&38400", "&57600"}));
        QCOMPARE(Captions(Form.MenuHelp->actions()), QStringList({"About", "Check Ports..."}));
        // Tags 0 to 7 follow the captions COM&1 to COM&8.
        for (int Tag = 0; Tag < 8; ++Tag) {
            QCOMPARE(Form.COM[Tag]->data().toInt(), Tag);
            QVERIFY(Form.COM[Tag]->isCheckable());
        }
        // The speed tag is the item's index in the speed menu: 57600 is fourth, tag 3.
        QCOMPARE(Form.Spd57600->data().toInt(), 3);
        QVERIFY(Form.PortGroup->isExclusive());
        QVERIFY(Form.SpeedGroup->isExclusive());
        QVERIFY(Form.FlashOptionsProgram->isCheckable());
        // Program is checkable outside any group, so it toggles independently of Verify.
        QVERIFY(Form.FlashOptionsProgram->actionGroup() == nullptr);
        // Radio items: checking one unchecks its siblings.
        Form.COM[4]->trigger();
        QVERIFY(Form.COM[4]->isChecked());
        QVERIFY(!Form.COM[0]->isChecked());
        // Triggering a port item also moves the controller: tag 4 gives spCOM5.
        QCOMPARE(Form.M16CFlash1->CommPort(), spCOM5);
        Form.Spd9600->trigger();
        QVERIFY(!Form.Spd38400->isChecked());
        QCOMPARE(Form.M16CFlash1->Baud(), cb9600);
    }

    void EnablingWithoutAndWithImage() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TForm1 Form(Folder.Executable());
        Form.UpdateActions();
        QVERIFY(Form.FlashStart->isVisible());
        QVERIFY(!Form.FlashStart->isEnabled());
        QVERIFY(!Form.FlashStop->isVisible());
        QVERIFY(Form.FileOpen->isEnabled());
        QVERIFY(Form.FlashOptions->isEnabled());
        QVERIFY(Form.Comms->isEnabled());
        QVERIFY(Form.HelpAbout->isEnabled());

        // The image has no ID bytes written, which is enough to enable Start.
        Form.LoadedImage = ImageWithID({});
        // The idle cycle follows without an explicit call.
        QVERIFY(!Form.FlashStart->isEnabled());
        // Start becomes enabled only once the idle cycle has run.
        RunIdle();
        QVERIFY(Form.FlashStart->isEnabled());
        QVERIFY(Form.FlashStart->isVisible());
        QVERIFY(!Form.FlashStop->isVisible());
        QVERIFY(Form.FileOpen->isEnabled());
    }

    void EnablingDuringDownloadAndCloseRefusal() {
        // A port that cannot be opened: the session fails, and while its error box is open the
        // download is still in progress.
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TForm1 Form(Folder.Executable());
        Form.show();
        // COM1 is mapped to a device that does not exist, so opening the port fails at the first
        // stage.
        TSerialComms::SetDevicePath(spCOM1, Folder.Path("no-such-tty"));
        Form.LoadedImage = ImageWithID({});
        // The ID bytes are unwritten, so the first line is selected and Start can be enabled.
        Form.SelectSoftwareIDs();
        Form.UpdateActions();
        bool Checked = false;
        // The first confirmation answers No, and the second (set inside the callback) answers Yes.
        // Close is refused either way.
        Dialogs.ConfirmAnswer = false;
        // The callback runs while the error box is up, with the worker still waiting on it.
        Dialogs.OnMessage = [&](const std::string& Text, const std::string& Caption) {
            QCOMPARE(Caption, std::string("M16C Flash Error"));
            QCOMPARE(Text, std::string("Failed to open communications port"));
            QVERIFY(Form.M16CFlash1->InProgress());
            Form.UpdateActions();
            QVERIFY(!Form.FlashStart->isVisible());
            QVERIFY(Form.FlashStop->isVisible());
            QVERIFY(!Form.FileOpen->isEnabled());
            QVERIFY(!Form.FlashOptions->isEnabled());
            QVERIFY(!Form.Comms->isEnabled());
            QVERIFY(Form.HelpAbout->isEnabled());
            // Closing is refused and asks for the abort instead, whatever the answer.
            QVERIFY(!Form.close());
            QVERIFY(Form.isVisible());
            Dialogs.ConfirmAnswer = true;
            QVERIFY(!Form.close());
            QVERIFY(Form.isVisible());
            Checked = true;
        };
        Form.FlashStart->trigger();
        // The session ends only after the error box returns, so this waits for the worker to
        // finish.
        QTRY_VERIFY_WITH_TIMEOUT(!Form.M16CFlash1->InProgress(), 20000);
        QVERIFY(Checked);
        std::size_t Confirms = 0;
        for (const auto& Shown : Dialogs.Shown)
            if (Shown.Kind == "confirm") {
                ++Confirms;
                QCOMPARE(Shown.Text, std::string("Do you wish to abort the download ?"));
            }
        QCOMPARE(Confirms, std::size_t(2));
        // The first stage line gets no result, since the port never opened.
        QCOMPARE(Form.LogLines(), Lines({"Initialising Communications Interface..."}));
        // Back to idle with the same image, through the idle cycle alone.
        RunIdle();
        QVERIFY(Form.FlashStart->isVisible());
        QVERIFY(Form.FlashStart->isEnabled());
        QVERIFY(!Form.FlashStop->isVisible());
        QVERIFY(Form.FileOpen->isEnabled());
        // Idle: closing is allowed and asks nothing.
        Dialogs.Shown.clear();
        // Once idle, close succeeds without a confirmation.
        QVERIFY(Form.close());
        QVERIFY(Dialogs.Shown.empty());
    }

    void StopAsksAndAbortWhenIdleChangesNothing() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TForm1 Form(Folder.Executable());
        Dialogs.ConfirmAnswer = true;
        // Stop while idle still asks. A Yes answer starts nothing and leaves the controller idle.
        Form.FlashStopExecute(&Form);
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        QCOMPARE(Dialogs.Shown[0].Text, std::string("Do you wish to abort the download ?"));
        QVERIFY(!Form.M16CFlash1->InProgress());
    }

    void SelectSoftwareIDs_data() {
        QTest::addColumn<QList<int>>("Bytes");
        QTest::addColumn<QStringList>("IDs");
        QTest::newRow("line 4") << QList<int>{0xA3, 0x5C, 0x19, 0x77, 0x0D, 0x00, 0x6B}
                                << QStringList{"FF-FF-FF-FF-FF-FF-FF", "A3-5C-19-77-0D-00-6B"};
        QTest::newRow("line 1") << QList<int>{0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x00}
                                << QStringList{"FF-FF-FF-FF-FF-FF-FF", "A3-5C-19-2E-00-07-00",
                                               "C1-2F-92-4C-14-54-31"};
        QTest::newRow("line 2") << QList<int>{0xA3, 0x5C, 0x19, 0x2E, 0x52, 0x00, 0x6B}
                                << QStringList{"FF-FF-FF-FF-FF-FF-FF", "F0-0B-33-1C-65-45-58",
                                               "A3-5C-19-2E-52-00-6B"};
        // An image without ID bytes is given the first line, as is one whose ID bytes are all FF.
        QTest::newRow("unwritten")
            << QList<int>{}
            << QStringList{"FF-FF-FF-FF-FF-FF-FF", "A3-5C-19-2E-00-07-00", "C1-2F-92-4C-14-54-31"};
        QTest::newRow("all FF") << QList<int>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}
                                << QStringList{"FF-FF-FF-FF-FF-FF-FF", "A3-5C-19-2E-00-07-00",
                                               "C1-2F-92-4C-14-54-31"};
    }
    void SelectSoftwareIDs() {
        QFETCH(QList<int>, Bytes);
        QFETCH(QStringList, IDs);
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TForm1 Form(Folder.Executable());
        // QFETCH yields a QList, which is copied into the vector that ImageWithID takes.
        Form.LoadedImage = ImageWithID(std::vector<int>(Bytes.begin(), Bytes.end()));
        Form.SelectSoftwareIDs();
        QVERIFY(Form.LoadedImage != nullptr);
        std::vector<std::string> Expected;
        for (const QString& ID : IDs)
            Expected.push_back(ID.toStdString());
        QCOMPARE(Form.M16CFlash1->SoftwareIDs(), Expected);
        // A match raises no dialog.
        QVERIFY(Dialogs.Shown.empty());
    }

    void UnsupportedIDIsRefused() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TForm1 Form(Folder.Executable());
        // Only some ID bytes written: the others read FF and the mix is in no line.
        Form.LoadedImage = ImageWithID({0xA3, 0x5C, 0x19, 0x77});
        Form.SelectSoftwareIDs();
        // A refused image is dropped, so Start cannot be enabled for it.
        QVERIFY(Form.LoadedImage == nullptr);
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        QCOMPARE(Dialogs.Shown[0].Kind, std::string("message"));
        QCOMPARE(Dialogs.Shown[0].Text, std::string("Unable to match Software to known ID list"));
        QCOMPARE(Dialogs.Shown[0].Caption, std::string("Data Error"));
        // The controller is left with the last line's IDs.
        QCOMPARE(Form.M16CFlash1->SoftwareIDs(),
                 Lines({"FF-FF-FF-FF-FF-FF-FF", "D1-0A-86-40-73-65-57"}));
        Form.UpdateActions();
        QVERIFY(!Form.FlashStart->isEnabled());
        // No image: nothing happens.
        Dialogs.Shown.clear();
        Form.SelectSoftwareIDs();
        QVERIFY(Dialogs.Shown.empty());
    }

    // Each byte is printed as two upper-case hex digits and joined by '-': 0x00 becomes "00" and
    // 0x07 becomes "07".
    void LowBytesHaveALeadingZero() {
        auto Image = ImageWithID({0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x00});
        QCOMPARE(ImageID(*Image), std::string("A3-5C-19-2E-00-07-00"));
    }

    void FullStopRule() {
        QCOMPARE(ErrorBoxText("Language is empty"), std::string("Language is empty."));
        QCOMPARE(ErrorBoxText("No default language in place."),
                 std::string("No default language in place."));
        QCOMPARE(ErrorBoxText("Language data area overwritten !"),
                 std::string("Language data area overwritten !"));
        QCOMPARE(ErrorBoxText("ends in a blank "), std::string("ends in a blank "));
        QCOMPARE(ErrorBoxText("line 12"), std::string("line 12."));
        QCOMPARE(ErrorBoxText("a-"), std::string("a-"));
        QCOMPARE(ErrorBoxText("a/"), std::string("a/."));
        QCOMPARE(ErrorBoxText("caf\xE9"), std::string("caf\xE9."));
        QCOMPARE(ErrorBoxText(""), std::string(""));
    }

    void ProgressLogDefaultOptions() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TForm1 Form(Folder.Executable());
        // Stages are sent as integers from fpStarted to fpVerified, covering every value in
        // between.
        for (int Stage = fpStarted; Stage <= fpVerified; ++Stage) {
            // The version line is already last before fpVersionRead is sent, so an earlier stage
            // writes it.
            if (Stage == fpVersionRead)
                QCOMPARE(Form.LogLines().back(), std::string("M16C Flash Version String - "));
            Form.M16CFlash1FlashProgressEvent(Form.M16CFlash1, TFlashProgress(Stage));
        }
        // The boot version is empty until a session has read one.
        QCOMPARE(Form.LogLines(),
                 Lines({"Initialising Communications Interface...Complete",
                        "M16C Flash Version String - ", "Verifying Software ID...matched OK",
                        "Erasing flash program area...Erase complete",
                        "Programming Flash Device...Programming complete",
                        "Verifying Flash Device...OK"}));
    }

    void ProgressLogSynchedAndOutOfRange() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TForm1 Form(Folder.Executable());
        Form.AppendLine("Reading program.hex");
        // With ofSynched, the ID result is appended to the Initialising line and no version line
        // is written.
        Form.M16CFlash1->SetFlashOptions({ofSynched, ofErase, ofProgram, ofVerify});
        for (TFlashProgress Stage :
             {fpStarted, fpImageReady, fpIDChecked, fpErased, fpProgrammed, fpVerified})
            Form.M16CFlash1FlashProgressEvent(Form.M16CFlash1, Stage);
        // Out-of-range stages 8 and 255 add nothing to the log.
        Form.M16CFlash1FlashProgressEvent(Form.M16CFlash1, TFlashProgress(8));
        Form.M16CFlash1FlashProgressEvent(Form.M16CFlash1, TFlashProgress(255));
        QCOMPARE(Form.LogLines(),
                 Lines({"Reading program.hex", "Initialising Communications Interface...matched OK",
                        "Erasing flash program area...Erase complete",
                        "Programming Flash Device...Programming complete",
                        "Verifying Flash Device...OK"}));
    }

    void ProgressLogProgramOffAndVerifyOff() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TForm1 Form(Folder.Executable());
        // Program is off, so the five lines have no programming line: erasing is fourth and
        // verifying fifth.
        Form.M16CFlash1->SetFlashOptions({ofErase, ofVerify});
        for (int Stage = fpStarted; Stage <= fpVerified; ++Stage)
            Form.M16CFlash1FlashProgressEvent(Form.M16CFlash1, TFlashProgress(Stage));
        QCOMPARE(Form.LogLines().size(), std::size_t(5));
        QCOMPARE(Form.LogLines()[3], std::string("Erasing flash program area...Erase complete"));
        QCOMPARE(Form.LogLines()[4], std::string("Verifying Flash Device...OK"));
        // The log is cleared between the two runs so that the line counts start again.
        Form.InfoBox->clear();
        // Verify is off this time, so programming is the fifth and last line.
        Form.M16CFlash1->SetFlashOptions({ofErase, ofProgram});
        for (int Stage = fpStarted; Stage <= fpVerified; ++Stage)
            Form.M16CFlash1FlashProgressEvent(Form.M16CFlash1, TFlashProgress(Stage));
        QCOMPARE(Form.LogLines().size(), std::size_t(5));
        QCOMPARE(Form.LogLines()[4],
                 std::string("Programming Flash Device...Programming complete"));
    }

    void FileOpenLoadsAndSelects() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TForm1 Form(Folder.Executable());
        // The dialog has no parent and writes its lines to the form's info box.
        TOpenForm OpenForm(nullptr, Form.InfoBoxLog());
        Form.SetOpenForm(&OpenForm);
        // A confirmed Open clears this line before reading.
        Form.AppendLine("an old line");
        // Queued before the trigger so it runs inside the dialog's modal loop and confirms it.
        QTimer::singleShot(0, &OpenForm, [&] {
            OpenForm.ProgramFileName->setText(QString::fromStdString(ExampleFile("program.hex")));
            OpenForm.LanguageList->addItem(QString::fromStdString(ExampleFile("french.hex")));
            OpenForm.UpdateActions();
            OpenForm.btnOpen->click();
        });
        Form.FileOpen->trigger();
        QVERIFY(Dialogs.Shown.empty());
        QVERIFY(Form.LoadedImage != nullptr);
        QCOMPARE(Form.LogLines(), Lines({"Reading program.hex", "Reading french.hex"}));
        QCOMPARE(Form.M16CFlash1->SoftwareIDs(),
                 Lines({"FF-FF-FF-FF-FF-FF-FF", "A3-5C-19-77-0D-00-6B"}));
        QVERIFY(Form.FlashStart->isEnabled());

        // Cancel keeps the image and selects its line again.
        TBinaryImage* Before = Form.LoadedImage.get();
        // The IDs are emptied so that re-selecting them on Cancel can be seen.
        Form.M16CFlash1->SetSoftwareIDs({});
        QTimer::singleShot(0, &OpenForm, [&] { OpenForm.btnCancel->click(); });
        Form.FileOpen->trigger();
        QCOMPARE(Form.LoadedImage.get(), Before);
        QCOMPARE(Form.M16CFlash1->SoftwareIDs(),
                 Lines({"FF-FF-FF-FF-FF-FF-FF", "A3-5C-19-77-0D-00-6B"}));

        // A file that fails: the general error box, no image any more, no ID selection.
        QTimer::singleShot(0, &OpenForm, [&] {
            // The language is cleared, so only the missing program file is read.
            OpenForm.LanguageList->clear();
            OpenForm.ProgramFileName->setText(QString::fromStdString(Folder.Path("missing.hex")));
            OpenForm.UpdateActions();
            OpenForm.btnOpen->click();
        });
        Form.FileOpen->trigger();
        // A failed open drops the earlier image as well.
        QVERIFY(Form.LoadedImage == nullptr);
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        // Load failures go to the general error box, captioned with the window title.
        QCOMPARE(Dialogs.Shown[0].Kind, std::string("exception"));
        QCOMPARE(Dialogs.Shown[0].Caption, std::string("PX80 Flash Programmer"));
        QVERIFY(Dialogs.Shown[0].Text.find("missing.hex") != std::string::npos);
        // The log was cleared and holds only the line for the failed file.
        QCOMPARE(Form.LogLines(), Lines({"Reading missing.hex"}));
        Form.UpdateActions();
        QVERIFY(!Form.FlashStart->isEnabled());
    }

    void IncompatibleLanguageIsReported() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TForm1 Form(Folder.Executable());
        TOpenForm OpenForm(nullptr, Form.InfoBoxLog());
        Form.SetOpenForm(&OpenForm);
        QTimer::singleShot(0, &OpenForm, [&] {
            OpenForm.ProgramFileName->setText(QString::fromStdString(ExampleFile("program.hex")));
            OpenForm.LanguageList->addItem(QString::fromStdString(ExampleFile("incompatible.hex")));
            OpenForm.UpdateActions();
            OpenForm.btnOpen->click();
        });
        Form.FileOpen->trigger();
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        // The text ends with the full stop that ErrorBoxText adds.
        QCOMPARE(Dialogs.Shown[0].Text,
                 std::string("Last language is incompatible with software."));
        // An incompatible language leaves no image, so Start stays disabled.
        QVERIFY(Form.LoadedImage == nullptr);
    }
};

QTEST_MAIN(TMainFormTest)
#include "MainFormTest.moc"
