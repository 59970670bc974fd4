// Downloads from the main window against the simulated panel: the log lines of a default session,
// of a failure and of an abort; downloads accumulating; shutting down while a download runs.

#include "DownloadSupport.h"

#include <QPlainTextEdit>
#include <QtTest>

#include <chrono>
#include <thread>

class TDownloadTest : public QObject {
    Q_OBJECT

private slots:
    void init() { TSerialComms::ResetDevicePaths(); }

    void DefaultSessionsAccumulate() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TPanel Panel(PanelOptions(ExampleFile("old_program.hex")));
        TWindow Window(Folder);
        Window.Open(ExampleFile("program.hex"),
                    {ExampleFile("english.hex"), ExampleFile("french.hex")});
        QVERIFY(Window.Form->LoadedImage != nullptr);
        QCOMPARE(Window.Form->LogLines(),
                 (Lines{"Reading program.hex", "Reading english.hex", "Reading french.hex"}));

        QVERIFY(Window.Download());
        QVERIFY2(Dialogs.Shown.empty(), Dialogs.Shown.empty() ? "" : Dialogs.Shown[0].Text.c_str());
        Lines First = Join({"Reading program.hex", "Reading english.hex", "Reading french.hex"},
                           DefaultSession);
        QCOMPARE(Window.Form->LogLines(), First);
        QCOMPARE(Window.Form->M16CFlash1->BootVersion(), Version);
        QCOMPARE(Window.Form->ProgressBar1->value(), 100);
        QVERIFY(PanelHolds(Panel.Panel, *Window.Form->LoadedImage));
        // Back to idle with the same image.
        QVERIFY(Window.Form->FlashStart->isVisible());
        QVERIFY(Window.Form->FlashStart->isEnabled());
        QVERIFY(!Window.Form->FlashStop->isVisible());

        // The same image again: the second session's lines follow the first's. The panel's boot
        // loader stays at the speed of the last session, so the operator restarts it first.
        Panel.Panel.Reset();
        QVERIFY(Window.Download());
        QVERIFY2(Dialogs.Shown.empty(), Dialogs.Shown.empty() ? "" : Dialogs.Shown[0].Text.c_str());
        QVERIFY2(Window.Form->LogLines() == Join(First, DefaultSession),
                 Text(Window.Form->LogLines()).c_str());

