#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/DoctorSystem.h"
#include "cli/ExitCodes.h"
#include "cli/PanelSession.h"
#include "line/PortChoice.h"
#include "line/PortMap.h"

#include "core/Exception.h"
#include "core/IniFile.h"
#include "flash/M16CFlash.h"
#include "flash/M16CFlashThread.h"
#include "serial/EventLoopMessageClient.h"
#include "serial/SerialComms.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// px80flash-cli doctor: why a port may not work, in the order a technician would look: the
// settings, each port's device, driver, adapter, access, holders and latency, the system's
// services that take serial adapters, and with --probe the port and the boot loader themselves.

namespace {

// One finding a line; counts the failures.
class TFindings {
public:
    void Ok(const std::string& What) { Print("OK: " + What); }
    void Warn(const std::string& What, const std::string& ToDo) {
        Print("WARN: " + What + ": " + ToDo);
    }
    void Fail(const std::string& What, const std::string& ToDo) {
        Print("FAIL: " + What + ": " + ToDo);
        ++FFailures;
    }
    int Failures() const { return FFailures; }

private:
    static void Print(const std::string& Line) {
        std::fwrite(Line.data(), 1, Line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    int FFailures = 0;
};

struct TDoctorPort {
    std::string Name;   // as given: "COM3" or a path
    std::string Device; // where it leads
};

void CheckSettings(TFindings& Findings, const std::string& File) {
    std::error_code Error;
    if (!std::filesystem::exists(File, Error)) {
        Findings.Ok("settings file " + File + " (not present: COM1..COM8 are " +
                    TSerialComms::DefaultDevicePath(spCOM1) + " to " +
                    TSerialComms::DefaultDevicePath(spCOM8) + ")");
        return;
    }
    Findings.Ok("settings file " + File);
    const TIniFile Settings(File);
    for (int I = 0; I < CommPortCount; ++I) {
        const std::string Key = "COM" + std::to_string(I + 1);
        const std::string Path = Settings.ReadString("Ports", Key, "");
        if (!Path.empty())
            Findings.Ok("[Ports] " + Key + " = " + Path);
    }
}

std::string Joined(const std::vector<std::string>& Items, const std::string& Separator) {
    std::string Text;
    for (const std::string& Item : Items)
        Text += (Text.empty() ? "" : Separator) + Item;
    return Text;
}

// False when the device is not there at all: nothing more to find out about it.
bool CheckPort(TFindings& Findings, TDoctorSystem& System, const TDoctorPort& Port,
               std::vector<TDoctorPortFacts>& Adapters) {
    const TDoctorPortFacts Facts = System.Port(Port.Device);
    const std::string& Device = Port.Device;
    const std::string Shown = Port.Name == Device ? Device : Port.Name + " (" + Device + ")";
    if (!Facts.Present) {
        Findings.Fail(Shown + ": no such device", "plug the adapter in, " +
                                                      System.FindAdapterAdvice() +
                                                      ", or correct the port");
        return false;
    }
    if (!Facts.NodeKnown) {
        Findings.Ok(Shown + ": a serial port the system knows");
        return true;
    }
    if (!Facts.CharDevice) {
        Findings.Fail(Shown + ": not a character device", "give the serial device's path");
        return false;
    }
    Findings.Ok(Shown + ": character device, driver " +
                (Facts.Driver.empty() ? std::string("unknown") : Facts.Driver));
    if (Facts.Usb) {
        Findings.Ok(Device + ": USB adapter " + Facts.VendorId + ":" + Facts.ProductId +
                    (Facts.Product.empty() ? "" : " (" + Facts.Product + ")") + ", serial number " +
                    (Facts.Serial.empty() ? std::string("none") : Facts.Serial));
        for (const std::string& Name : Facts.ByIdNames)
            Findings.Ok(Device + ": " + Name);
        for (const std::string& Name : Facts.ByPathNames)
            Findings.Ok(Device + ": " + Name);
        Adapters.push_back(Facts);
    }
    if (Facts.Access) {
        Findings.Ok(Device + ": read/write access for user " + Facts.UserName);
    } else if (!Facts.AccessGroup.empty()) {
        Findings.Fail(Device + ": no read/write access for user " + Facts.UserName + " (group " +
                          Facts.AccessGroup + ")",
                      "sudo usermod -aG " + Facts.AccessGroup + " " + Facts.UserName +
                          ", then log in again");
    } else {
        Findings.Fail(Device + ": no read/write access for user " + Facts.UserName + " (mode " +
                          Facts.Mode + ", no group has it)",
                      "give the device to the dialout group with the udev rule below");
    }
    if (Facts.Holders.empty())
        Findings.Ok(Device + ": no other process holds it");
    else
        Findings.Fail(Device + ": held by process " + Joined(Facts.Holders, ", "),
                      "end that program, or stop it from opening the port");
    if (Facts.LatencyTimerMs) {
        const std::string Latency = std::to_string(*Facts.LatencyTimerMs) + " ms";
        const std::string Name = std::filesystem::path(Device).filename().string();
        if (*Facts.LatencyTimerMs > 2)
            Findings.Warn(Device + ": FTDI latency timer " + Latency +
                              ", and each status round trip of a session waits for it",
                          "echo 1 | sudo tee /sys/bus/usb-serial/devices/" + Name +
                              "/latency_timer (or ATTR{latency_timer}=\"1\" in the udev rule)");
        else
            Findings.Ok(Device + ": FTDI latency timer " + Latency);
    }
    return true;
}

void CheckSystem(TFindings& Findings, TDoctorSystem& System) {
    const TDoctorSystemFacts Facts = System.System();
    if (!Facts.ServicesKnown)
        return;
    if (Facts.ModemManagerRuns)
        Findings.Warn("ModemManager is running; it probes serial adapters as they appear",
                      "let it ignore the adapter with the udev rule below, or sudo systemctl "
                      "disable --now ModemManager");
    else
        Findings.Ok("ModemManager is not running");
    if (Facts.BrlttyInstalled && !Facts.BrlttyRule.empty())
        Findings.Warn("brltty is installed, and its rule " + Facts.BrlttyRule +
                          " claims USB serial adapters (CH340, FT232, CP210x)",
                      "sudo apt purge brltty, or mask the rule: sudo ln -s /dev/null "
                      "/etc/udev/rules.d/" +
                          std::filesystem::path(Facts.BrlttyRule).filename().string());
    else if (Facts.BrlttyInstalled)
        Findings.Ok("brltty is installed; no rule of it claims USB serial adapters");
    else
        Findings.Ok("brltty is not installed");
}

// Opens the port: every speed, then the session's own synchronisation at 9600 bit/s. False
// when a stop came.
bool Probe(TFindings& Findings, const TDoctorPort& Port, TStopSignals& Signals) {
    const std::string& Device = Port.Device;
    TMessageHost Host;
    auto* Flash = new TM16CFlash(&Host);
    TSerialComms* Comms = Flash->Thread()->Comms();
    Comms->SetPortDevice(Device);
    Comms->SetBaud(cb9600);
    try {
        Comms->Open();
    } catch (const std::exception& Error) {
        Findings.Fail(Device + ": cannot be opened (" + std::string(Error.what()) + ")",
                      "see the findings above");
        return true;
    }
    std::vector<std::string> Refused;
    for (TCommBaud Baud : {cb9600, cb19200, cb38400, cb57600, cb115200}) {
        try {
            Comms->SetBaud(Baud);
        } catch (const std::exception&) {
            Refused.push_back(std::to_string(BaudRateOf(Baud)));
        }
    }
    if (Refused.empty())
        Findings.Ok(Device + ": speeds 9600 to 115200 bit/s can be set");
    else
        Findings.Fail(Device + ": the driver refuses " + Joined(Refused, ", ") + " bit/s",
                      "use another speed with --baud, or another adapter");
    if (Signals.Wait(std::chrono::milliseconds(0))) {
        Comms->Close();
        return false;
    }
    try {
        Comms->SetBaud(cb9600);
        Flash->Thread()->Synchronise();
        Findings.Ok(Device + ": a boot loader answers at 9600 bit/s");
    } catch (const std::exception&) {
        Findings.Fail(Device + ": no boot loader answers at 9600 bit/s",
                      "check the cable, then start the panel in boot mode (or give the "
                      "fixture's --before-lines to flash) and try again");
    }
    Comms->Close();
    return !Signals.Wait(std::chrono::milliseconds(0));
}

// udev lines that keep ModemManager off each adapter and give the dialout group access.
void PrintRules(const std::vector<TDoctorPortFacts>& Adapters) {
    if (Adapters.empty())
        return;
    std::string Text = "\nudev rules for the adapters found (for example in "
                       "/etc/udev/rules.d/70-px80flash.rules, then: sudo udevadm control "
                       "--reload && sudo udevadm trigger):\n";
    for (const TDoctorPortFacts& Facts : Adapters) {
        Text += "# " + Facts.Device + "\n";
        Text += "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + Facts.VendorId +
                "\", ATTRS{idProduct}==\"" + Facts.ProductId + "\"";
        if (!Facts.Serial.empty())
            Text += ", ATTRS{serial}==\"" + Facts.Serial + "\"";
        Text += ", ENV{ID_MM_DEVICE_IGNORE}=\"1\", GROUP=\"dialout\", MODE=\"0660\"\n";
    }
    std::fwrite(Text.data(), 1, Text.size(), stdout);
}

} // namespace

// doctor's help, beside the options it declares: a new option gets its line here. Its exit
// codes are its own, stated in its text.
const char* const DoctorText =
    "Checks why a port may not work, in the order a technician would look, one finding a\n"
    "line: \"OK: what was found\", or \"WARN: what: what to do\" and \"FAIL: what: what to\n"
    "do\". It checks the settings file in use and its [Ports] names; for each port (each\n"
    "serial device found when none is given) its device node and driver, a USB adapter's\n"
    "vendor and product ids, serial number and /dev/serial/by-id and by-path names, read and\n"
    "write access for this user and the group that gives it, the processes that hold it and\n"
    "an FTDI adapter's latency timer (above 2 ms each status round trip waits for it); then\n"
    "whether ModemManager runs, and whether brltty is installed with its rule that claims\n"
    "USB serial adapters. For each USB adapter it prints udev rule lines that keep\n"
    "ModemManager off it and give the dialout group access. Only --probe opens a port.\n"
    "\n"
    "Options:\n"
    "  --port P          a port to check (repeatable): COM1..COM8 or a device path\n"
    "  --probe           open each port: set every speed from 9600 to 115200 bit/s, and\n"
    "                    see whether a boot loader answers the synchronisation at 9600\n"
    "  --root DIR        read every system path (/sys, /proc, /dev, /run, /etc, /usr)\n"
    "                    under DIR, e.g. a mounted image;\n"
    "                    the settings file is found as always\n"
    "  -h, --help        show this help\n"
    "\n"
    "Exit codes: 0 no FAIL, 1 at least one FAIL, 2 bad arguments, 130 stopped by Ctrl-C,\n"
    "SIGTERM or SIGHUP.\n";

const TCommandHelp DoctorHelp = {
    "doctor", "Usage: px80flash-cli doctor [--port P]... [--probe] [--root DIR]\n",
    [] { return std::string(DoctorText); }, true};

int RunDoctor(const TArguments& Arguments) {
    TCommandLine Line("doctor");
    Line.AddOption({"port"}, "P");
    Line.AddOption({"probe"});
    Line.AddOption({"root"}, "DIR");
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (!Line.Positional().empty())
        throw TUsageError("unexpected argument '" + Line.Positional().front() + "'");
    if (Line.IsSet("root") && Line.Value("root").empty())
        throw TUsageError("--root needs a folder");
    const std::string Root = Line.Value("root");
    std::error_code Error;
    if (!Root.empty() && !std::filesystem::is_directory(Root, Error))
        throw TUsageError("--root " + Root + " is not a folder");

    const std::string SettingsFile = SettingsFilePath();
    ApplyPortMap(SettingsFile);
    std::vector<TDoctorPort> Ports;
    for (const std::string& Value : Line.Values("port")) {
        const auto Port = ParsePort(Value);
        if (!Port)
            throw TUsageError("invalid port '" + Value + "': COM1..COM8 or a device path");
        Ports.push_back({Value, Port->DevicePath.empty() ? TSerialComms::DevicePath(Port->Port)
                                                         : Port->DevicePath});
    }

    TStopSignals Signals;
    TFindings Findings;
    const std::unique_ptr<TDoctorSystem> System = MakeDoctorSystem(Root);
    CheckSettings(Findings, SettingsFile);
    if (Ports.empty()) {
        for (const std::string& Device : System->SerialDevices())
            Ports.push_back({Device, Device});
        if (Ports.empty())
            Findings.Warn("no serial device found", "plug the adapter in and " +
                                                        System->FindAdapterAdvice() +
                                                        ", or give --port");
    }
    std::vector<TDoctorPortFacts> Adapters;
    std::vector<TDoctorPort> Present;
    for (const TDoctorPort& Port : Ports) {
        if (CheckPort(Findings, *System, Port, Adapters))
            Present.push_back(Port);
        if (Signals.Wait(std::chrono::milliseconds(0)))
            return ExitInterrupted;
    }
    CheckSystem(Findings, *System);
    if (Line.IsSet("probe"))
        for (const TDoctorPort& Port : Present)
            if (!Probe(Findings, Port, Signals))
                return ExitInterrupted;
    PrintRules(Adapters);
    return Findings.Failures() == 0 ? ExitSuccess : ExitFailed;
}
