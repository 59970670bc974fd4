// Help > Check Ports...: the menu item at all times, the doctor's findings for a simulated
// port and a missing one, a probe on request, no probe of the running download's port, and the
// udev rules copied to the clipboard.

#include "DownloadSupport.h"
#include "app/CheckPortsDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QtTest>

#include <algorithm>
#include <chrono>

namespace {

bool Has(const std::vector<std::string>& Lines, const std::string& Line) {
    return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

std::string Joined(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines)
        Text += Line + "\n";
    return Text;
}

// A simulated panel reached through a link in the test's folder, as m16c-bootsim --link makes.
struct TLinkedPanel {
    TLinkedPanel(const std::string& Link, double BusyScale) {
        TSimOptions Options = PanelOptions(ExampleFile("old_program.hex"));
        Options.BusyScale = BusyScale;
        Options.LinkPath = Link;
        Panel = std::make_unique<TSimulatedPanel>(Options);
        Panel->Start();
    }
    std::unique_ptr<TSimulatedPanel> Panel;
};

bool WaitFor(const std::function<bool()>& Done, int Seconds = 60) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        RunIdle(20);
    }
    return true;
}

// One FTDI adapter at /dev/ttyUSB0, as a machine's sysfs would tell it.
class TAdapterSystem : public TDoctorSystem {
public:
    std::vector<std::string> SerialDevices() override { return {"/dev/ttyUSB0"}; }
    TDoctorPortFacts Port(const std::string& Device) override {
        TDoctorPortFacts Facts;
        Facts.Device = Device;
        if (Device != "/dev/ttyUSB0")
            return Facts;
        Facts.Present = true;
        Facts.CharDevice = true;
        Facts.Driver = "ftdi_sio";
        Facts.Usb = true;
        Facts.VendorId = "0403";
        Facts.ProductId = "6001";
        Facts.Serial = "A1B2C3";
        Facts.Access = true;
        Facts.UserName = "op";
        return Facts;
    }
    TDoctorSystemFacts System() override { return {}; }
    std::string FindAdapterAdvice() const override { return "check 'dmesg' for it"; }
};

} // namespace

class TCheckPortsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { TSerialComms::ResetDevicePaths(); }
    void cleanup() { TSerialComms::ResetDevicePaths(); }

    // The findings of a mapped simulated port and of a mapped port whose device is not there;
    // the checks open no port, the Probe button does.
    void FindingsAndProbe() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        const std::string Link = Folder.Path("panel");
        const std::string Absent = Folder.Path("absent");
        TLinkedPanel Panel(Link, 0);
        Folder.Write("px80flash.ini", "[Ports]\nCOM1=" + Link + "\nCOM2=" + Absent + "\n");
        TWindow Window(Folder);

        QAction* Item = Window.Form->HelpCheckPorts;
        QVERIFY(Item != nullptr);
        QCOMPARE(Item->text(), QString("Check Ports..."));
        QVERIFY(Window.Form->MenuHelp->actions().contains(Item));
        QVERIFY(Item->isEnabled());
        Item->trigger();
        TCheckPortsDialog* Dialog = Window.Form->CheckPortsDialog();
        QVERIFY(Dialog != nullptr);
        QVERIFY(Dialog->isVisible());
        QCOMPARE(Dialog->windowTitle(), QString("Check Ports"));

        const std::vector<std::string> General = Dialog->ShownGeneralFindings();
        QVERIFY2(Has(General, "OK: settings file " + Folder.SettingsFile()),
                 Joined(General).c_str());
        QVERIFY2(Has(General, "OK: [Ports] COM1 = " + Link), Joined(General).c_str());
        QVERIFY2(Has(General, "OK: [Ports] COM2 = " + Absent), Joined(General).c_str());

        QVERIFY(Dialog->PortCount() >= 2);
        QCOMPARE(Dialog->Port(0).Name, std::string("COM1"));
        QCOMPARE(Dialog->Port(1).Name, std::string("COM2"));
        const std::size_t Simulated = Dialog->PortIndex("COM1");
        const std::size_t Missing = Dialog->PortIndex("COM2");
        std::vector<std::string> Shown = Dialog->ShownPortFindings(Simulated);
        QVERIFY2(Has(Shown, "OK: COM1 (" + Link + "): character device, driver unknown"),
                 Joined(Shown).c_str());
        QVERIFY2(Has(Shown, "OK: " + Link + ": no other process holds it"), Joined(Shown).c_str());
        QVERIFY(Dialog->ProbeButton(Simulated)->isEnabled());
        QCOMPARE(Dialog->ProbeReason(Simulated), std::string());

        const std::vector<std::string> Gone = Dialog->ShownPortFindings(Missing);
        QCOMPARE(Gone, std::vector<std::string>{"FAIL: COM2 (" + Absent +
                                                "): no such device: plug the adapter in, check "
                                                "'dmesg' for it, or correct the port"});
        QVERIFY(!Dialog->ProbeButton(Missing)->isEnabled());
        QCOMPARE(Dialog->ProbeReason(Missing), std::string("No device to probe"));
        QVERIFY(!Dialog->Probe(Missing));
        // Neither a pseudo-terminal nor a missing device is a USB adapter.
        QVERIFY(Dialog->UdevLines().empty());
        QVERIFY(!Dialog->CopyButton->isEnabled());

        // Looking opened nothing; the button does.
        QCOMPARE(Panel.Panel->Counters().BytesReceived, std::uint64_t(0));
        QVERIFY(!Panel.Panel->Synchronised());
        QTest::mouseClick(Dialog->ProbeButton(Simulated), Qt::LeftButton);
        QVERIFY(Dialog->Probing());
        QCOMPARE(Dialog->ProbeReason(Simulated), std::string("Probing..."));
        QVERIFY(!Dialog->ProbeButton(Simulated)->isEnabled());
        QVERIFY(WaitFor([Dialog] { return !Dialog->Probing(); }));
        Shown = Dialog->ShownPortFindings(Simulated);
        QVERIFY2(Has(Shown, "OK: " + Link + ": speeds 9600 to 115200 bit/s can be set"),
                 Joined(Shown).c_str());
        QVERIFY2(Has(Shown, "OK: " + Link + ": a boot loader answers at 9600 bit/s"),
                 Joined(Shown).c_str());
        QVERIFY(Panel.Panel->Synchronised());
        QVERIFY(Dialog->ProbeButton(Simulated)->isEnabled());
        QVERIFY(Dialogs.Shown.empty());
    }

    // While the window's download runs, the item stays available (the Comms menu does not),
    // and the dialog refuses to probe that port, but not another one.
    void NoProbeOfTheRunningDownload() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        const std::string Link = Folder.Path("panel");
        const std::string Other = Folder.Path("other");
        // Erasing takes long enough for the whole check.
        TLinkedPanel Panel(Link, 50);
        TLinkedPanel Spare(Other, 0);
        Folder.Write("px80flash.ini", "[Ports]\nCOM1=" + Link + "\nCOM2=" + Other + "\n");
        TWindow Window(Folder);
        Window.Open(ExampleFile("program.hex"));
        QVERIFY(Window.Form->LoadedImage != nullptr);
        Window.Form->FlashStart->trigger();
        QVERIFY(Window.Form->M16CFlash1->InProgress());
        RunIdle(50);
        QVERIFY(!Window.Form->Comms->isEnabled());
        QVERIFY(Window.Form->HelpCheckPorts->isEnabled());
        QCOMPARE(Window.Form->DownloadDevice(), Link);

        Window.Form->HelpCheckPorts->trigger();
        TCheckPortsDialog* Dialog = Window.Form->CheckPortsDialog();
        QVERIFY(Dialog != nullptr);
        const std::size_t Busy = Dialog->PortIndex("COM1");
        const std::size_t Free = Dialog->PortIndex("COM2");
        QVERIFY(Busy < Dialog->PortCount() && Free < Dialog->PortCount());
        QVERIFY(Window.Form->M16CFlash1->InProgress());
        QVERIFY(!Dialog->ProbeButton(Busy)->isEnabled());
        QCOMPARE(Dialog->ProbeReason(Busy), std::string("The download runs on this port"));
        QVERIFY(!Dialog->Probe(Busy));
        QVERIFY(!Dialog->Probing());
        QVERIFY(Dialog->ProbeButton(Free)->isEnabled());
        // Its findings are there all the same.
        QVERIFY(Has(Dialog->ShownPortFindings(Busy),
                    "OK: COM1 (" + Link + "): character device, driver unknown"));

        // The other port may be probed meanwhile.
        QVERIFY(Dialog->Probe(Free));
        QVERIFY(WaitFor([Dialog] { return !Dialog->Probing(); }));
        QVERIFY(Has(Dialog->ShownPortFindings(Free),
                    "OK: " + Other + ": a boot loader answers at 9600 bit/s"));
        QVERIFY(!Dialog->ProbeButton(Busy)->isEnabled());

        // Once the download has ended, its port may be probed.
        QVERIFY(Window.Form->M16CFlash1->InProgress());
        Window.Form->M16CFlash1->AbortFlash();
        QVERIFY(Window.WaitIdle());
        QVERIFY(WaitFor([Dialog, Busy] { return Dialog->ProbeButton(Busy)->isEnabled(); }, 5));
        QCOMPARE(Dialog->ProbeReason(Busy), std::string());
    }

    // The udev rule of each USB adapter found, and Copy puts them on the clipboard.
    void CopyTheUdevRules() {
        TTestFolder Folder;
        TCheckPortsDialog Dialog(nullptr, Folder.SettingsFile(), {},
                                 std::make_unique<TAdapterSystem>());
        const std::vector<std::string> Rules = {
            "# /dev/ttyUSB0",
            "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
            "ATTRS{serial}==\"A1B2C3\", ENV{ID_MM_DEVICE_IGNORE}=\"1\", GROUP=\"dialout\", "
            "MODE=\"0660\""};
        QCOMPARE(Dialog.UdevLines(), Rules);
        QCOMPARE(Dialog.UdevRules->toPlainText().toStdString(), Joined(Rules));
        QCOMPARE(Dialog.PortCount(), std::size_t(1));
        QVERIFY(Has(Dialog.ShownPortFindings(0),
                    "OK: /dev/ttyUSB0: USB adapter 0403:6001, serial number A1B2C3"));
        QVERIFY(Has(Dialog.ShownGeneralFindings(),
                    "OK: settings file " + Folder.SettingsFile() +
                        " (not present: COM1..COM8 are " + TSerialComms::DefaultDevicePath(spCOM1) +
                        " to " + TSerialComms::DefaultDevicePath(spCOM8) + ")"));
        QGuiApplication::clipboard()->setText("something else");
        QVERIFY(Dialog.CopyButton->isEnabled());
        QTest::mouseClick(Dialog.CopyButton, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text().toStdString(), Joined(Rules));
    }
};

QTEST_MAIN(TCheckPortsTest)
#include "CheckPortsTest.moc"
