#include "cli/BackupAdvice.h"

#include "cli/Commands.h"
#include "cli/ExitCodes.h"

#include "store/BackupPanelCheck.h"

#include <unistd.h>

std::string RestoreCommand(const TBackupInfo& Backup, const std::string& BackupDir) {
    return RestoreCommand(Backup, BackupDir, ProgramPath());
}

void TellUnfinishedBackups(TSessionOutput& Output, const std::vector<TBackupInfo>& Backups,
                           const std::string& Problem, const std::string& Folder) {
    if (!Problem.empty()) {
        Output.WriteError("hint: " + Problem);
        return;
    }
    for (const TBackupInfo& Backup : Backups) {
        Output.WriteError("Unfinished backup of this range: " + Backup.JsonPath + " (" +
                          Backup.Time + ", " + Backup.Port + ")");
        Output.WriteError(RestartFirstLine);
        Output.WriteError("  to finish it: " + RestoreCommand(Backup, Folder));
    }
}

void TellBackupsNeeded(TSessionOutput& Output, const std::vector<TBackupInfo>& Needed,
                       const std::string& Folder) {
    for (std::size_t i = 0; i < Needed.size(); ++i) {
        // The session's failure told the first one.
        if (i > 0)
            Output.WriteError(PanelMayNeedText(Needed[i].JsonPath));
        // The session left the loader at its own speed.
        Output.WriteError(RestartFirstLine);
        Output.WriteError("  if it is that panel, to finish it: " +
                          RestoreCommand(Needed[i], Folder));
        Output.WriteError("  if it is another panel, remove the backup, then run this again: " +
                          RemoveBackupCommand(Needed[i], ProgramPath()));
    }
}

void TellBackupLeft(TSessionOutput& Output, const TFileBackup& Backup, const std::string& Folder) {
    TellBackupsNeeded(Output, Backup.NeededBackups(), Folder);
    if (!Backup.DiscardError().empty()) {
        // Only a session that succeeded discards its backup: the panel is finished, whatever
        // is left of the files is of no use any more.
        const TBackupInfo Info = Backup.Info();
        Output.WriteError("The panel is done; its backup could not be removed: " +
                          Backup.DiscardError());
        std::string Files;
        for (const std::string& File : {Info.JsonPath, Info.HexPath})
            if (!File.empty() && ::access(File.c_str(), F_OK) == 0)
                Files += " " + ShellWord(File);
        if (!Files.empty()) {
            Output.WriteError("Left over:" + Files);
            Output.WriteError("Remove them with: rm -f --" + Files);
        }
        return;
    }
    if (Backup.Exists()) {
        const TBackupInfo Info = Backup.Info();
        Output.WriteError("The panel's bytes outside the image are kept in the backup " +
                          Info.JsonPath);
        Output.WriteError(RestartFirstLine);
        Output.WriteError("To finish the job: " + RestoreCommand(Info, Folder));
    }
}
