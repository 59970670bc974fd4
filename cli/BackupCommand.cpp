#include "cli/BackupSupport.h"
#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Console.h"

#include "store/BackupStore.h"

// Lists the backups left over by --range downloads that did not finish, or removes one (of a
// panel that was scrapped).
int RunBackups(const TArguments& Arguments) {
    TCommandLine Line("backups");
    Line.AddOption({"backup-dir"}, "DIR");
    Line.AddOption({"remove"}, "JSON");
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (!Line.Positional().empty())
        throw TUsageError("unexpected argument '" + Line.Positional().front() + "'");
    if (Line.IsSet("backup-dir") && Line.Value("backup-dir").empty())
        throw TUsageError("--backup-dir needs a folder");

    TConsole Console(false);
    if (Line.IsSet("remove")) {
        int Result = ExitSuccess;
        for (const std::string& Json : Line.Values("remove")) {
            try {
                RemoveBackup(Json);
            } catch (const std::exception& Error) {
                Console.WriteError(Error.what());
                Result = ExitFailed;
            }
        }
        return Result;
    }

    const std::string Folder = BackupFolder(Line.Value("backup-dir"));
    std::vector<TBackupInfo> Backups;
    try {
        Backups = ListBackups(Folder);
    } catch (const std::exception& Error) {
        Console.WriteError(Error.what());
        return ExitFailed;
    }
    if (Backups.empty()) {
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
    return ExitSuccess;
}
