#include "cli/BackupSupport.h"
#include "cli/CommandLine.h"
#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "cli/Download.h"
#include "cli/DownloadSetup.h"
#include "cli/ExitCodes.h"
#include "cli/GangSession.h"
#include "cli/JobSupport.h"
#include "cli/PanelSession.h"
#include "cli/console/Console.h"
#include "line/ProgressLog.h"

#include <memory>
#include <system_error>

namespace {

void AddFlashOptions(TCommandLine& Line) {
    Line.AddPortOptions();
    AddDownloadOptions(Line);
    Line.AddOption({"restore"}, "JSON");
    Line.AddOption({"force"});
}

int Flash(const TCommandLine& Line, const TJobFile* Job) {
    // Several --port: the same image into every panel at once.
    const bool Gang = Line.Values("port").size() > 1;
    std::vector<TGangPort> Ports = Gang ? GangPorts(Line.Values("port")) : std::vector<TGangPort>{};
    for (TGangPort& Each : Ports)
        Line.ApplyLines(Each.Port);
    const TPortChoice Port = Gang ? TPortChoice{} : Line.Port();
    const TCommBaud Baud = Line.Baud();

    TDownload Download = DownloadArguments(Line);
    const std::vector<std::string>& Files = Line.Positional();

    if (Line.IsSet("force") && !Line.IsSet("restore"))
        throw TUsageError("--force goes with --restore: it applies a backup that does not "
                          "match the panel");

    // A restore finishes one panel's download, of the range its backup was made for.
    std::unique_ptr<TFileBackup> Restore;
    if (Line.IsSet("restore")) {
        if (!Download.Ranged)
            throw TUsageError("--restore goes with --range: a backup is of one range");
        if (Gang)
            throw TUsageError("--restore takes exactly one --port: a backup is of one panel");
        // Absolute, as it goes into the commands printed later.
        const std::string Json = AbsolutePath(Line.Value("restore"));
        try {
            Restore = TFileBackup::Load(Json);
        } catch (const std::exception& Error) {
            TConsole Console(false);
            Console.WriteError(Error.what());
            return ExitFailed;
        }
        const TBackupInfo Info = Restore->Info();
        if (!Info.SameRange(Download.Start, Download.End))
            throw TUsageError("the backup " + Json + " is of the range " +
                              RangeText(Info.RangeStart, Info.RangeEnd) + ", not " +
                              RangeText(Download.Start, Download.End));
    }

    TConsole Console(StderrIsTerminal());
    TProgressLog Log([&Console](const std::string& Text) { Console.WriteLine(Text); });

    // File > Open: the image and its software IDs, before any port is touched.
    std::unique_ptr<TBinaryImage> Image;
    TDownloadRecorder Recorder;
    if (!PrepareDownloadImage(Download, Files, Console, Log, Image, Recorder,
                              Restore ? Restore->JsonPath() : std::string(), Job))
        return ExitFailed;

    // A restore finishes the backup's download: its record says which backup.
    if (Restore)
        Recorder.SetRestoredFrom(Restore->JsonPath());
    if (Gang)
        return RunGangDownload(Ports, Baud, Download);

    // The blocks this download erases are kept on disk until it has succeeded; a restore
    // continues the backup it finishes.
    std::unique_ptr<TFileBackup> Backup = std::move(Restore);
    if (Download.Ranged && !Backup) {
        Backup = std::make_unique<TFileBackup>(Download.BackupFolder);
        Backup->SetImageFiles(Download.ImageFiles);
    }
    // --force: the operator knows the panel is the one the backup was made from.
    std::unique_ptr<TForcedRestore> Forced;
    if (Backup && Line.IsSet("force"))
        Forced = std::make_unique<TForcedRestore>(*Backup, Console);
    int Result;
    {
        TStopSignals Signals;
        TPanelSession Session(Console, Log, Port, Baud, TPanelWork::Download);
        PrepareDownload(Session, Download,
                        Forced ? static_cast<TBlockBackup*>(Forced.get()) : Backup.get());
        Result = RunPanelSession(Session, Signals,
                                 [&Download](TM16CFlash& F) { BeginDownload(F, Download); });
    }
    if (Backup)
        TellBackupLeft(Console, *Backup, Download.BackupFolder);
    return Result;
}

} // namespace

int RunFlash(const TArguments& Arguments) {
    TCommandLine Line("flash");
    AddFlashOptions(Line);
    Line.AddOption({"job"}, "FILE");
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (!Line.IsSet("job"))
        return Flash(Line, nullptr);

    // Everything comes from the job.
    return RunWithJob(
        Line, {"port", "record", "backup-dir"}, AddFlashOptions,
        [](const TCommandLine& JobLine, const TJobFile& Job) { return Flash(JobLine, &Job); });
}
