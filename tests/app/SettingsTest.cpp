// The settings file of the main window: where it lives, keys, defaults, writing at exit.

#include "AppTestSupport.h"
#include "app/MainForm.h"
#include "core/IniFile.h"
#include "core/SettingsPath.h"
#include "serial/SerialComms.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QtTest>

#include <memory>

// Each test makes a TTestFolder and a TTestDialogs, builds a TForm1 inside an inner block, and
// checks the files only after that block ends, because the settings are expected to be written
// when the form is destroyed. Dialogs.Shown records any message box the form raised.
class TSettingsTest : public QObject {
    Q_OBJECT

private:
    // The form is given the test folder's executable path. The tests show that it uses a settings
    // file beside that path if one exists, and otherwise the user's file under the folder's config
    // tree.
    std::unique_ptr<TForm1> MakeForm(const TTestFolder& Folder) {
        return std::make_unique<TForm1>(Folder.Executable());
    }
    // "Section/Key" as the file beside the program holds it; "<none>" when missing.
    static QString Stored(const TTestFolder& Folder, const char* Path) {
        // This reads the file beside the program. Tests that check the user's file call the string
        // overload with UserSettingsFile() instead.
        return Stored(Folder.SettingsFile(), Path);
    }
    static QString Stored(const std::string& File, const char* Path) {
        // Path must hold a section and a key joined by one slash, so "Comms/Port" splits into
        // {"Comms","Port"}. Without a slash, Parts[1] would be out of range.
        QStringList Parts = QString(Path).split('/');
        return QString::fromStdString(
            TIniFile(File).ReadString(Parts[0].toStdString(), Parts[1].toStdString(), "<none>"));
    }
    // Ports and speeds are each an action group that allows one checked action, so these return
    // that action, or null if none is checked.
    static QAction* CheckedPort(TForm1& Form) { return Form.PortGroup->checkedAction(); }
    static QAction* CheckedSpeed(TForm1& Form) { return Form.SpeedGroup->checkedAction(); }

private slots:
    // Device paths are static in TSerialComms, so a [Ports] mapping read in one test would carry
    // into the next unless they are reset before each test.
    void init() { TSerialComms::ResetDevicePaths(); }

    // Only the extension of the last path part is replaced, or ".ini" is added when there is none.
    // "X.exe" becomes "X.ini", a dot in a folder name is ignored, and ".px80" counts as having no
    // extension.
    void FileNameRule() {
        QCOMPARE(SettingsFileName("/opt/px80/px80flash"), std::string("/opt/px80/px80flash.ini"));
        QCOMPARE(SettingsFileName("C:/Tools/X.exe"), std::string("C:/Tools/X.ini"));
        QCOMPARE(SettingsFileName("/opt/px80.d/px80flash"),
                 std::string("/opt/px80.d/px80flash.ini"));
        QCOMPARE(SettingsFileName("/home/op/.px80"), std::string("/home/op/.px80.ini"));
        QCOMPARE(SettingsFileName("px80flash"), std::string("px80flash.ini"));
    }

