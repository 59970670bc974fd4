#include "cli/DownloadSetup.h"

#include "cli/ArgumentChecks.h"
#include "cli/BackupAdvice.h"
#include "cli/ExitCodes.h"

#include "core/IniFile.h"
#include "core/SystemInfo.h"
#include "core/Uuid.h"
#include "image/SoftwareIds.h"
#include "line/PortMap.h"
#include "store/RecordsDatabase.h"

#include <cctype>
#include <filesystem>

void AddDownloadOptions(TCommandLine& Line) {
    Line.AddFastOption();
    Line.AddOption({"no-program"});
    Line.AddOption({"no-verify"});
    Line.AddOption({"range"}, "START-END");
    Line.AddOption({"id"}, "ID");
    Line.AddOption({"record"}, "FILE");
    Line.AddOption({"backup-dir"}, "DIR");
    Line.AddOption({"database"}, "URL");
    Line.AddOption({"no-database"});
}

const char* const DatabaseOptionsHelp =
    "  --database URL    the records database each download's record is written to as\n"
    "                    well: sqlite:PATH, or postgresql://user@host:port/dbname?...\n"
    "                    (no password: libpq takes it from ~/.pgpass, PGPASSFILE or\n"
    "                    PGSERVICE); default: the job's Database, else [Records]\n"
    "                    Database= of the settings file, else records.db in the state\n"
    "                    folder. A database that does not answer is warned of once and\n"
    "                    the records wait in a spool until it does\n"
    "  --no-database     write no record to a database in this run\n";

namespace {

bool StartsWithNoCase(const std::string& Text, const std::string& Prefix) {
    if (Text.size() < Prefix.size())
        return false;
    for (std::size_t i = 0; i < Prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(Text[i])) != Prefix[i])
            return false;
    return true;
}

// A job's Database=, with a relative sqlite: path read against the job's folder, as its
// Record is.
std::string JobDatabase(const TJobFile& Job) {
    const std::string& Value = Job.Job.Database;
    const std::string Scheme = "sqlite:";
    if (!StartsWithNoCase(Value, Scheme))
        return Value;
    const std::string Path = Value.substr(Scheme.size());
    if (Path.empty() || std::filesystem::path(Path).is_absolute())
        return Value;
    return Value.substr(0, Scheme.size()) + Job.Resolve(Path);
}

} // namespace

TDatabaseTarget RecordsTarget(const TCommandLine& Line, const TJobFile* Job) {
    TDatabaseChoice Choice;
    Choice.NoDatabase = Line.IsSet("no-database");
    if (Choice.NoDatabase && Line.IsSet("database"))
        throw TUsageError("--database and --no-database exclude each other");
    if (Line.IsSet("database"))
        Choice.CommandLine = Line.Value("database");
    if (Job && !Job->Job.Database.empty())
        Choice.Job = JobDatabase(*Job);
    std::string SettingsFile;
    if (!Choice.NoDatabase && !Choice.CommandLine && !Choice.Job) {
        SettingsFile = SettingsFilePath();
        const std::string Value = TIniFile(SettingsFile).ReadString("Records", "Database", "");
        if (!Value.empty())
            Choice.Settings = Value;
    }
    try {
        return ChooseDatabase(Choice);
    } catch (const TDatabaseTargetError& Error) {
        // Which value it was: the job's is named by the job's own usage error.
        if (Choice.CommandLine)
            throw TUsageError("--database: " + Error.Message());
        if (Choice.Job)
            throw TUsageError("Database: " + Error.Message());
        throw TUsageError(SettingsFile + ": [Records] Database: " + Error.Message());
    }
}

std::unique_ptr<TRecordsWriter> MakeRecordsWriter(const TCommandLine& Line, const TJobFile* Job) {
    TDatabaseTarget Target = RecordsTarget(Line, Job);
    if (Target.Kind == TDatabaseKind::Off)
        return nullptr;
    const std::string Station = Job && !Job->Job.Station.empty() ? Job->Job.Station : HostName();
    return std::make_unique<TRecordsWriter>(std::move(Target), DefaultSpoolFile(), Station);
}

bool OpenRecords(TRecordsWriter* Writer, TSessionOutput& Output) {
    if (!Writer)
        return true;
    try {
        if (const std::optional<std::string> Warning = Writer->Open())
            Output.WriteError("warning: " + *Warning);
    } catch (const std::exception& Error) {
        // Refused, or neither written nor spooled: a configuration to mend before any panel.
        Output.WriteError(std::string("px80flash-cli: ") + Error.what());
        return false;
    }
    return true;
}

void TellRecordsWaiting(const TRecordsWriter* Writer, TSessionOutput& Output) {
    if (!Writer)
        return;
    const std::string Text = Writer->OfflineText();
    if (!Text.empty())
        Output.WriteError(Text);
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
    // The recorder is copied for each panel: every record of the run carries this one.
    Prepared->Recorder.SetRunId(NewUuid());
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
