#include "cli/DownloadSetup.h"

#include "cli/BackupSupport.h"
#include "cli/CommandSupport.h"

namespace {

// The image of a job, pinned: the one the download writes, or for a window the sessions read
// themselves, the file over that window.
bool JobImageInOrder(const TJobFile& Job, const TBinaryImage* Image, const TDownload& Download,
                     TConsole& Console) {
    if (Image)
        return CheckJobImage(Job, *Image, Console);
    const auto Window = LoadRangeImage(Download.FileName, Download.Start, Download.End, Console);
    return Window && CheckJobImage(Job, *Window, Console);
}

} // namespace

void AddDownloadOptions(TCommandLine& Line) {
    Line.AddFastOption();
    Line.AddOption({"no-program"});
    Line.AddOption({"no-verify"});
    Line.AddOption({"range"}, "START-END");
    Line.AddOption({"id"}, "ID");
    Line.AddOption({"record"}, "FILE");
    Line.AddOption({"backup-dir"}, "DIR");
}

TDownload DownloadArguments(const TCommandLine& Line) {
    // Unticking Program in the window still erases: on the command line that would wipe a
    // panel that someone only wanted to check.
    if (Line.IsSet("no-program"))
        throw TUsageError("--no-program is gone, since a download always erases: 'px80flash-cli "
                          "verify' compares a panel with an image without erasing it");
    TDownload Download;
    Download.Options = TFlashOptions{ofErase, ofProgram, ofVerify};
    if (Line.IsSet("no-verify"))
        Download.Options.Exclude(ofVerify);
    Download.Fast = Line.Fast();
    Download.SpeedFallback = Line.SpeedFallback();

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
    if (Line.IsSet("record") && Line.Value("record").empty())
        throw TUsageError("--record needs a file name");
    Download.RecordFile = Line.Value("record");
    if (Line.IsSet("backup-dir") && Line.Value("backup-dir").empty())
        throw TUsageError("--backup-dir needs a folder");
    Download.BackupFolder = BackupFolder(Line.Value("backup-dir"));
    return Download;
}

bool PrepareDownloadImage(TDownload& Download, const std::vector<std::string>& Files,
                          TConsole& Console, TProgressLog& Log,
                          std::unique_ptr<TBinaryImage>& Image, TDownloadRecorder& Recorder,
                          const std::string& Except, const TJobFile* Job) {
    if (!Download.Ranged) {
        Image = BuildProgramImage(ProgramFiles(Files), Console, Log, Download.IDs);
        if (!Image)
            return false;
    } else {
        // A panel put aside after a failure, or a process killed, left these behind; the panel
        // now connected may be another one, so the download goes on as usual.
        ListUnfinishedBackups(Console, Download.BackupFolder, Download.Start, Download.End, Except);
        Download.ImageFiles = {AbsolutePath(Download.FileName)};
        if (InsideFlash(Download.Start, Download.End)) {
            // Read once for every panel, the record and the backup, over the window, as a
            // session reads it. A window outside the flash is left to the sessions, which
            // refuse it before they open their ports.
            Image = LoadRangeImage(Download.FileName, Download.Start, Download.End, Console);
            if (!Image)
                return false;
        }
    }
    if (Job && !JobImageInOrder(*Job, Image.get(), Download, Console))
        return false;
    Download.Image = Image.get();

    // What every panel's record shares: the files with their digests, the image's checksum
    // and ID.
    if (!Download.RecordFile.empty()) {
        if (Download.Ranged) {
            Recorder.SetFiles(Download.FileName, {});
        } else {
            const TProgramFiles Program = ProgramFiles(Files);
            Recorder.SetFiles(Program.Program, Program.Languages);
        }
        Recorder.SetImage(Image.get());
        if (Job)
            Recorder.SetJob(Job->Job.Name, Job->Sha256);
        Download.Recorder = &Recorder;
    }
    return true;
}
