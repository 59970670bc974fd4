/*
 * Runs the flash command. Flash carries out one download, into a single panel or, with several
 * --port values, into all of them at once. Before any port opens it builds the records writer,
 * loads and range-checks a --restore backup, prepares the image and software IDs, sets up unit
 * data, opens the records and settles reservations, and draws or takes over the panel's unit
 * value. Then it runs a gang download, or one panel session whose erased blocks go into a file
 * backup that a restore continues. RunFlash sends --job runs through RunWithJob, which calls Flash
 * again with the job's command line. HeldValueSetup and CheckHeldDatabase serve only the restore
 * of a backup that holds a unit value.
 */
#include "cli/BackupAdvice.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Download.h"
#include "cli/DownloadSetup.h"
#include "cli/ExitCodes.h"
#include "cli/ForcedRestore.h"
#include "cli/GangSession.h"
#include "cli/JobOption.h"
#include "cli/PanelSession.h"
#include "cli/UnitDataRun.h"
#include "cli/console/Console.h"
#include "cli/system/StandardStreams.h"
#include "core/UserFolders.h"
#include "core/Uuid.h"
#include "image/UnitData.h"
#include "line/DownloadPreparation.h"
#include "line/ProgressLog.h"
#include "line/UnitDataRestore.h"
#include "store/DatabaseTarget.h"
#include "store/RestoreCommand.h"

#include <memory>
#include <optional>
#include <system_error>

// flash's help, beside the options it declares: a new option gets its line here.
const TCommandHelp FlashHelp = {
    "flash",
    "Usage: px80flash-cli flash [--port P]... [--baud B] [--fast] [--no-verify] "
    "[--record FILE] [--database URL | --no-database] "
    "PROGRAM.hex [LANG.hex ...]\n"
    "       px80flash-cli flash --range START-END [--id ID]... [--port P]... [--baud B] "
    "[--fast] [--no-verify] [--record FILE] [--database URL | --no-database] "
    "[--backup-dir DIR] FILE.hex\n"
    "       px80flash-cli flash --range START-END --restore JSON [--force] [--id ID]... "
    "[--port P] [--baud B] [--fast] [--record FILE] [--database URL | --no-database] "
    "[--backup-dir DIR] FILE.hex\n"
    "       px80flash-cli flash --job JOB [--port P]... [--record FILE] "
    "[--database URL | --no-database] [--backup-dir DIR]\n",
    [] {
        // Assembled from fixed text and the shared HelpText pieces; every option that flash
        // declares needs a line here.
        std::string Text =
            "Programs a panel through its boot loader. The first form builds the program\n"
            "image as File > Open does, chooses its software IDs and erases, programs and\n"
            "verifies it. The second form flashes a plain Intel HEX file over the address\n"
            "window START-END (hexadecimal), trying the given IDs in order (default\n"
            "FF-FF-FF-FF-FF-FF-FF); blocks only partly covered are read back and kept.\n"
            "Ctrl-C, SIGTERM or SIGHUP stops the download as Flash > Stop does.\n"
            "To compare a panel with an image without erasing it, use 'verify'.\n\n"
            "With --range, each partly covered block is saved to a backup on disk before it\n"
            "is erased; the backup is removed once the download has succeeded. A download\n"
            "that ends otherwise says where its backup is and which command finishes the\n"
            "job (--restore), and a --range download lists on standard error the backups\n"
            "left over for its range before it goes on. 'backups' lists them all. Restart\n"
            "the panel's CPU before finishing a job: a line cut mid-page leaves its boot\n"
            "loader waiting for the rest of the page.\n";
        Text += HelpText::Gang("Erasing flash program area...Erase complete");
        Text += HelpText::Job;
        Text += "--port (in place of the job's ports), --record (in place of\n"
                "the job's Record; records of a job carry its name and the SHA-256 of its file),\n"
                "--database and --no-database (in place of the job's Database) and --backup-dir.\n";
        Text += "\nEvery download's record is also written to the records database (--database;\n"
                "by default records.db in the state folder) before the command ends. One that\n"
                "does not answer is warned of once; the records then wait in a spool, and\n"
                "\"DATABASE OFFLINE: N records waiting\" follows the download on standard error.\n"
                "One that refuses (authentication, a missing database or privilege), and a\n"
                "--database URL holding a password, stop the command before any port opens.\n";
        Text += "\nOptions:\n";
        Text += HelpText::PortOptions();
        Text += "  --job JOB         run the job file JOB\n";
        Text += HelpText::FastOption;
        Text += "  --no-verify       erase and program, without verifying\n";
        Text += HelpText::NoProgramOption;
        Text += "  --range S-E       address window of FILE.hex, e.g. 0xF8000-0xF9FFF\n"
                "  --id ID           software ID to try with --range (repeatable),\n"
                "                    e.g. A3-5C-19-77-0D-00-6B\n"
                "  --record FILE     append one line of JSON per panel download to FILE (see\n"
                "                    Records in the README); one that cannot be written makes\n"
                "                    the exit code at least 1\n";
        Text += DatabaseOptionsHelp;
        Text += "  --backup-dir DIR  where --range keeps the blocks it erases until it has\n";
        Text +=
            HelpText::Wrapped("                    succeeded (default", BackupFolderText()) + ")\n";
        Text += "  --restore JSON    finish the download a backup was left by: its bytes are\n"
                "                    written back where the panel still holds them, is blank or\n"
                "                    lies in between (an erase or a program cut short); a\n"
                "                    download with unit data is finished with its value\n"
                "  --force           with --restore: apply a backup that does not match the\n"
                "                    panel, after telling how many cells differ and where\n";
        Text += HelpText::HelpOption;
        return Text;
    }};

