/*
 * Runs a hands-free station. It checks the options, builds the download image once, then opens the
 * shared records writer and settles unit-data reservations before building one slot setting per
 * --port. TStation runs the slots, while this thread polls the stop signals every 100 ms and
 * refreshes the console until the station finishes, then prints the summary and returns the
 * station's exit code. The console holds a pointer to the station only while the station exists.
 * With --job, the job file supplies the arguments and a fixed set of options may override it.
 */
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/DownloadSetup.h"
#include "cli/ExitCodes.h"
#include "cli/GangSession.h"
#include "cli/JobOption.h"
#include "cli/PanelSession.h"
#include "cli/UnitDataRun.h"
#include "cli/console/Console.h"
#include "cli/console/StationConsole.h"
#include "cli/system/StandardStreams.h"
#include "line/ProgressLog.h"

#include "line/Station.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

// station's help, beside the options it declares: a new option gets its line here.
const TCommandHelp StationHelp = {
    "station",
    "Usage: px80flash-cli station --port P [--port P]... [--baud B] [--fast] "
    "[--no-verify] [--record FILE] [--database URL | --no-database] [--max-units N] "
    "PROGRAM.hex [LANG.hex ...]\n"
    "       px80flash-cli station --range START-END [--id ID]... --port P [--port "
    "P]... [--baud B] [--fast] [--no-verify] [--record FILE] [--database URL | "
    "--no-database] [--backup-dir DIR] [--max-units N] FILE.hex\n"
    "       px80flash-cli station --job JOB [--port P]... [--record FILE] "
    "[--database URL | --no-database] [--backup-dir DIR] [--max-units N]\n",
    [] {
        std::string Text =
            "A hands-free station: each --port is a slot of the fixture that programs panel\n"
            "after panel on its own, with the image of 'flash' (built once, before any slot\n"
            "starts). Each slot waits for a panel, downloads as 'flash' does (with --range,\n"
            "backups and restore hints as there), writes its record, shows PASS or FAIL and\n"
            "waits until the panel has been taken off; then it waits for the next one. To\n"
            "try a failed panel again, take it off and put it back.\n\n"
            "A slot keeps its port open from start to end. It probes for a panel about once\n"
            "a second with the synchronisation a download starts with (at 9600 bit/s); a\n"
            "panel in boot mode that answers is taken. A panel counts as gone once it has\n"
            "answered nothing for about 2 s; one that keeps answering, even after its CPU\n"
            "was restarted, is never programmed twice. A port that goes away (adapter\n"
            "unplugged) or cannot be opened shows ADAPTER LOST and is reopened by the same\n"
            "name every few seconds; the slot then first waits for the panel that sat there\n"
            "to leave. The other slots go on meanwhile.\n\n"
            "Off a terminal each line starts with its port, as for several --port of\n"
            "'flash': the log of each download, \"COM3: Panel on\", \"COM3: Panel off\",\n"
            "\"COM3: PASS\", \"COM3: FAIL: Erase Failed\" and \"COM3: ADAPTER LOST\". On a\n"
            "terminal a table on standard error shows each slot's state (WAITING,\n"
            "PROGRAMMING with stage, bar and percent, PASS, FAIL with the error, ADAPTER\n"
            "LOST) and its passed and failed counts, and the panels per hour over the last\n"
            "hour and since the start. Each download's record carries its unit: its number\n"
            "in this run, from 1, in the order the downloads started, and the run's run_id.\n\n"
            "Each record goes to the records database too (see --database) before the slot\n"
            "takes its next panel. While the database does not answer the records wait in\n"
            "a spool, sent on at the next record and every 30 s, and \"DATABASE OFFLINE: N\n"
            "records waiting\" stands below the table (off a terminal, a line on standard\n"
            "error each time the number changes).\n\n"
            "The first Ctrl-C, SIGTERM or SIGHUP takes no new panels and lets the downloads\n"
            "in progress finish; the station then prints its summary and ends. A second one\n"
            "aborts them and the exit code is 130. Otherwise the exit code is 0 when every\n"
            "download passed and every port opened, else the highest of 1 (a download\n"
            "failed, or its record could not be written) and 3 (a port never opened).\n";
        // The options named after the job help must stay the same as the override list that
        // RunStation passes to RunWithJob.
        Text += HelpText::Job;
        Text += "--port (in place of the job's ports), --record (in place of\n"
                "the job's Record), --database and --no-database (in place of the job's\n"
                "Database), --backup-dir and --max-units.\n";
        Text += "\nOptions:\n";
        Text += HelpText::PortOptions("                    (--port given once for each slot)\n");
        Text += "  --job JOB         run the job file JOB\n";
        Text += HelpText::FastOption;
        Text += "  --no-verify       erase and program, without verifying\n";
        Text += HelpText::NoProgramOption;
        Text += "  --range S-E       address window of FILE.hex, e.g. 0xF8000-0xF9FFF\n"
                "  --id ID           software ID to try with --range (repeatable)\n"
                "  --record FILE     append one line of JSON per download to FILE\n";
        Text += DatabaseOptionsHelp;
        Text += "  --backup-dir DIR  where --range keeps the blocks it erases until it has\n"
                "                    succeeded\n"
                "  --max-units N     take no new panels once N downloads have started (failed\n"
                "                    ones too); the run ends with exactly N records\n"
                "  --present-line L  cts, dsr or dcd: an input line the fixture asserts while a\n"
                "                    panel sits in the slot. Arrival is the line asserted,\n"
                "                    departure the line dropping; the slot still probes the\n"
                "                    boot loader before each download (no answer: a failed\n"
                "                    download). --before-lines needs it, and then runs once\n"
                "                    per arrival, before the probe\n"
                "  --restore JSON    refused: a restore finishes one panel's download; use\n"
                "                    'flash --range ... --restore JSON' on its port\n";
        Text += HelpText::HelpOption;
        return Text;
    }};

