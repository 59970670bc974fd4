// The settings file of the main window: name, keys, defaults, writing at exit.

#include "AppTestSupport.h"
#include "app/IniFile.h"
#include "app/MainForm.h"
#include "serial/SerialComms.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QSettings>
#include <QtTest>

#include <memory>

class TSettingsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> MakeForm(const TTestFolder& Folder) {
        return std::make_unique<TForm1>(Folder.Executable());
    }
    static QVariant Stored(const TTestFolder& Folder, const char* Key) {
        QSettings Settings(QString::fromStdString(Folder.SettingsFile()), QSettings::IniFormat);
        return Settings.value(Key);
    }
    static QAction* CheckedPort(TForm1& Form) { return Form.PortGroup->checkedAction(); }
    static QAction* CheckedSpeed(TForm1& Form) { return Form.SpeedGroup->checkedAction(); }

private slots:
    void init() { TSerialComms::ResetDevicePaths(); }

    void FileNameRule() {
        QCOMPARE(SettingsFileName("/opt/px80/px80flash"), std::string("/opt/px80/px80flash.ini"));
        QCOMPARE(SettingsFileName("C:/Tools/X.exe"), std::string("C:/Tools/X.ini"));
        QCOMPARE(SettingsFileName("/opt/px80.d/px80flash"),
                 std::string("/opt/px80.d/px80flash.ini"));
        QCOMPARE(SettingsFileName("/home/op/.px80"), std::string("/home/op/.px80.ini"));
        QCOMPARE(SettingsFileName("px80flash"), std::string("px80flash.ini"));
    }

    void NoFileGivesDefaultsAndIsWrittenAtExit() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        {
            auto Form = MakeForm(Folder);
            QCOMPARE(Form->SettingsFile(), Folder.SettingsFile());
            QCOMPARE(CheckedPort(*Form), Form->COM[0]);
            QCOMPARE(CheckedSpeed(*Form), Form->Spd38400);
            QVERIFY(Form->FlashOptionsProgram->isChecked());
            QVERIFY(Form->FlashOptionsVerify->isChecked());
            QCOMPARE(Form->M16CFlash1->FlashOptions().ToByte(), std::uint8_t(0x0E));
            QCOMPARE(Form->M16CFlash1->CommPort(), spCOM1);
            QCOMPARE(Form->M16CFlash1->Baud(), cb38400);
            QVERIFY(!QFile::exists(QString::fromStdString(Folder.SettingsFile())));
        }
        QVERIFY(Dialogs.Shown.empty());
        QCOMPARE(Stored(Folder, "FlashOptions/Program").toString(), QString("1"));
        QCOMPARE(Stored(Folder, "FlashOptions/Verify").toString(), QString("1"));
        QCOMPARE(Stored(Folder, "Comms/Port").toString(), QString("0"));
        QCOMPARE(Stored(Folder, "Comms/Speed").toString(), QString("38400"));
        std::string Text = Folder.Read("px80flash.ini");
        QVERIFY(Text.find("[FlashOptions]") != std::string::npos);
        QVERIFY(Text.find("[Comms]") != std::string::npos);
        QVERIFY(Text.find("Speed=38400") != std::string::npos);
        QVERIFY(Text.find("[Ports]") == std::string::npos);
    }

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
            QCOMPARE(CheckedSpeed(*Form)->objectName(), Item);
            QCOMPARE(int(Form->M16CFlash1->Baud()), Baud);
        }
        QCOMPARE(Stored(Folder, "Comms/Speed").toString(), Written);
        QVERIFY(Dialogs.Shown.empty());
    }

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
            QCOMPARE(int(Form->M16CFlash1->CommPort()), Index);
        }
        QVERIFY(Dialogs.Shown.empty()); // a port the menu lacks shows nothing
        QCOMPARE(Stored(Folder, "Comms/Port").toString(), QString::number(Index));
    }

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
        QCOMPARE(Stored(Folder, "FlashOptions/Program").toString(), QString("1"));
    }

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
        QCOMPARE(Stored(Folder, "FlashOptions/Program").toString(), QString("0"));
        QCOMPARE(Stored(Folder, "FlashOptions/Verify").toString(), QString("0"));
    }

    void NonNumbersReadAsDefaults() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[FlashOptions]\nProgram=no\nVerify=1, 2\n");
        auto Form = MakeForm(Folder);
        QCOMPARE(Form->M16CFlash1->FlashOptions(), (TFlashOptions{ofErase, ofProgram, ofVerify}));
    }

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
        QCOMPARE(Stored(Folder, "Comms/Port").toString(), QString("2"));
        QCOMPARE(Stored(Folder, "Comms/Speed").toString(), QString("57600"));
        auto Form = MakeForm(Folder);
        QCOMPARE(CheckedPort(*Form), Form->COM[2]);
        QCOMPARE(CheckedSpeed(*Form), Form->Spd57600);
    }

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
        QCOMPARE(Stored(Folder, "Ports/COM1").toString(), QString("/dev/ttyUSB0"));
        QCOMPARE(Stored(Folder, "Ports/COM2").toString(), QString("/tmp/panel"));
        QCOMPARE(Stored(Folder, "Comms/Port").toString(), QString("1"));
    }

    void CaptionsWithoutMapping() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        auto Form = MakeForm(Folder);
        for (int Index = 0; Index < 8; ++Index)
            QCOMPARE(Form->COM[Index]->text(), QString("COM&%1").arg(Index + 1));
    }
};

QTEST_MAIN(TSettingsTest)
#include "SettingsTest.moc"
