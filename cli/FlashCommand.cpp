#include "cli/BackupSupport.h"
#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Download.h"
#include "cli/GangSession.h"
#include "cli/PanelSession.h"
#include "cli/ProgressLog.h"

#include <filesystem>
#include <memory>
#include <system_error>

int RunFlash(const TArguments& Arguments) {
    TCommandLine Line("flash");
    Line.AddPortOptions();
    Line.AddOption({"no-program"});
    Line.AddOption({"no-verify"});
    Line.AddOption({"range"}, "START-END");
    Line.AddOption({"id"}, "ID");
    Line.AddOption({"record"}, "FILE");
    Line.AddOption({"backup-dir"}, "DIR");
    Line.AddOption({"restore"}, "JSON");
    Line.AddOption({"force"});
    if (Line.Parse(Arguments))
        return ExitSuccess;

    // Unticking Program in the window still erases: on the command line that would wipe a
    // panel that someone only wanted to check.
    if (Line.IsSet("no-program"))
        throw TUsageError("--no-program is gone, since a download always erases: 'px80flash-cli "
                          "verify' compares a panel with an image without erasing it");
    // Several --port: the same image into every panel at once.
    const bool Gang = Line.Values("port").size() > 1;
    const std::vector<TGangPort> Ports =
        Gang ? GangPorts(Line.Values("port")) : std::vector<TGangPort>{};
    const TPortChoice Port = Gang ? TPortChoice{} : Line.Port();
    const TCommBaud Baud = Line.Baud();

    TDownload Download;
    Download.Options = TFlashOptions{ofErase, ofProgram, ofVerify};
    if (Line.IsSet("no-verify"))
        Download.Options.Exclude(ofVerify);

    const std::vector<std::string>& Files = Line.Positional();
    Download.Ranged = Line.IsSet("range");
    if (Download.Ranged) {
        const auto Range = CheckedRange(Line.Value("range"));
        Download.Start = Range.first;
        Download.End = Range.second;
        if (Files.size() != 1)
            throw TUsageError("--range takes exactly one HEX file");
        Download.FileName = Files.front();
        Download.IDs = CheckedIDs(Line.Values("id"));
    } else {
        if (Line.IsSet("id"))
            throw TUsageError("--id goes with --range; a program image brings its own IDs");
        ProgramFiles(Files);
    }
    const bool Recording = Line.IsSet("record");
    const std::string RecordFile = Line.Value("record");
    if (Recording && RecordFile.empty())
        throw TUsageError("--record needs a file name");
    if (Line.IsSet("backup-dir") && Line.Value("backup-dir").empty())
        throw TUsageError("--backup-dir needs a folder");
    Download.BackupFolder = BackupFolder(Line.Value("backup-dir"));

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
    if (!Download.Ranged) {
        Image = BuildProgramImage(ProgramFiles(Files), Console, Log, Download.IDs);
        if (!Image)
            return ExitFailed;
    } else {
        // A panel put aside after a failure, or a process killed, left these behind; the panel
        // now connected may be another one, so the download goes on as usual.
        ListUnfinishedBackups(Console, Download.BackupFolder, Download.Start, Download.End,
                              Restore ? Restore->JsonPath() : std::string());
        Download.ImageFiles = {AbsolutePath(Download.FileName)};
        if (InsideFlash(Download.Start, Download.End)) {
            // Read once for every panel, the record and the backup, over the window, as a
            // session reads it. A window outside the flash is left to the sessions, which
            // refuse it before they open their ports.
            Image = LoadRangeImage(Download.FileName, Download.Start, Download.End, Console);
            if (!Image)
                return ExitFailed;
        }
    }
    Download.Image = Image.get();

    // What every panel's record shares: the files with their digests, the image's checksum
    // and ID.
    TDownloadRecorder Recorder;
    if (Recording) {
        if (Download.Ranged) {
            Recorder.SetFiles(Download.FileName, {});
        } else {
            const TProgramFiles Program = ProgramFiles(Files);
            Recorder.SetFiles(Program.Program, Program.Languages);
        }
        Recorder.SetImage(Image.get());
        Download.RecordFile = RecordFile;
        Download.Recorder = &Recorder;
    }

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
