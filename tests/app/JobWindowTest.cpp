// The main window with a job: the job's image, port, speed and options in place of the
// operator's, every item that would change them locked, and the settings file left as the
// operator had it.

#include "AppTestSupport.h"
#include "app/MainForm.h"
#include "core/IniFile.h"
#include "image/SoftwareIds.h"
#include "job/Job.h"
#include "serial/SerialComms.h"
#include "store/FileDigest.h"

#include <QAction>
#include <QActionGroup>
#include <QtTest>

#include <filesystem>
#include <memory>

namespace {

// A job of the example program and one language in Folder, with Ports and Baud as given.
std::string WriteJob(const TTestFolder& Folder, const std::vector<std::string>& Ports,
                     const std::string& Baud, const std::string& Name = "line3.px80job") {
    // Each file is copied from the examples only when the folder lacks it. A second job in the
    // same folder therefore hashes the same copy, and a copy changed after one job was written
    // stays changed.
    for (const char* File : {"program.hex", "english.hex"})
        if (!std::filesystem::exists(Folder.Path(File)))
            std::filesystem::copy_file(ExampleFile(File), Folder.Path(File));
    TJob Job;
    Job.Name = "Line 3";
    // The job names the file relative to its own folder and pins its SHA-256. FileSha256 is
    // dereferenced at once because the file was copied just above.
    Job.Program = {"program.hex", *FileSha256(Folder.Path("program.hex"))};
    Job.Languages = {{"english.hex", *FileSha256(Folder.Path("english.hex"))}};
    std::unique_ptr<TBinaryImage> Image;
    // This sink drops every line. LoadImage reports each file it reads, and this helper only needs
    // the merged image.
    struct : TLogSink {
        void Clear() override {}
        void Append(const std::string&) override {}
    } Quiet;
    LoadImage(Folder.Path("program.hex"), {Folder.Path("english.hex")}, Image, Quiet);
    // The hash covers the merged program and language image as well as each file's own hash, so
    // the job fixes both.
    Job.ImageSha256 = ImageSha256(*Image);
    Job.Ports = Ports;
    Job.Baud = Baud;
    // Verify is off in every job written here, while the operator's option stays on. A test can
    // then tell the job's options from the operator's.
    Job.Verify = false;
    WriteJobFile(Folder.Path(Name), JobText(Job));
    return Folder.Path(Name);
}

// Returns null when no item in the group is checked. This is how the tests show that a job port or
// speed the menus lack leaves the group blank.
QAction* Checked(QActionGroup* Group) {
    return Group->checkedAction();
}

} // namespace

class TJobWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test slot and drops any port-to-device mapping an earlier test left behind.
    void init() { TSerialComms::ResetDevicePaths(); }

    void AJobLocksTheWindowAndLeavesTheSettingsAlone() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        // The operator's settings are Port 2 and 19200 baud. Port 2 is the tag of COM[2], the
        // third item, as the check below shows.
        Folder.Write("px80flash.ini", "[Comms]\nPort=2\nSpeed=19200\n");
        // A device path no port item offers, so the window must carry the job's port outside the
        // menus.
        const std::string Job = WriteJob(Folder, {"/dev/px80-job-port"}, "115200");
        {
            // The form lives only in this block. Its destruction writes the settings file that is
            // read back after the block.
            TForm1 Form(Folder.Executable());
            QCOMPARE(Checked(Form.PortGroup), Form.COM[2]);
            // The test dialogs answer the next file question with the job path.
            Dialogs.FileAnswers.push_back({Job});
            Form.FileOpenJob->trigger();
            // The job is applied by the time the idle cycle has run.
            RunIdle();
            QVERIFY(Form.JobOpen());
            QCOMPARE(Form.windowTitle(), QString("PX80 Flash Programmer - Line 3"));
            QVERIFY(Form.LoadedImage != nullptr);
            QVERIFY(Form.FlashStart->isEnabled());
            // The job's port and speed, though the menus offer neither: none is checked.
            QCOMPARE(Form.M16CFlash1->PortDevice(), std::string("/dev/px80-job-port"));
            QCOMPARE(Form.M16CFlash1->Baud(), cb115200);
            QVERIFY(Checked(Form.PortGroup) == nullptr);
            QVERIFY(Checked(Form.SpeedGroup) == nullptr);
            QVERIFY(!Form.M16CFlash1->FlashOptions().Contains(ofVerify));
            QVERIFY(Form.M16CFlash1->FlashOptions().Contains(ofProgram));
            QVERIFY(Form.M16CFlash1->SoftwareIDs().size() > 1);

            // Every item that would change what the job fixes is greyed ...
            for (QAction* Item :
                 {Form.FileOpen, Form.FlashOptions, Form.Comms, Form.FlashOptionsProgram,
                  Form.FlashOptionsVerify, Form.COM[0], Form.Spd57600})
                QVERIFY2(!Item->isEnabled(), qPrintable(Item->objectName()));
            // Close Job is shown only while a job is open.
            QVERIFY(Form.FileCloseJob->isVisible() && Form.FileCloseJob->isEnabled());
            // ... and refuses when reached all the same.
            Form.CommsSelectClick(Form.COM[4]);
            // The handlers are called directly, past the greyed items, to prove they refuse on
            // their own and do not rely on the menus being disabled.
            Form.CommSpeedSelectClick(Form.Spd9600);
            Form.FlashOptionsVerifyExecute(Form.FlashOptionsVerify);
            Form.FlashOptionsProgramExecute(Form.FlashOptionsProgram);
            Form.FileOpenExecute(Form.FileOpen);
            RunIdle();
            // The port stays COM1 and keeps the job's device, so the earlier COM[4] click changed
            // nothing.
            QCOMPARE(Form.M16CFlash1->CommPort(), spCOM1);
            QCOMPARE(Form.M16CFlash1->PortDevice(), std::string("/dev/px80-job-port"));
            QCOMPARE(Form.M16CFlash1->Baud(), cb115200);
            QVERIFY(!Form.M16CFlash1->FlashOptions().Contains(ofVerify));
            QVERIFY(Form.M16CFlash1->FlashOptions().Contains(ofProgram));
            QVERIFY(Checked(Form.PortGroup) == nullptr);
            QVERIFY(Checked(Form.SpeedGroup) == nullptr);
            QVERIFY(Form.JobOpen());
        }
        // Closing the window with the job open writes the operator's settings, not the job's.
        const TIniFile Settings(Folder.SettingsFile());
        // The values are the operator's 2 and 19200 from the file written above. Verify is written
        // as 1, not the job's off.
        QCOMPARE(Settings.ReadInteger("Comms", "Port", -1), 2);
        QCOMPARE(Settings.ReadInteger("Comms", "Speed", -1), 19200);
        QCOMPARE(Settings.ReadInteger("FlashOptions", "Verify", -1), 1);
        // The only dialog was the job file question; none of the refused handlers raised a box.
        QVERIFY(Dialogs.Shown.size() == 1 && Dialogs.Shown[0].Kind == "job file");
    }

    void CloseJobReturnsToNormalUse() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        // COM4 and 57600 are both menu items, so this job checks them.
        const std::string Job = WriteJob(Folder, {"COM4"}, "57600");
        TForm1 Form(Folder.Executable());
        // Opens the job directly, without the file question.
        Form.OpenJob(Job);
        RunIdle();
        // A port and a speed the menus offer are checked.
        QCOMPARE(Checked(Form.PortGroup), Form.COM[3]);
        QCOMPARE(Checked(Form.SpeedGroup), Form.Spd57600);
        Form.FileCloseJob->trigger();
        RunIdle();
        QVERIFY(!Form.JobOpen());
        QCOMPARE(Form.windowTitle(), QString("PX80 Flash Programmer"));
        QVERIFY(Form.LoadedImage == nullptr);
        // No settings file was written in this folder, so closing the job returns to COM1 at 38400
        // rather than to the job's values.
        QCOMPARE(Checked(Form.PortGroup), Form.COM[0]);
        QCOMPARE(Checked(Form.SpeedGroup), Form.Spd38400);
        QCOMPARE(Form.M16CFlash1->Baud(), cb38400);
        QVERIFY(Form.M16CFlash1->FlashOptions().Contains(ofVerify));
        // With no image, the controller accepts only the erased-device ID.
        QCOMPARE(Form.M16CFlash1->SoftwareIDs(), std::vector<std::string>{ErasedDeviceID});
        for (QAction* Item : {Form.FileOpen, Form.Comms, Form.COM[5], Form.FlashOptionsVerify})
            QVERIFY2(Item->isEnabled(), qPrintable(Item->objectName()));
        QVERIFY(!Form.FileCloseJob->isVisible());
        // The unlocked menu works again: tag 5 selects spCOM6.
        Form.CommsSelectClick(Form.COM[5]);
        QCOMPARE(Form.M16CFlash1->CommPort(), spCOM6);
    }

    void JobsTheWindowCannotRunAreRefusedNamingTheFile() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        // Two ports make a gang job. The empty speed shows that these jobs are refused before any
        // speed is read.
        const std::string Gang = WriteJob(Folder, {"COM1", "COM2"}, "", "gang.px80job");
        // Each panel's own serial number is drawn by the station's slots.
        const std::string Unit = WriteJob(Folder, {"COM1"}, "", "unit.px80job");
        // The unit data is added by loading the written job, editing it and writing it back.
        TJobFile UnitJob = LoadJob(Unit);
        UnitJob.Job.UnitData.Address = "0xD4000";
        UnitJob.Job.UnitData.Format = "u32le";
        UnitJob.Job.UnitData.Start = "1";
        WriteJobFile(Unit, JobText(UnitJob.Job));
        const std::string Changed = WriteJob(Folder, {"COM1"}, "", "changed.px80job");
        // The extra newline changes program.hex after all three jobs were hashed. The gang and
        // unit jobs still get their station messages, so those refusals come before the hash
        // check.
        Folder.Write("program.hex", Folder.Read("program.hex") + "\n");
        TForm1 Form(Folder.Executable());
        // Each trigger below takes the next answer in order, so every job is offered once.
        Dialogs.FileAnswers = {{Gang}, {Unit}, {Changed}};
        Form.FileOpenJob->trigger();
        Form.FileOpenJob->trigger();
        Form.FileOpenJob->trigger();
        RunIdle();
        QVERIFY(!Form.JobOpen());
        QVERIFY(Form.LoadedImage == nullptr);
        QCOMPARE(Form.windowTitle(), QString("PX80 Flash Programmer"));
        std::vector<std::string> Messages;
        for (const auto& Shown : Dialogs.Shown)
            if (Shown.Kind == "message")
                Messages.push_back(Shown.Text);
        // One message per refused job. No refusal leaves a job, image or title behind.
        QCOMPARE(Messages.size(), std::size_t(3));
        QVERIFY2(Messages[0].find("px80flash --station " + Gang) != std::string::npos,
                 Messages[0].c_str());
        QVERIFY2(Messages[1] == Unit +
                                    ": this window runs a job without unit data; open this one in "
                                    "the station window: px80flash --station " +
                                    Unit,
                 Messages[1].c_str());
        QVERIFY2(Messages[2].find(Folder.Path("program.hex") + " has changed: its SHA-256 is ") !=
                     std::string::npos,
                 Messages[2].c_str());
        // The hash message begins with the job file's path.
        QVERIFY2(Messages[2].find(Changed) == 0, Messages[2].c_str());
    }
};

QTEST_MAIN(TJobWindowTest)
#include "JobWindowTest.moc"