    // No file beside the program (an installed one, say): the user's own file, made at exit,
    // even though the program's folder could be written.
    void NoFileGivesDefaultsAndIsWrittenAtExit() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        {
            auto Form = MakeForm(Folder);
            QCOMPARE(Form->SettingsFile(), Folder.UserSettingsFile());
            QCOMPARE(CheckedPort(*Form), Form->COM[0]);
            QCOMPARE(CheckedSpeed(*Form), Form->Spd38400);
            QVERIFY(Form->FlashOptionsProgram->isChecked());
            QVERIFY(Form->FlashOptionsVerify->isChecked());
            QCOMPARE(Form->M16CFlash1->FlashOptions().ToByte(), std::uint8_t(0x0E));
            QCOMPARE(Form->M16CFlash1->CommPort(), spCOM1);
            QCOMPARE(Form->M16CFlash1->Baud(), cb38400);
            // Starting the form reads defaults without creating the user's file; that file is made
            // only when the form is destroyed.
            QVERIFY(!QFile::exists(QString::fromStdString(Folder.UserSettingsFile())));
        }
        QVERIFY(Dialogs.Shown.empty());
        QVERIFY(!QFile::exists(QString::fromStdString(Folder.SettingsFile())));
        // A new file gets [FlashOptions] first and then [Comms], with a blank line between them.
        // Port is the zero-based menu index, so COM1 is written as 0.
        QCOMPARE(Folder.Read("config/px80flash/px80flash.ini"),
                 std::string("[FlashOptions]\nProgram=1\nVerify=1\n\n[Comms]\nPort=0\n"
                             "Speed=38400\n"));
    }

    // A file beside the program (a portable copy, a build folder) is used, and the user's
    // own is neither read nor made.
    void FileBesideTheProgramIsKept() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        // Port=2 beside the program and Port=5 in the user's file differ, so seeing COM[2] checked
        // shows the file beside the program wins.
        Folder.Write("px80flash.ini", "[Comms]\nPort=2\n");
        QDir().mkpath(QString::fromStdString(Folder.Path("config/px80flash")));
        Folder.Write("config/px80flash/px80flash.ini", "[Comms]\nPort=5\n");
        {
            auto Form = MakeForm(Folder);
            QCOMPARE(Form->SettingsFile(), Folder.SettingsFile());
            QCOMPARE(CheckedPort(*Form), Form->COM[2]);
            Form->COM[3]->trigger();
        }
        QVERIFY(Dialogs.Shown.empty());
        // Existing keys keep their lines and missing ones are added. Port changes to 3 in place,
        // Speed is appended under [Comms], and a whole [FlashOptions] section follows.
        QCOMPARE(Folder.Read("px80flash.ini"),
                 std::string("[Comms]\nPort=3\nSpeed=38400\n\n[FlashOptions]\nProgram=1\n"
                             "Verify=1\n"));
        // The user's file is left exactly as it was, so it was neither rewritten nor replaced.
        QCOMPARE(Folder.Read("config/px80flash/px80flash.ini"), std::string("[Comms]\nPort=5\n"));
    }

    // The user's file, once made, is the one read at the next start.
    void UsersFileIsReadAtTheNextStart() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        {
            auto Form = MakeForm(Folder);
            // COM[6] is the seventh port. Picking it here is what creates the user's file at
            // destruction, which the second form then reads.
            Form->COM[6]->trigger();
        }
        auto Form = MakeForm(Folder);
        QCOMPARE(Form->SettingsFile(), Folder.UserSettingsFile());
        QCOMPARE(CheckedPort(*Form), Form->COM[6]);
    }

    // Written by hand: names in any letter case, comments, an order of its own. The choices
    // are read from it, and at exit only the lines of the four keys change.
    void HandWrittenFile() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        // The file has lower-case names, spaces around "=", a leading comment line and its own key
        // order. All of these must be read, and because the values read are the ones written back,
        // the file must come out byte for byte unchanged.
        const std::string Original = "; bench 3: the adapter on the left\n[ports]\n"
                                     "com2=/tmp/left-adapter\n\n[comms]\nspeed = 9600\n"
                                     "port=1\n\n[flashoptions]\nverify=0\nPROGRAM=1\n";
        Folder.Write("px80flash.ini", Original);
        {
            auto Form = MakeForm(Folder);
            QCOMPARE(TSerialComms::DevicePath(spCOM2), std::string("/tmp/left-adapter"));
            QCOMPARE(CheckedPort(*Form), Form->COM[1]);
            QCOMPARE(CheckedSpeed(*Form), Form->Spd9600);
            // verify=0 drops ofVerify, while ofErase appears in every option set these tests
            // expect.
            QCOMPARE(Form->M16CFlash1->FlashOptions(), (TFlashOptions{ofErase, ofProgram}));
        }
        QVERIFY(Dialogs.Shown.empty());
        QCOMPARE(Folder.Read("px80flash.ini"), Original);
    }

    // A line the format does not know (a header without its "]") is kept, and neither stops
    // the writing nor raises a box; every key is written.
    void FormatErrorIsNoWriteFailure() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        // The "[Ports" header lacks its "]". That line and the one after it are copied through
        // untouched, and since "[Comms]" is still found, Port=2 is read.
        Folder.Write("px80flash.ini", "[Ports\nCOM1=/tmp/panel\n[Comms]\nPort=2\n");
        {
            auto Form = MakeForm(Folder);
            QCOMPARE(CheckedPort(*Form), Form->COM[2]);
            Form->COM[4]->trigger();
            Form->Spd19200->trigger();
        }
        QVERIFY(Dialogs.Shown.empty());
        // The unknown lines stay first. Port is rewritten to 4, Speed is added after it, and
        // [FlashOptions] is appended, so the bad header does not stop any key being written.
        QCOMPARE(Folder.Read("px80flash.ini"),
                 std::string("[Ports\nCOM1=/tmp/panel\n[Comms]\nPort=4\nSpeed=19200\n\n"
                             "[FlashOptions]\nProgram=1\nVerify=1\n"));
    }

    // Only the four menu speeds are kept. Any other value, such as 115200, 0, text or an empty
    // string, falls back to 38400 both in the menu and in the file written at exit.
    void Speed_data() {
        QTest::addColumn<QString>("Value");
        QTest::addColumn<QString>("Item");
        QTest::addColumn<int>("Baud");
        QTest::addColumn<QString>("Written");
        QTest::newRow("9600") << "9600"
                              << "Spd9600" << int(cb9600) << "9600";
        QTest::newRow("19200") << "19200"
                               << "Spd19200" << int(cb19200) << "19200";
        QTest::newRow("38400") << "38400"
                               << "Spd38400" << int(cb38400) << "38400";
        QTest::newRow("57600") << "57600"
                               << "Spd57600" << int(cb57600) << "57600";
        QTest::newRow("115200") << "115200"
                                << "Spd38400" << int(cb38400) << "38400";
        QTest::newRow("0") << "0"
                           << "Spd38400" << int(cb38400) << "38400";
        QTest::newRow("text") << "fast"
                              << "Spd38400" << int(cb38400) << "38400";
        QTest::newRow("empty") << ""
                               << "Spd38400" << int(cb38400) << "38400";
    }
    void Speed() {
        QFETCH(QString, Value);
        QFETCH(QString, Item);
        QFETCH(int, Baud);
        QFETCH(QString, Written);
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[Comms]\nSpeed=" + Value.toStdString() + "\n");
        {
            auto Form = MakeForm(Folder);
            // The checked speed action is identified by its object name, which is the Item column
            // ("Spd9600" and so on).
            QCOMPARE(CheckedSpeed(*Form)->objectName(), Item);
            QCOMPARE(int(Form->M16CFlash1->Baud()), Baud);
        }
        QCOMPARE(Stored(Folder, "Comms/Speed"), Written);
        QVERIFY(Dialogs.Shown.empty());
    }

    // Values 0 to 7 select COM1 to COM8. Anything out of that range, or not a plain number such as
    // "COM4", selects index 0.
    void Port_data() {
        QTest::addColumn<QString>("Value");
        QTest::addColumn<int>("Index");
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("3") << "3" << 3;
        QTest::newRow("7") << "7" << 7;
        QTest::newRow("8") << "8" << 0;
        QTest::newRow("-1") << "-1" << 0;
        QTest::newRow("huge") << "2147483647" << 0;
        QTest::newRow("text") << "COM4" << 0;
    }
    void Port() {
        QFETCH(QString, Value);
        QFETCH(int, Index);
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[Comms]\nPort=" + Value.toStdString() + "\n");
        {
            auto Form = MakeForm(Folder);
            QCOMPARE(CheckedPort(*Form), Form->COM[Index]);
            // The comm port's enum value equals the menu index; for example, index 3 corresponds
            // to COM[3].
            QCOMPARE(int(Form->M16CFlash1->CommPort()), Index);
        }
        QVERIFY(Dialogs.Shown.empty()); // a port the menu lacks shows nothing
        // The index in use is written back, so an out-of-range value in the file is replaced by 0.
        QCOMPARE(Stored(Folder, "Comms/Port"), QString::number(Index));
    }

    // While Program is off, Verify cannot be unchecked, so triggering it leaves it on. Turning
    // Program back on then yields all three options.
    void ProgramOffVerifyOn() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[FlashOptions]\nProgram=0\nVerify=1\n");
        {
            auto Form = MakeForm(Folder);
            QVERIFY(!Form->FlashOptionsProgram->isChecked());
            QVERIFY(Form->FlashOptionsVerify->isChecked());
            QCOMPARE(Form->M16CFlash1->FlashOptions(), (TFlashOptions{ofErase, ofVerify}));
            Form->FlashOptionsVerify->trigger(); // locked on
            QVERIFY(Form->FlashOptionsVerify->isChecked());
            QCOMPARE(Form->M16CFlash1->FlashOptions(), (TFlashOptions{ofErase, ofVerify}));
            Form->FlashOptionsProgram->trigger();
            QVERIFY(Form->FlashOptionsProgram->isChecked());
            QCOMPARE(Form->M16CFlash1->FlashOptions(),
                     (TFlashOptions{ofErase, ofProgram, ofVerify}));
        }
        QCOMPARE(Stored(Folder, "FlashOptions/Program"), QString("1"));
    }

    // With both options off in the file, neither can be turned on from the menu. Only erase
    // remains, and both zeros are written back at exit.
    void BothOffCannotBeSwitchedOn() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[FlashOptions]\nProgram=0\nVerify=0\n");
        {
            auto Form = MakeForm(Folder);
            QVERIFY(!Form->FlashOptionsProgram->isChecked());
            QVERIFY(!Form->FlashOptionsVerify->isChecked());
            Form->FlashOptionsProgram->trigger();
            Form->FlashOptionsVerify->trigger();
            QVERIFY(!Form->FlashOptionsProgram->isChecked());
            QVERIFY(!Form->FlashOptionsVerify->isChecked());
            QCOMPARE(Form->M16CFlash1->FlashOptions(), (TFlashOptions{ofErase}));
        }
        QCOMPARE(Stored(Folder, "FlashOptions/Program"), QString("0"));
        QCOMPARE(Stored(Folder, "FlashOptions/Verify"), QString("0"));
    }

    // Neither "no" nor "1, 2" is a whole number, so both keys take their default of 1 and all
    // three options are on.
    void NonNumbersReadAsDefaults() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[FlashOptions]\nProgram=no\nVerify=1, 2\n");
        auto Form = MakeForm(Folder);
        QCOMPARE(Form->M16CFlash1->FlashOptions(), (TFlashOptions{ofErase, ofProgram, ofVerify}));
    }

    // Trace: Program goes off, so Verify is locked on and its trigger is ignored. Program comes
    // back on, Verify can then go off, and that locks Program on, leaving erase and program.
    void UncheckingOneLocksTheOther() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        auto Form = MakeForm(Folder);
        Form->FlashOptionsProgram->trigger();
        QVERIFY(!Form->FlashOptionsProgram->isChecked());
        Form->FlashOptionsVerify->trigger();
        QVERIFY(Form->FlashOptionsVerify->isChecked());
        Form->FlashOptionsProgram->trigger();
        Form->FlashOptionsVerify->trigger();
        QVERIFY(!Form->FlashOptionsVerify->isChecked());
        Form->FlashOptionsProgram->trigger();
        QVERIFY(Form->FlashOptionsProgram->isChecked());
        QCOMPARE(Form->M16CFlash1->FlashOptions(), (TFlashOptions{ofErase, ofProgram}));
    }

    // Menu choices reach M16CFlash1 at once, with COM[2] giving spCOM3. The user's file then holds
    // index 2 and 57600, and a second form reads both back.
    void ChoicesAreKeptForTheNextRun() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        {
            auto Form = MakeForm(Folder);
            Form->COM[2]->trigger();
            Form->Spd57600->trigger();
            QCOMPARE(Form->M16CFlash1->CommPort(), spCOM3);
            QCOMPARE(Form->M16CFlash1->Baud(), cb57600);
            QCOMPARE(CheckedPort(*Form), Form->COM[2]);
        }
        QCOMPARE(Stored(Folder.UserSettingsFile(), "Comms/Port"), QString("2"));
        QCOMPARE(Stored(Folder.UserSettingsFile(), "Comms/Speed"), QString("57600"));
        auto Form = MakeForm(Folder);
        QCOMPARE(CheckedPort(*Form), Form->COM[2]);
        QCOMPARE(CheckedSpeed(*Form), Form->Spd57600);
    }

    // A directory at the settings path cannot be opened as a file. No box appears while the form
    // lives; one "exception" box with the application title appears at destruction.
    void UnwritableFileIsReported() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        // A folder where the file should be: nobody, not even root, can write it.
        QVERIFY(QDir(Folder.Dir.path()).mkdir("px80flash.ini"));
        {
            auto Form = MakeForm(Folder);
            QVERIFY(Dialogs.Shown.empty());
        }
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        QCOMPARE(Dialogs.Shown[0].Kind, std::string("exception"));
        QCOMPARE(Dialogs.Shown[0].Caption, std::string("PX80 Flash Programmer"));
        QCOMPARE(Dialogs.Shown[0].Text, "Unable to write to " + Folder.SettingsFile() + ".");
    }

    // The user's config folder cannot be created because a plain file named "config" is in its
    // place. The failure names the user's file, and that plain file is left untouched.
    void UnwritableUserFolderIsReported() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        // The configuration folder cannot be made: a file has its name.
        Folder.Write("config", "not a folder");
        {
            auto Form = MakeForm(Folder);
            QVERIFY(Dialogs.Shown.empty());
        }
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        QCOMPARE(Dialogs.Shown[0].Text, "Unable to write to " + Folder.UserSettingsFile() + ".");
        QCOMPARE(Folder.Read("config"), std::string("not a folder"));
    }

    // A mapped port shows its device after two spaces in the menu caption. An unmapped port keeps
    // its default device and a bare caption.
    void PortsSectionMapsDevices() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        std::string Original = "[Comms]\nPort=1\n\n[Ports]\nCOM1=/dev/ttyUSB0\nCOM2=/tmp/panel\n";
        Folder.Write("px80flash.ini", Original);
        {
            auto Form = MakeForm(Folder);
            QCOMPARE(TSerialComms::DevicePath(spCOM1), std::string("/dev/ttyUSB0"));
            QCOMPARE(TSerialComms::DevicePath(spCOM2), std::string("/tmp/panel"));
            QCOMPARE(TSerialComms::DevicePath(spCOM3), TSerialComms::DefaultDevicePath(spCOM3));
            QCOMPARE(Form->COM[0]->text(), QString("COM&1  /dev/ttyUSB0"));
            QCOMPARE(Form->COM[1]->text(), QString("COM&2  /tmp/panel"));
            QCOMPARE(Form->COM[2]->text(), QString("COM&3"));
            QCOMPARE(CheckedPort(*Form), Form->COM[1]);
        }
        // Read, never written: the mapping is still there after the settings were saved.
        QCOMPARE(Stored(Folder, "Ports/COM1"), QString("/dev/ttyUSB0"));
        QCOMPARE(Stored(Folder, "Ports/COM2"), QString("/tmp/panel"));
        QCOMPARE(Stored(Folder, "Comms/Port"), QString("1"));
    }

    // Without a [Ports] section, all eight captions are "COM&n" with n counting from 1, and the
    // "&" marks the menu accelerator.
    void CaptionsWithoutMapping() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        auto Form = MakeForm(Folder);
        for (int Index = 0; Index < 8; ++Index)
            QCOMPARE(Form->COM[Index]->text(), QString("COM&%1").arg(Index + 1));
    }
};

// QTEST_MAIN makes the application object the form needs and runs every private slot, calling init
// before each one.
QTEST_MAIN(TSettingsTest)
#include "SettingsTest.moc"
