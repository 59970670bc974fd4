/*
 * Runs the doctor command. It parses the options and turns each --port into a device path through
 * the settings file's port map. Then it takes one of two paths. With --lines, the single port goes
 * to WatchLines for a live view of its modem lines. Otherwise the TDoctor checks run in order
 * (settings file, each port, the system, and with --probe a probe of the ports found present), and
 * every finding goes through one TFindingPrinter, whose failure count sets the exit code. Adapter
 * facts gathered while checking ports become the udev rule lines printed last. One TStopSignals,
 * made before either path, is checked between ports and during probes.
 */
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/PanelSession.h"
#include "cli/system/ConsoleKeys.h"
#include "cli/system/StopSignals.h"
#include "doctor/Doctor.h"
#include "doctor/LineWatch.h"
#include "doctor/PortHint.h"
#include "line/PortChoice.h"
#include "line/PortMap.h"

#include "core/Exception.h"
#include "flash/FlashTypes.h"
#include "serial/SerialComms.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// px80flash-cli doctor: the doctor's findings, one a line ("OK: ...", "WARN: ...: what to do",
// "FAIL: ...: what to do"), then the udev rules for the adapters found. Exit code 1 when any
// finding is a FAIL. With --lines it watches one port's modem lines instead.

namespace {

// Prints findings as they come; counts the failures.
class TFindingPrinter {
public:
    // Forwards each finding to the single-finding overload, so failures are counted in one place.
    void Print(const std::vector<TFinding>& Findings) {
        for (const TFinding& Finding : Findings)
            Print(Finding);
    }
    // Writes "LEVEL: text", adding ": advice" only for WARN and FAIL. For example, a WARN whose
    // text is T and whose advice is A prints "WARN: T: A", while an OK finding drops its advice.
    void Print(const TFinding& Finding) {
        std::string Line = std::string(FindingLevelText(Finding.Level)) + ": " + Finding.Text;
        if (Finding.Level != TFindingLevel::Ok)
            Line += ": " + Finding.Advice;
        Line += '\n';
        // Written and flushed one at a time, so each finding shows before the next, possibly slow,
        // check starts.
        std::fwrite(Line.data(), 1, Line.size(), stdout);
        std::fflush(stdout);
        // Only FAIL counts toward the exit code; any number of WARN findings still exit 0.
        if (Finding.Level == TFindingLevel::Fail)
            ++FFailures;
    }
    int Failures() const { return FFailures; }

private:
    // Number of FAIL findings printed so far; RunDoctor turns any non-zero value into ExitFailed.
    int FFailures = 0;
};

void PrintRules(const std::vector<TDoctorPortFacts>& Adapters) {
    // No USB adapter facts were gathered, so no rules header is printed at all.
    if (Adapters.empty())
        return;
    // A header naming where the rules belong, then one line per rule from UdevRuleLines for all
    // the adapters together.
    std::string Text =
        "\nudev rules for the adapters found (" + std::string(UdevRulesPlace) + "):\n";
    for (const std::string& Line : UdevRuleLines(Adapters))
        Text += Line + "\n";
    std::fwrite(Text.data(), 1, Text.size(), stdout);
}

// Flushes after each line so stdout and stderr lines from the watch appear in the order they were
// written.
void WriteOut(const std::string& Line) {
    const std::string Text = Line + "\n";
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    std::fflush(stdout);
}

// Same as WriteOut but for stderr, used for the banner, hints and failures of the lines watch.
void WriteErr(const std::string& Line) {
    const std::string Text = Line + "\n";
    std::fwrite(Text.data(), 1, Text.size(), stderr);
    std::fflush(stderr);
}

// "0.412 s  CTS=1 DSR=0 DCD=1 RI=0  DTR=1 RTS=0"
void PrintLines(const TLineWatch::TSample& Sample) {
    // Since becomes fractional seconds; 412 ms gives "0.412 s  ", followed by the line states from
    // ModemLinesText.
    const double Seconds = std::chrono::duration<double>(Sample.Since).count();
    char Time[32];
    std::snprintf(Time, sizeof Time, "%.3f s  ", Seconds);
    WriteOut(Time + ModemLinesText(Sample.Lines));
}

// Often enough to see a fixture's switch and a hand on a key; a short pulse can slip between.
constexpr std::chrono::milliseconds LinesPollInterval{20};

// The port's lines, a line at the start and one a change, until a stop; d and r typed on a
// console toggle DTR and RTS. The output lines end as they were at the start.
int WatchLines(const TDoctorPort& Port, TStopSignals& Signals) {
    // Start's outcome picks the path; only Watching goes on to the loop, and the other two return
    // before any line is changed.
    TLineWatch Watch(Port.Device);
    switch (Watch.Start()) {
    case TLineWatch::TStart::CannotOpen:
        // As flash says it, with the same hints of why.
        WriteErr(FlashErrorText(fePortOpen));
        for (const std::string& Hint : PortOpenHints(Port.Device))
            WriteErr(Hint);
        // ExitPortOpen is the "cannot be opened" code that the help lists for --lines (3).
        return ExitPortOpen;
    case TLineWatch::TStart::NoLines:
        // The watch's own failure text comes first, then a hint naming the port as it was given.
        WriteErr(Watch.Failure());
        WriteErr("hint: the driver of " + Port.Shown() +
                 " cannot report its modem lines (a pseudo-terminal, or an adapter without "
                 "them): a fixture's wiring cannot be watched on it");
        return ExitFailed;
    case TLineWatch::TStart::Watching:
        break;
    }
    // When Keys is not Active, the key hint is left out of the banner and Take is expected to
    // yield nothing useful.
    TConsoleKeys Keys;
    WriteErr("watching the lines of " + Port.Shown() +
             (Keys.Active() ? "; d toggles DTR, r RTS" : "") + "; " + StopSignalsText() + " ends");
    // The start state is printed before the loop, so it shows even if no line ever changes.
    PrintLines(Watch.Last());
    // Wait returns true on a stop and otherwise returns after one poll interval; each pass handles
    // keys first, then polls, so a toggle's effect on the outputs can show in the same pass.
    while (!Signals.Wait(LinesPollInterval)) {
        // All keys typed since the last pass are handled in order; d or D maps to DTR, r or R to
        // RTS, and any other key is skipped.
        for (const char Key : Keys.Take()) {
            const bool Dtr = Key == 'd' || Key == 'D';
            if (!Dtr && Key != 'r' && Key != 'R')
                continue;
            // A failed toggle is reported, but the watch goes on.
            if (!Watch.Toggle(Dtr ? TOutputLine::Dtr : TOutputLine::Rts))
                WriteErr(Watch.Failure());
        }
        switch (Watch.Poll()) {
        case TLineWatch::TPoll::Changed:
            PrintLines(Watch.Last());
            break;
        case TLineWatch::TPoll::Failed:
            // An adapter pulled: nothing left to put back.
            WriteErr(Watch.Failure());
            // Leaves without Restore, since the device is gone.
            return ExitFailed;
        case TLineWatch::TPoll::Same:
            break;
        }
    }
    // Reached only on a stop; DTR and RTS are set back to their state at Start, and a failure
    // there turns the exit code into ExitFailed.
    if (!Watch.Restore()) {
        WriteErr("DTR and RTS could not be put back as they were: " + Watch.Failure());
        return ExitFailed;
    }
    return ExitSuccess;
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
    "ModemManager off it and give the dialout group access. Only --probe and --lines open a\n"
    "port.\n"
    "\n"
    "With --lines it is a fixture tester instead: it opens the one port and shows its modem\n"
    "lines live, for a fixture whose wiring is in doubt.\n"
    "\n"
    "Options:\n"
    "  --port P          a port to check (repeatable): COM1..COM8 or a device path\n"
    "  --probe           open each port: set every speed from 9600 to 115200 bit/s, and\n"
    "                    see whether a boot loader answers the synchronisation at 9600\n"
    "  --lines           watch the modem lines of the one --port given (opened as flash\n"
    "                    opens it, DTR and RTS off): a line at the start and one\n"
    "                    a change, \"0.412 s  CTS=1 DSR=0 DCD=1 RI=0  DTR=1 RTS=0\" (time\n"
    "                    since the start, inputs, outputs); on a console the keys d and r\n"
    "                    toggle DTR and RTS; a stop ends it with both as they were\n"
    "  --root DIR        read every system path (/sys, /proc, /dev, /run, /etc, /usr)\n"
    "                    under DIR, e.g. a mounted image;\n"
    "                    the settings file is found as always\n"
    "  -h, --help        show this help\n"
    "\n"
    "Exit codes: 0 no FAIL, 1 at least one FAIL, 2 bad arguments, 130 stopped by Ctrl-C,\n"
    "SIGTERM or SIGHUP. With --lines: 0 stopped, 1 the driver cannot report the lines,\n"
    "2 bad arguments, 3 the port cannot be opened.\n";

const TCommandHelp DoctorHelp = {
    "doctor",
    "Usage: px80flash-cli doctor [--port P]... [--probe] [--root DIR]\n"
    "       px80flash-cli doctor --port P --lines\n",
    [] { return std::string(DoctorText); }, true};

int RunDoctor(const TArguments& Arguments) {
    TCommandLine Line("doctor");
    Line.AddOption({"port"}, "P");
    Line.AddOption({"probe"});
    Line.AddOption({"root"}, "DIR");
    Line.AddOption({"lines"});
    // Parse returning true ends the command with success and no checks, as for --help.
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (!Line.Positional().empty())
        throw TUsageError("unexpected argument '" + Line.Positional().front() + "'");
    // An empty --root is refused here so it is not mistaken below for "no root".
    if (Line.IsSet("root") && Line.Value("root").empty())
        throw TUsageError("--root needs a folder");
    const std::string Root = Line.Value("root");
    std::error_code Error;
    // The error_code overload makes a missing path report false instead of throwing, so it gets
    // this usage message.
    if (!Root.empty() && !std::filesystem::is_directory(Root, Error))
        throw TUsageError("--root " + Root + " is not a folder");

    const std::string SettingsFile = SettingsFilePath();
    // Applied before any COM name is turned into a device path below.
    ApplyPortMap(SettingsFile);
    std::vector<TDoctorPort> Ports;
    for (const std::string& Value : Line.Values("port")) {
        const auto Port = ParsePort(Value);
        if (!Port)
            throw TUsageError("invalid port '" + Value + "': COM1..COM8 or a device path");
        // Keeps the text as the user gave it, for messages, with its device path: a COMn name
        // through TSerialComms::DevicePath, an explicit path as is.
        Ports.push_back({Value, Port->DevicePath.empty() ? TSerialComms::DevicePath(Port->Port)
                                                         : Port->DevicePath});
    }

    TStopSignals Signals;
    if (Line.IsSet("lines")) {
        // Checked only after every --port value has parsed, so a bad port is reported first.
        if (Ports.size() != 1)
            throw TUsageError("--lines watches one port: give it with --port");
        if (Line.IsSet("probe") || Line.IsSet("root"))
            throw TUsageError("--lines goes with --port alone");
        return WatchLines(Ports.front(), Signals);
    }
    // A zero wait makes this a non-blocking "has a stop come?" test, used between ports and passed
    // to ProbePort.
    const auto Stopped = [&Signals] { return Signals.Wait(std::chrono::milliseconds(0)); };
    TFindingPrinter Findings;
    TDoctor Doctor(Root);
    Findings.Print(Doctor.CheckSettings(SettingsFile));
    if (Ports.empty()) {
        // No --port given means every serial device found; if there are none, the finding's advice
        // is "give --port".
        Ports = Doctor.SerialDevices();
        if (Ports.empty())
            Findings.Print(Doctor.NoSerialDevice("give --port"));
    }
    std::vector<TDoctorPortFacts> Adapters;
    std::vector<TDoctorPort> Present;
    // Each port yields findings, adapter facts (USB only) and whether it is present. A stop is
    // checked after a port's findings print, and it returns before the system check and the rules.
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
    // Warnings alone still give ExitSuccess.
    return Findings.Failures() == 0 ? ExitSuccess : ExitFailed;
}
