#include "cli/DownloadSetup.h"

#include "cli/ArgumentChecks.h"
#include "cli/BackupAdvice.h"
#include "cli/ExitCodes.h"

#include "image/SoftwareIds.h"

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

std::unique_ptr<TPreparedDownload> OpenDownload(const TDownload& Arguments,
                                                const std::vector<std::string>& Files,
                                                TConsole& Console, TProgressLog& Log,
                                                const std::string& Except, const TJobFile* Job) {
    TDownloadRequest Request;
    Request.Download = Arguments;
    Request.Files = Files;
    Request.Job = Job;
    Request.ListBackups = true;
    Request.ExceptBackup = Except;
    std::unique_ptr<TPreparedDownload> Prepared = PrepareForDownload(Request, Log);
    if (!TellPreparation(*Prepared, Console, Log))
        return nullptr;
    return Prepared;
}

bool TellPreparation(const TPreparedDownload& Prepared, TSessionOutput& Output, TProgressLog& Log,
                     void (*TellRangeFailure)(TSessionOutput&, const std::exception&)) {
    Log.Flush();
    TellUnfinishedBackups(Output, Prepared.UnfinishedBackups, Prepared.BackupListProblem,
                          Prepared.Download.BackupFolder);
    if (Prepared.Error) {
        try {
            std::rethrow_exception(Prepared.Error);
        } catch (const std::exception& Error) {
            if (Prepared.Download.Ranged)
                TellRangeFailure(Output, Error);
            else
                ReportFailure(Output, Error);
        }
        return false;
    }
    if (Prepared.UnknownID) {
        Output.WriteError(UnknownSoftwareIDMessage);
        return false;
    }
    if (!Prepared.ImageChanged.empty()) {
        Output.WriteError(Prepared.ImageChanged);
        return false;
    }
    return true;
}
