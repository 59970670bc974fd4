// Downloads from the main window against the simulated panel with Program or Verify off, and
// a close request answered No while a download runs.

#include "DownloadSupport.h"

#include <QtTest>

class TDownloadOptionsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { TSerialComms::ResetDevicePaths(); }

    void ProgramOff() {
        // An erased panel and an image of erased cells: erase, then a verify that matches.
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TPanel Panel(PanelOptions(""));
        TWindow Window(Folder);
        Window.Form->FlashOptionsProgram->trigger();
        QCOMPARE(Window.Form->M16CFlash1->FlashOptions(), (TFlashOptions{ofErase, ofVerify}));
        auto Image = std::make_unique<TBinaryImage>(0xA0000, 0x60000);
        for (std::uint32_t Address = 0xF8000; Address < 0xFA000; ++Address)
            Image->Cell(Address) = 0xFF;
        Window.Form->LoadedImage = std::move(Image);
        Window.Form->SelectSoftwareIDs();
        QVERIFY(Window.Download());
        QVERIFY(Dialogs.Shown.empty());
        QCOMPARE(
            Window.Form->LogLines(),
            (Lines{"Initialising Communications Interface...Complete",
                   "M16C Flash Version String - " + Version, "Verifying Software ID...matched OK",
                   "Erasing flash program area...Erase complete", "Verifying Flash Device...OK"}));
    }

    void VerifyOff() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TPanel Panel(PanelOptions(ExampleFile("old_program.hex")));
        TWindow Window(Folder);
        Window.Form->FlashOptionsVerify->trigger();
        QCOMPARE(Window.Form->M16CFlash1->FlashOptions(), (TFlashOptions{ofErase, ofProgram}));
        Window.Open(ExampleFile("program.hex"));
        QVERIFY(Window.Download());
        QVERIFY(Dialogs.Shown.empty());
        QCOMPARE(
            Window.Form->LogLines(),
            (Lines{"Reading program.hex", "Initialising Communications Interface...Complete",
                   "M16C Flash Version String - " + Version, "Verifying Software ID...matched OK",
                   "Erasing flash program area...Erase complete",
                   "Programming Flash Device...Programming complete"}));
        QVERIFY(PanelHolds(Panel.Panel, *Window.Form->LoadedImage));
    }

    void CloseDuringDownloadAnsweredNo() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TPanel Panel(PanelOptions(ExampleFile("old_program.hex")));
        TWindow Window(Folder);
        Window.Open(ExampleFile("program.hex"));
        Dialogs.ConfirmAnswer = false;
        bool Closed = true;
        QObject::connect(Window.Form->ProgressBar1, &QProgressBar::valueChanged, Window.Form.get(),
                         [&](int) {
                             if (!Closed)
                                 return;
                             Closed = Window.Form->close();
                         });
        QVERIFY(Window.Download());
        QVERIFY(!Closed);
        QVERIFY(Window.Form->isVisible());
        QCOMPARE(Window.Form->LogLines().back(), std::string("Verifying Flash Device...OK"));
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        QCOMPARE(Dialogs.Shown[0].Kind, std::string("confirm"));
    }
};

QTEST_MAIN(TDownloadOptionsTest)
#include "DownloadOptionsTest.moc"