namespace {

// --max-units N: a whole number from 1.
std::uint64_t MaxUnits(const TCommandLine& Line) {
    // Returns 0 when --max-units is absent, and only then, since a given value of 0 is refused
    // below.
    if (!Line.IsSet("max-units"))
        return 0;
    const std::string Text = Line.Value("max-units");
    // Only plain digits are accepted, at most nine of them, so strtoull cannot overflow and signs,
    // blanks or "1e3" are refused. For example, "0012" gives 12, while "0" and "-5" both lead to
    // the usage error.
    const bool Digits =
        !Text.empty() && Text.size() <= 9 &&
        std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
    const std::uint64_t Value = Digits ? std::strtoull(Text.c_str(), nullptr, 10) : 0;
    if (Value == 0)
        throw TUsageError("invalid --max-units '" + Text + "': a whole number from 1");
    return Value;
}

// Shared by the plain run and the job run, so a job's command line accepts the same station
// options.
void AddStationOptions(TCommandLine& Line) {
    Line.AddPortOptions();
    AddDownloadOptions(Line);
    Line.AddOption({"restore"}, "JSON");
    Line.AddOption({"max-units"}, "N");
    Line.AddOption({"present-line"}, "LINE");
}

int Station(const TCommandLine& Line, const TJobFile* Job) {
    // --restore is declared only so that it can be refused here with a pointer to flash.
    if (Line.IsSet("restore"))
        throw TUsageError("--restore finishes one panel's download: use 'flash --range ... "
                          "--restore JSON' on its port");
    if (Line.Values("port").empty())
        throw TUsageError("station needs at least one --port");
    // The port count was checked just above, so GangPorts always gets at least one name.
    const std::vector<TGangPort> Ports = GangPorts(Line.Values("port"));
    const TCommBaud Baud = Line.Baud();
    TDownload Arguments = DownloadArguments(Line);
    // --max-units is read before any image or port work, so a bad value fails early.
    const std::uint64_t Units = MaxUnits(Line);
    TPortChoice Lines;
    Line.ApplyLines(Lines);
    std::optional<TInputLine> PresentLine;
    if (Line.IsSet("present-line")) {
        PresentLine = ParseInputLine(Line.Value("present-line"));
        // ParseInputLine yields no value for any name it does not know, such as "rts".
        if (!PresentLine)
            throw TUsageError("invalid --present-line '" + Line.Value("present-line") +
                              "': cts, dsr or dcd");
    }
    // A station that resets panels into boot mode would find the same panel answering again
    // after its download: only a presence line tells it from the next.
    if (!Lines.BeforeLines.Empty() && !PresentLine)
        throw TUsageError("--before-lines in station needs --present-line: a station that "
                          "resets panels into boot mode cannot otherwise tell the same panel "
                          "from the next");

    // Where the records go besides --record: one writer for every slot of the run.
    const std::unique_ptr<TRecordsWriter> Records = MakeRecordsWriter(Line, Job);
    // The writer is handed on as a raw pointer. It stays valid because Records lives until Station
    // returns, after the station has stopped.
    Arguments.Records = Records.get();

    // The image once, before any slot starts.
    TConsole Console(false);
    TProgressLog Log([&Console](const std::string& Text) { Console.WriteLine(Text); });
    const std::unique_ptr<TPreparedDownload> Prepared =
        OpenDownload(Arguments, Line.Positional(), Console, Log, {}, Job);
    // A null result means the image could not be prepared, and the station ends before any port is
    // opened.
    if (!Prepared)
        return ExitFailed;
    // UnitData is null when the job defines no unit data; the download's UnitData pointer is then
    // left as it was.
    const std::unique_ptr<TUnitDataSetup> UnitData = SetUpUnitData(Job, *Prepared, Records.get());
    if (UnitData)
        Prepared->Download.UnitData = &UnitData->Run;
    // This is taken after the unit-data pointer is set, so the copy into the settings carries it.
    const TDownload& Download = Prepared->Download;
    // The records are opened before reservations are settled, because settling goes through the
    // same writer.
    if (!OpenRecords(Records.get(), Console))
        return ExitFailed;
    // What a stopped station of this PC left reserved is settled before a value is drawn.
    if (!SettleReservations(Records.get(), UnitData.get(), Console))
        return ExitFailed;

    TStationSettings Settings;
    std::vector<std::string> Names;
    // Each --port becomes one slot, in the order given. Names follows the same order for the
    // console's rows.
    for (const TGangPort& Port : Ports) {
        Settings.Ports.push_back({Port.Name, Port.Port.Port, Port.Port.DevicePath});
        Names.push_back(Port.Name);
    }
    Settings.Baud = Baud;
    Settings.Download = Download;
    Settings.MaxUnits = Units;
    Settings.PresentLine = PresentLine;
    Settings.BeforeLines = Lines.BeforeLines;
    Settings.AfterLines = Lines.AfterLines;
    Settings.PauseScale = SessionPauseScale();
    Settings.TimeoutScale = SessionTimeoutScale();
    // A test program that runs the dialogue faster probes faster too, but never so fast that a
    // panel busy for a moment would count as gone.
    const double ProbeScale = std::max(Settings.TimeoutScale, 0.5);
    // At a scale of exactly 1.0 the default timing is left untouched.
    if (ProbeScale != 1.0) {
        const auto Scaled = [ProbeScale](std::chrono::milliseconds Time) {
            // The fractional part is cut off, so a 1000 ms rest at 0.5 becomes 500 ms.
            return std::chrono::milliseconds(
                static_cast<long long>(static_cast<double>(Time.count()) * ProbeScale));
        };
        Settings.Timing.ProbeRest = Scaled(Settings.Timing.ProbeRest);
        Settings.Timing.DepartureQuiet = Scaled(Settings.Timing.DepartureQuiet);
        Settings.Timing.ReopenInterval = Scaled(Settings.Timing.ReopenInterval);
    }

    // Blocked before the slots' threads start, so that only the loop below takes them.
    TStopSignals Signals;
    TStationConsole Output(Names, StderrIsTerminal(), Download.RecordFile, Download.BackupFolder);
    int Code;
    {
        // Settings is moved into the station and must not be used after this point.
        TStation Station(std::move(Settings), Output);
        // The console reads the station's state through this pointer on each refresh. It is
        // cleared before the station is destroyed at the end of this block.
        Output.SetStation(&Station);
        Station.Start();
        // Each pass waits up to 100 ms for a stop signal, then redraws, so the table refreshes
        // about ten times a second even when no signal comes.
        while (!Station.Finished()) {
            if (Signals.Wait(std::chrono::milliseconds(100))) {
                // The first request gives level 1, which takes no new panels. A later one aborts
                // the downloads in progress.
                Station.RequestStop();
                if (Station.StopLevel() == 1)
                    Output.Note("Stopping: no new panels are taken; the downloads in progress "
                                "finish (a second Ctrl-C aborts them)");
                else
                    Output.Note("Aborting the downloads in progress");
            }
            Output.Refresh();
        }
        // Waits for the slots' threads, after Finished has already reported true.
        Station.Wait();
        Output.WriteSummary();
        // The code is read here, while the station still exists.
        Code = Station.ExitCode();
        // Cleared so that the console holds no pointer to the station after it is destroyed.
        Output.SetStation(nullptr);
    }
    return Code;
}

} // namespace

int RunStation(const TArguments& Arguments) {
    TCommandLine Line("station");
    AddStationOptions(Line);
    Line.AddOption({"job"}, "FILE");
    if (Line.Parse(Arguments))
        return ExitSuccess;
    // Without --job the command line alone drives the station.
    if (!Line.IsSet("job"))
        return Station(Line, nullptr);

    // Everything comes from the job.
    return RunWithJob(
        Line, {"port", "record", "backup-dir", "max-units", "database", "no-database"},
        AddStationOptions,
        [](const TCommandLine& JobLine, const TJobFile& Job) { return Station(JobLine, &Job); });
}