namespace {

// The value's pool is in the database the backup names: the restore's records go there too.
void CheckHeldDatabase(const TBackupUnitData& Held, const TRecordsWriter* Records,
                       const std::string& Json) {
    // Throws a usage error when the held value's pool is not in the database the records go to;
    // the message gives the --database value, shell-quoted, that finishes the job.
    if (!HeldInDatabase(Held, Records))
        throw TUsageError(HeldElsewhereText(Held, Json) + ": finish it with --database " +
                          ShellWord(Held.Database));
}

// What a restore's value needs of a run: where it goes, the records and the reservation log.
std::unique_ptr<TUnitDataSetup> HeldValueSetup(const TBackupUnitData& Held,
                                               TRecordsWriter* Records) {
    // The setup owns the reservation log, while its Run and Records keep only its raw pointer, so
    // the returned setup must outlive both. Records must be non-null here.
    auto Setup = std::make_unique<TUnitDataSetup>();
    Setup->Log = std::make_unique<TReservationLog>(DefaultSpoolFile());
    Setup->Run = HeldValueRun(Held, Records, Setup->Log.get());
    Records->SetReservationLog(Setup->Log.get());
    return Setup;
}

// Shared with RunWithJob so a job's command line declares the same options; --job itself is
// declared only in RunFlash.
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
    // Each gang port takes the line options given on the command line.
    for (TGangPort& Each : Ports)
        Line.ApplyLines(Each.Port);
    // In a gang the single-port choice stays empty; it is used only by the panel session below.
    const TPortChoice Port = Gang ? TPortChoice{} : Line.Port();
    const TCommBaud Baud = Line.Baud();

    TDownload Arguments = DownloadArguments(Line);
    const std::vector<std::string>& Files = Line.Positional();
    // Where the records go besides --record: a value that names no database is refused before
    // any file is read.
    const std::unique_ptr<TRecordsWriter> Records = MakeRecordsWriter(Line, Job);
    // A raw pointer: Records is declared before every use in this function and lives until it
    // returns.
    Arguments.Records = Records.get();

