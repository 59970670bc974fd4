#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/PanelSession.h"
#include "doctor/Doctor.h"
#include "line/PortChoice.h"
#include "line/PortMap.h"

#include "core/Exception.h"
#include "serial/SerialComms.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// px80flash-cli doctor: the doctor's findings, one a line ("OK: ...", "WARN: ...: what to do",
// "FAIL: ...: what to do"), then the udev rules for the adapters found. Exit code 1 when any
// finding is a FAIL.

namespace {

// Prints findings as they come; counts the failures.
class TFindingPrinter {
public:
    void Print(const std::vector<TFinding>& Findings) {
        for (const TFinding& Finding : Findings)
            Print(Finding);
    }
    void Print(const TFinding& Finding) {
        std::string Line = std::string(FindingLevelText(Finding.Level)) + ": " + Finding.Text;
        if (Finding.Level != TFindingLevel::Ok)
            Line += ": " + Finding.Advice;
        Line += '\n';
        std::fwrite(Line.data(), 1, Line.size(), stdout);
        std::fflush(stdout);
        if (Finding.Level == TFindingLevel::Fail)
            ++FFailures;
    }
    int Failures() const { return FFailures; }

private:
    int FFailures = 0;
};

void PrintRules(const std::vector<TDoctorPortFacts>& Adapters) {
    if (Adapters.empty())
        return;
    std::string Text =
        "\nudev rules for the adapters found (" + std::string(UdevRulesPlace) + "):\n";
    for (const std::string& Line : UdevRuleLines(Adapters))
        Text += Line + "\n";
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
    const auto Stopped = [&Signals] { return Signals.Wait(std::chrono::milliseconds(0)); };
    TFindingPrinter Findings;
    TDoctor Doctor(Root);
    Findings.Print(Doctor.CheckSettings(SettingsFile));
    if (Ports.empty()) {
        Ports = Doctor.SerialDevices();
        if (Ports.empty())
            Findings.Print(Doctor.NoSerialDevice("give --port"));
    }
    std::vector<TDoctorPortFacts> Adapters;
    std::vector<TDoctorPort> Present;
    for (const TDoctorPort& Port : Ports) {
        const TPortFindings Checked = Doctor.CheckPort(Port);
        Findings.Print(Checked.Findings);
        if (Checked.Adapter)
            Adapters.push_back(*Checked.Adapter);
        if (Checked.Present)
            Present.push_back(Port);
        if (Stopped())
            return ExitInterrupted;
    }
    Findings.Print(Doctor.CheckSystem());
    if (Line.IsSet("probe"))
        for (const TDoctorPort& Port : Present) {
            const TProbeFindings Probed = ProbePort(Port, Stopped);
            Findings.Print(Probed.Findings);
            if (Probed.Stopped)
                return ExitInterrupted;
        }
    PrintRules(Adapters);
    return Findings.Failures() == 0 ? ExitSuccess : ExitFailed;
}
