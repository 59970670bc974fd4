#include "cli/CommandLine.h"
#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "cli/DownloadSetup.h"
#include "cli/ExitCodes.h"
#include "cli/GangSession.h"
#include "cli/JobSupport.h"
#include "cli/PanelSession.h"
#include "cli/console/Console.h"
#include "cli/console/StationConsole.h"
#include "line/ProgressLog.h"

#include "line/Station.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// --max-units N: a whole number from 1.
std::uint64_t MaxUnits(const TCommandLine& Line) {
    if (!Line.IsSet("max-units"))
        return 0;
    const std::string Text = Line.Value("max-units");
    const bool Digits =
        !Text.empty() && Text.size() <= 9 &&
        std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
    const std::uint64_t Value = Digits ? std::strtoull(Text.c_str(), nullptr, 10) : 0;
    if (Value == 0)
        throw TUsageError("invalid --max-units '" + Text + "': a whole number from 1");
    return Value;
}

void AddStationOptions(TCommandLine& Line) {
    Line.AddPortOptions();
    AddDownloadOptions(Line);
    Line.AddOption({"restore"}, "JSON");
    Line.AddOption({"max-units"}, "N");
    Line.AddOption({"present-line"}, "LINE");
}

int Station(const TCommandLine& Line, const TJobFile* Job) {
    if (Line.IsSet("restore"))
        throw TUsageError("--restore finishes one panel's download: use 'flash --range ... "
                          "--restore JSON' on its port");
    if (Line.Values("port").empty())
        throw TUsageError("station needs at least one --port");
    const std::vector<TGangPort> Ports = GangPorts(Line.Values("port"));
    const TCommBaud Baud = Line.Baud();
    TDownload Download = DownloadArguments(Line);
    const std::uint64_t Units = MaxUnits(Line);
    TPortChoice Lines;
    Line.ApplyLines(Lines);
    std::optional<TInputLine> PresentLine;
    if (Line.IsSet("present-line")) {
        PresentLine = ParseInputLine(Line.Value("present-line"));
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

    // The image once, before any slot starts.
    TConsole Console(false);
    TProgressLog Log([&Console](const std::string& Text) { Console.WriteLine(Text); });
    std::unique_ptr<TBinaryImage> Image;
    TDownloadRecorder Recorder;
    if (!PrepareDownloadImage(Download, Line.Positional(), Console, Log, Image, Recorder, {}, Job))
        return ExitFailed;

    TStationSettings Settings;
    std::vector<std::string> Names;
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
    if (ProbeScale != 1.0) {
        const auto Scaled = [ProbeScale](std::chrono::milliseconds Time) {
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
        TStation Station(std::move(Settings), Output);
        Output.SetStation(&Station);
        Station.Start();
        while (!Station.Finished()) {
            if (Signals.Wait(std::chrono::milliseconds(100))) {
                Station.RequestStop();
                if (Station.StopLevel() == 1)
                    Output.Note("Stopping: no new panels are taken; the downloads in progress "
                                "finish (a second Ctrl-C aborts them)");
                else
                    Output.Note("Aborting the downloads in progress");
            }
            Output.Refresh();
        }
        Station.Wait();
        Output.WriteSummary();
        Code = Station.ExitCode();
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
    if (!Line.IsSet("job"))
        return Station(Line, nullptr);

    // Everything comes from the job.
    return RunWithJob(
        Line, {"port", "record", "backup-dir", "max-units"}, AddStationOptions,
        [](const TCommandLine& JobLine, const TJobFile& Job) { return Station(JobLine, &Job); });
}
