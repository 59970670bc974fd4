#include "cli/ArgumentChecks.h"
#include "cli/BackupAdvice.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/console/Console.h"

#include "core/UserFolders.h"
#include "store/BackupLeftovers.h"
#include "store/BackupStore.h"
#include "store/DatabaseTarget.h"
#include "store/RecordsWriter.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace {

// "40 s", "12 min", "5 h", "3 days".
std::string AgeText(std::chrono::system_clock::time_point Since) {
    using namespace std::chrono;
    const long long Seconds =
        std::max<long long>(0, duration_cast<seconds>(system_clock::now() - Since).count());
    if (Seconds < 120)
        return std::to_string(Seconds) + " s";
    if (Seconds < 2 * 3600)
        return std::to_string(Seconds / 60) + " min";
    if (Seconds < 2 * 86400)
        return std::to_string(Seconds / 3600) + " h";
    return std::to_string(Seconds / 86400) + " days";
}

// Removes the leftovers of writes that will never end; a file whose process still runs may
// be one being written now, and stays.
int CleanLeftovers(TConsole& Console, const std::string& Folder) {
    std::vector<TBackupLeftover> Leftovers;
    try {
        Leftovers = ListBackupLeftovers(Folder);
    } catch (const std::exception& Error) {
        Console.WriteError(Error.what());
        return ExitFailed;
    }
    int Result = ExitSuccess;
    for (const TBackupLeftover& Leftover : Leftovers) {
        if (LeftoverInUse(Leftover)) {
            Console.WriteLine("Kept " + Leftover.Path + ": its process " +
                              std::to_string(Leftover.Pid) + " is still running");
            continue;
        }
        try {
            RemoveBackupLeftover(Leftover);
            Console.WriteLine("Removed " + Leftover.Path);
        } catch (const std::exception& Error) {
            Console.WriteError(Error.what());
            Result = ExitFailed;
        }
    }
    return Result;
}

} // namespace

// backups's help, beside the options it declares: a new option gets its line here.
const TCommandHelp BackupsHelp = {
    "backups",
    "Usage: px80flash-cli backups [--backup-dir DIR]\n"
    "       px80flash-cli backups --clean [--backup-dir DIR]\n"
    "       px80flash-cli backups --remove JSON\n",
    [] {
        std::string Text =
            "Lists the backups left over by --range downloads that did not finish: the\n"
            "path of each one's JSON file, its time, port, range and blocks. --remove\n"
            "deletes one (its JSON and HEX files, with a line \"Removed PATH\" for each), for\n"
            "a panel that was scrapped; finish a download with 'flash --range START-END\n"
            "--restore JSON ...' instead.\n"
            "Files of backups that never were complete (a reserved name whose JSON file\n"
            "never came, a hidden temporary file) are listed as incomplete with their age;\n"
            "--clean removes them, except those whose process is still running.\n\n"
            "Options:\n";
        Text += HelpText::Wrapped("  --backup-dir DIR  the folder of the backups (default",
                                  BackupFolderText()) +
                ")\n";
        Text += "  --remove JSON     delete this backup\n"
                "  --clean           remove the files of backups that never were complete\n";
        Text += HelpText::HelpOption;
        return Text;
    }};

namespace {

// A backup kept the value of its download reserved: removed, its panel is not finished with
// that value, and a panel may hold it, so it is never handed out again. False, the backup left
// as it is, when the value's database cannot take that; a backup whose JSON file cannot be
// read says nothing of a value.
bool VoidKeptValue(const std::string& Json, TConsole& Console) {
    TBackupInfo Info;
    try {
        std::ifstream File(Json, std::ios::binary);
        if (!File)
            return true;
        std::ostringstream Text;
        Text << File.rdbuf();
        ParseBackupJson(Text.str(), Info);
    } catch (const std::exception&) {
        return true;
    }
    if (!Info.UnitData)
        return true;
    const TBackupUnitData& Held = *Info.UnitData;
    try {
        TRecordsWriter Records(ParseDatabaseTarget(Held.Database), DefaultSpoolFile(),
                               std::string());
        if (Records.VoidKept(Held.Pool, Held.Seq, Held.RecordIds))
            Console.WriteLine("Unit data " + Held.Text + " of the pool \"" + Held.Pool +
                              "\" made void");
        return true;
    } catch (const std::exception& Error) {
        Console.WriteError(Json + ": the unit data " + Held.Text + " of the pool \"" + Held.Pool +
                           "\" it keeps reserved cannot be made void in " + Held.Database + " (" +
                           Error.what() + "); the backup is kept");
        return false;
    }
}

} // namespace

// Lists the backups left over by --range downloads that did not finish, or removes one (of a
// panel that was scrapped), or removes the leftovers of backups that never were complete.
int RunBackups(const TArguments& Arguments) {
    TCommandLine Line("backups");
    Line.AddOption({"backup-dir"}, "DIR");
    Line.AddOption({"remove"}, "JSON");
    Line.AddOption({"clean"});
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (!Line.Positional().empty())
        throw TUsageError("unexpected argument '" + Line.Positional().front() + "'");
    if (Line.IsSet("backup-dir") && Line.Value("backup-dir").empty())
        throw TUsageError("--backup-dir needs a folder");

    if (Line.IsSet("clean") && Line.IsSet("remove"))
        throw TUsageError("--clean and --remove go separately");

    TConsole Console(false);
    if (Line.IsSet("remove")) {
        int Result = ExitSuccess;
        for (const std::string& Json : Line.Values("remove")) {
            try {
                if (!VoidKeptValue(Json, Console)) {
                    Result = ExitFailed;
                    continue;
                }
                for (const std::string& Path : RemoveBackup(Json))
                    Console.WriteLine("Removed " + Path);
            } catch (const std::exception& Error) {
                Console.WriteError(Error.what());
                Result = ExitFailed;
            }
        }
        return Result;
    }

    const std::string Folder = BackupFolder(Line.Value("backup-dir"));
    if (Line.IsSet("clean"))
        return CleanLeftovers(Console, Folder);
    std::vector<TBackupInfo> Backups;
    std::vector<TBackupLeftover> Leftovers;
    try {
        Backups = ListBackups(Folder);
        Leftovers = ListBackupLeftovers(Folder);
    } catch (const std::exception& Error) {
        Console.WriteError(Error.what());
        return ExitFailed;
    }
    if (Backups.empty() && Leftovers.empty()) {
        Console.WriteError("No backups left over in " + Folder);
        return ExitSuccess;
    }
    for (const TBackupInfo& Backup : Backups) {
        std::string Text = Backup.JsonPath;
        if (!Backup.Time.empty())
            Text += "  time " + Backup.Time;
        if (!Backup.Port.empty())
            Text += "  port " + Backup.Port;
        if (Backup.RangeStart != 0 || Backup.RangeEnd != 0)
            Text += "  range " + RangeText(Backup.RangeStart, Backup.RangeEnd);
        if (!Backup.Blocks.empty()) {
            Text += "  blocks ";
            for (std::size_t i = 0; i < Backup.Blocks.size(); ++i) {
                if (i > 0)
                    Text += ',';
                Text += RangeText(Backup.Blocks[i].Start, Backup.Blocks[i].End);
            }
        }
        if (!Backup.Problem.empty())
            Text += "  cannot be used: " + Backup.Problem;
        Console.WriteLine(Text);
    }
    for (const TBackupLeftover& Leftover : Leftovers)
        Console.WriteLine(Leftover.Path + "  incomplete  age " + AgeText(Leftover.Modified));
    return ExitSuccess;
}