    // Checked before --restore is loaded, so a stray --force fails without touching any file.
    if (Line.IsSet("force") && !Line.IsSet("restore"))
        throw TUsageError("--force goes with --restore: it applies a backup that does not "
                          "match the panel");

    // A restore finishes one panel's download, of the range its backup was made for.
    std::unique_ptr<TFileBackup> Restore;
    if (Line.IsSet("restore")) {
        // Both checks come before the backup file is read.
        if (!Arguments.Ranged)
            throw TUsageError("--restore goes with --range: a backup is of one range");
        if (Gang)
            throw TUsageError("--restore takes exactly one --port: a backup is of one panel");
        // Absolute, as it goes into the commands printed later.
        const std::string Json = AbsolutePath(Line.Value("restore"));
        try {
            // A backup that cannot be read is reported on a plain console and exits 1 instead of
            // counting as a usage error.
            Restore = TFileBackup::Load(Json);
        } catch (const std::exception& Error) {
            TConsole Console(false);
            Console.WriteError(Error.what());
            return ExitFailed;
        }
        const TBackupInfo Info = Restore->Info();
        // The backup's range must match --range exactly; a restore covers the very window it was
        // made for.
        if (!Info.SameRange(Arguments.Start, Arguments.End))
            throw TUsageError("the backup " + Json + " is of the range " +
                              RangeText(Info.RangeStart, Info.RangeEnd) + ", not " +
                              RangeText(Arguments.Start, Arguments.End));
    }

    TConsole Console(StderrIsTerminal());
    TProgressLog Log([&Console](const std::string& Text) { Console.WriteLine(Text); });

    // File > Open: the image and its software IDs, before any port is touched.
    const std::unique_ptr<TPreparedDownload> Prepared = OpenDownload(
        Arguments, Files, Console, Log, Restore ? Restore->JsonPath() : std::string(), Job);
    if (!Prepared)
        return ExitFailed;
    const std::unique_ptr<TUnitDataSetup> UnitData = SetUpUnitData(Job, *Prepared, Records.get());
    // Unit data is checked against a gang only after the image is prepared, because SetUpUnitData
    // needs it.
    if (UnitData && Gang)
        throw TUsageError("a job with unit data programs one panel at a time in flash: "
                          "use 'station' for several ports");
    // A kept backup of a download with unit data: its panel is finished with that same value.
    const std::optional<TBackupUnitData> Held =
        Restore ? Restore->Info().UnitData : std::optional<TBackupUnitData>();
    // Checked before the records open, so a wrong database stops the command before any
    // reservation work.
    if (Held)
        CheckHeldDatabase(*Held, Records.get(), Restore->JsonPath());
    if (!OpenRecords(Records.get(), Console))
        return ExitFailed;
    if (!SettleReservations(Records.get(), UnitData.get(), Console))
        return ExitFailed;
    // The panel's own value, drawn before its port opens; its image is a copy of the job's.
    const std::string RecordId = NewUuid();
    std::unique_ptr<TUnitDraw> Draw;
    std::unique_ptr<TUnitDataSetup> HeldRun;
    // The station is empty when there is no records writer; the port is the --port text as given.
    const TReservation Reservation{Records ? Records->Station() : std::string(), Line.Value("port"),
                                   std::nullopt, RecordId};
    try {
        if (Held) {
            HeldRun = HeldValueSetup(*Held, Records.get());
            // A held value is taken over from the backup, not drawn afresh; a null Draw means it
            // is no longer held and ends the command with 1.
            Draw = TakeOverHeldValue(*Restore, *Held, HeldRun->Run, *Prepared->Image, Reservation);
            if (!Draw) {
                Console.WriteError("px80flash-cli: " +
                                   HeldNoLongerText(*Held, Restore->JsonPath()));
                return ExitFailed;
            }
        } else if (UnitData) {
            Draw = std::make_unique<TUnitDraw>(UnitData->Run, *Prepared->Image, Reservation);
        }
    } catch (const TDatabaseUnreachable&) {
        Console.WriteError(std::string("px80flash-cli: ") + UnitDataOfflineText);
        return ExitFailed;
    } catch (const std::exception& Error) {
        Console.WriteError(std::string("px80flash-cli: ") + Error.what());
        return ExitFailed;
    }
    // The drawn value's image replaces the prepared one both in the download and in what the
    // recorder records.
    if (Draw) {
        Prepared->Download.Image = Draw->Image();
        Prepared->Recorder.SetImage(Draw->Image());
        Console.WriteLine("Unit data: " + Draw->Text());
    }
    Prepared->Recorder.SetNextRecordId(RecordId);
    const TDownload& Download = Prepared->Download;

