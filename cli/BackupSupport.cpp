#include "cli/BackupSupport.h"

#include "cli/Commands.h"
#include "cli/ExitCodes.h"

#include "core/Exception.h"
#include "flash/M16CFlashThread.h"
#include "image/SoftwareIds.h"
#include "store/BackupPanelCheck.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

std::string AbsolutePath(const std::string& Name) {
    std::error_code Error;
    const std::filesystem::path Path = std::filesystem::absolute(Name, Error);
    return Error ? Name : Path.lexically_normal().string();
}

std::string BackupFolder(const std::string& Option) {
    std::string Folder = AbsolutePath(Option.empty() ? DefaultBackupFolder() : Option);
    // "dir/" normalises to "dir/": the backups' paths are made by adding "/name".
    while (Folder.size() > 1 && Folder.back() == '/')
        Folder.pop_back();
    return Folder;
}

std::string RestoreCommand(const TBackupInfo& Backup, const std::string& BackupDir) {
    return RestoreCommand(Backup, BackupDir, ProgramPath());
}

void ListUnfinishedBackups(TSessionOutput& Output, const std::string& Folder, std::uint32_t Start,
                           std::uint32_t End, const std::string& Except) {
    std::vector<TBackupInfo> Backups;
    try {
        Backups = BackupsForRange(ListBackups(Folder, true), Start, End);
    } catch (const std::exception& Error) {
        Output.WriteError(std::string("hint: ") + Error.what());
        return;
    }
    for (const TBackupInfo& Backup : Backups) {
        if (Backup.JsonPath == Except)
            continue;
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

bool TForcedRestore::AcceptMismatch(const TBackupMismatch& Mismatch) {
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    std::string Blocks;
    for (const std::uint32_t Start : Mismatch.Blocks) {
        std::uint32_t End = Start;
        for (std::size_t I = 0; I + 1 < Table.size(); ++I)
            if (Table[I] == Start)
                End = Table[I + 1] - 1;
        Blocks += (Blocks.empty() ? " " : ", ") + RangeText(Start, End);
    }
    FOutput.WriteError("The panel does not match the backup: " + std::to_string(Mismatch.Cells) +
                       (Mismatch.Cells == 1 ? " cell differs" : " cells differ") + ", in block" +
                       (Mismatch.Blocks.size() == 1 ? "" : "s") + Blocks +
                       "; --force writes the backup's bytes all the same");
    return true;
}