        // A confirmed File > Open clears the log.
        Window.Open(ExampleFile("program.hex"));
        QCOMPARE(Window.Form->LogLines(), Lines{"Reading program.hex"});
    }

    void RejectedID() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TSimOptions Options = PanelOptions(ExampleFile("old_program.hex"));
        Options.RefuseAllIDs = true;
        TPanel Panel(Options);
        TWindow Window(Folder);
        Window.Open(ExampleFile("program.hex"));
        bool InProgressWhileShown = false;
        Dialogs.OnMessage = [&](const std::string&, const std::string&) {
            InProgressWhileShown = Window.Form->M16CFlash1->InProgress();
        };
        QVERIFY(Window.Download());
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        QCOMPARE(Dialogs.Shown[0].Kind, std::string("message"));
        QCOMPARE(Dialogs.Shown[0].Text, std::string("Software ID not matched"));
        QCOMPARE(Dialogs.Shown[0].Caption, std::string("M16C Flash Error"));
        QVERIFY(InProgressWhileShown);
        QCOMPARE(Window.Form->LogLines(),
                 (Lines{"Reading program.hex", "Initialising Communications Interface...Complete",
                        "M16C Flash Version String - " + Version, "Verifying Software ID..."}));
        QVERIFY(Window.Form->FlashStart->isEnabled());
    }

    // The version reply is eight raw bytes: each one is a character of its own (Latin-1),
    // whatever it would mean as UTF-8.
    void VersionBytesAreShownAsLatin1() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TSimOptions Options = PanelOptions(ExampleFile("old_program.hex"));
        const std::string Raw = "V\xE9r\xC3\xA9.\x80\xFF";
        Options.Version = Raw;
        Options.RefuseAllIDs = true; // the session ends soon after the version
        TPanel Panel(Options);
        TWindow Window(Folder);
        Window.Open(ExampleFile("program.hex"));
        QVERIFY(Window.Download());
        QCOMPARE(Window.Form->M16CFlash1->BootVersion(), Raw);
        const QStringList Log = Window.Form->InfoBox->toPlainText().split('\n');
        QCOMPARE(Log.size(), qsizetype(4));
        const QString Expected = QString("M16C Flash Version String - V") + QChar(0xE9) + "r" +
                                 QChar(0xC3) + QChar(0xA9) + "." + QChar(0x80) + QChar(0xFF);
        QCOMPARE(Log[2], Expected);
    }

    // Nothing tells the window that a session has ended, and the worker may still count as
    // running when the loop last went idle: the window must wake itself once it has ended.
    void MenusReturnToIdleWithoutAnyInput() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TSimOptions Options = PanelOptions(ExampleFile("old_program.hex"));
        Options.RefuseAllIDs = true;
        TPanel Panel(Options);
        TWindow Window(Folder);
        Window.Open(ExampleFile("program.hex"));
        // No window shown, nothing else that could wake the loop (a blinking cursor).
        Window.Form->hide();
        Window.Form->SetOpenForm(nullptr);
        Window.OpenForm.reset();
        // The worker's last call to the window is the error box; it then stays busy a while
        // before it counts as finished, so the loop has gone idle by then.
        Window.Form->M16CFlash1->SetOnDownloadComplete(
            [](TComponent*) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
        Window.Form->UpdateActions();
        Window.Form->FlashStart->trigger();
        QVERIFY(Window.Form->FlashStop->isVisible());
        QVERIFY(!Window.Form->Comms->isEnabled());
        // Only a wake of the window's own ends this loop in time; the watchdog is the last
        // resort that would hide a missing one.
        bool WatchdogFired = false;
        QTimer::singleShot(20000, Window.Form.get(), [&] { WatchdogFired = true; });
        while (!WatchdogFired &&
               (Window.Form->M16CFlash1->InProgress() || !Window.Form->FlashStart->isVisible()))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QVERIFY(!WatchdogFired);
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        QVERIFY(Window.Form->FlashStart->isVisible());
        QVERIFY(!Window.Form->FlashStop->isVisible());
        QVERIFY(Window.Form->Comms->isEnabled());
        QVERIFY(Window.Form->FileOpen->isEnabled());
        QVERIFY(Window.Form->FlashOptions->isEnabled());
    }

    void AbortDuringProgramming() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TPanel Panel(PanelOptions(ExampleFile("old_program.hex")));
        TWindow Window(Folder);
        Window.Open(ExampleFile("program.hex"));
        // The operator presses Stop as soon as programming has moved the bar.
        bool Asked = false;
        QObject::connect(Window.Form->ProgressBar1, &QProgressBar::valueChanged, Window.Form.get(),
                         [&](int Value) {
                             if (Asked || Value <= 0 ||
                                 Window.Form->LogLines().back() != "Programming Flash Device...")
                                 return;
                             Asked = true;
                             Window.Form->UpdateActions();
                             QVERIFY(Window.Form->FlashStop->isVisible());
                             Window.Form->FlashStop->trigger();
                         });
        QVERIFY(Window.Download());
        QVERIFY(Asked);
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1)); // the confirmation, and no error box
        QCOMPARE(Dialogs.Shown[0].Text, std::string("Do you wish to abort the download ?"));
        QCOMPARE(
            Window.Form->LogLines(),
            (Lines{"Reading program.hex", "Initialising Communications Interface...Complete",
                   "M16C Flash Version String - " + Version, "Verifying Software ID...matched OK",
                   "Erasing flash program area...Erase complete", "Programming Flash Device..."}));
        QVERIFY(Window.Form->ProgressBar1->value() < 100);
    }

    void ShutdownDuringDownloadDoesNotHang() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TPanel Panel(PanelOptions(ExampleFile("old_program.hex")));
        auto Window = std::make_unique<TWindow>(Folder);
        Window->Open(ExampleFile("program.hex"));
        Window->Form->UpdateActions();
        Window->Form->FlashStart->trigger();
        // Let the worker get going and wait on us for a report or a bar move.
        QTRY_VERIFY_WITH_TIMEOUT(Window->Form->ProgressBar1->value() > 0, 60000);
        auto Start = std::chrono::steady_clock::now();
        Window.reset();
        auto Took = std::chrono::steady_clock::now() - Start;
        QVERIFY(Took < std::chrono::seconds(30));
        // The settings were still written.
        QVERIFY(QFile::exists(QString::fromStdString(Folder.UserSettingsFile())));
    }
};

QTEST_MAIN(TDownloadTest)
#include "DownloadTest.moc"