    // A restore finishes the backup's download: its record says which backup.
    if (Restore)
        Prepared->Recorder.SetRestoredFrom(Restore->JsonPath());
    if (Gang) {
        // A gang makes no backup and opens no panel session here; RunGangDownload supplies the
        // exit code.
        const int Code = RunGangDownload(Ports, Baud, Download);
        TellRecordsWaiting(Records.get(), Console);
        return Code;
    }

    // The blocks this download erases are kept on disk until it has succeeded; a restore
    // continues the backup it finishes.
    std::unique_ptr<TFileBackup> Backup = std::move(Restore);
    if (Download.Ranged && !Backup) {
        Backup = std::make_unique<TFileBackup>(Download.BackupFolder);
        Backup->SetImageFiles(Download.ImageFiles);
        // A kept backup keeps its value reserved: it says which, for its restore and removal.
        if (Draw && UnitData)
            Backup->SetUnitData(KeptUnitData(*Draw, UnitData->Run, RecordId),
                                [&UnitData, &RecordId] {
                                    // A crash from now on must not settle it: the backup's
                                    // restore writes it.
                                    try {
                                        // Exceptions are swallowed because this runs inside the
                                        // backup's own work, where a failure to forget must not
                                        // stop it.
                                        UnitData->Log->Forget(RecordId);
                                    } catch (const std::exception&) {
                                    }
                                });
    }
    // --force: the operator knows the panel is the one the backup was made from.
    std::unique_ptr<TForcedRestore> Forced;
    // The forced wrapper is used in place of the backup for block handling, telling the console
    // about mismatches.
    if (Backup && Line.IsSet("force"))
        Forced = std::make_unique<TForcedRestore>(*Backup, Console);
    int Result;
    {
        // The signals and the session live only inside this block, so the port is closed before
        // the backup and records messages below.
        TStopSignals Signals;
        TPanelSession Session(Console, Log, Port, Baud, TPanelWork::Download);
        PrepareDownload(Session, Download,
                        Forced ? static_cast<TBlockBackup*>(Forced.get()) : Backup.get());
        if (Draw)
            Session.Download().SetUnitValue(Draw.get(),
                                            [&Backup] { return Backup && Backup->Exists(); });
        Result = RunPanelSession(Session, Signals,
                                 [&Download](TM16CFlash& F) { BeginDownload(F, Download); });
    }
    // Says where a backup remains, if one does, after the session has ended.
    if (Backup)
        TellBackupLeft(Console, *Backup, Download.BackupFolder);
    TellRecordsWaiting(Records.get(), Console);
    return Result;
}

} // namespace

int RunFlash(const TArguments& Arguments) {
    TCommandLine Line("flash");
    AddFlashOptions(Line);
    // Declared here only, outside AddFlashOptions, which is what RunWithJob declares on the job's
    // own command line.
    Line.AddOption({"job"}, "FILE");
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (!Line.IsSet("job"))
        return Flash(Line, nullptr);

    // Everything comes from the job.
    return RunWithJob(
        Line, {"port", "record", "backup-dir", "database", "no-database"}, AddFlashOptions,
        [](const TCommandLine& JobLine, const TJobFile& Job) { return Flash(JobLine, &Job); });
}
