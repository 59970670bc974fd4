#include "cli/BackupSupport.h"

#include "cli/CliSupport.h"
#include "cli/Commands.h"

#include "core/Exception.h"
#include "image/SoftwareIds.h"

#include <cstdio>

std::string BackupFolder(const std::string& Option) {
    return Option.empty() ? DefaultBackupFolder() : Option;
}

std::string ShellWord(const std::string& Argument) {
    static const std::string Safe = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                    "0123456789_./:=,@%+-";
    if (!Argument.empty() && Argument.find_first_not_of(Safe) == std::string::npos)
        return Argument;
    std::string Word = "'";
    for (const char C : Argument) {
        if (C == '\'')
            Word += "'\\''";
        else
            Word += C;
    }
    return Word + "'";
}

std::string RangeText(std::uint32_t Start, std::uint32_t End) {
    return HexAddress(Start) + "-" + HexAddress(End);
}

std::string RestoreCommand(const TBackupInfo& Backup, const std::string& BackupDir) {
    std::vector<std::string> Words{ProgramPath(), "flash", "--range",
                                   RangeText(Backup.RangeStart, Backup.RangeEnd)};
    // The panel's ID may be gone with an erased top block: the erased-device ID follows the
    // one it accepted.
    if (!Backup.AcceptedID.empty() && Backup.AcceptedID != ErasedDeviceID) {
        Words.push_back("--id");
        Words.push_back(Backup.AcceptedID);
    }
    Words.push_back("--id");
    Words.push_back(ErasedDeviceID);
    Words.push_back("--port");
    Words.push_back(Backup.Port);
    if (Backup.Speed != 0) {
        Words.push_back("--baud");
        Words.push_back(std::to_string(Backup.Speed));
    }
    if (!BackupDir.empty() && BackupDir != DefaultBackupFolder()) {
        Words.push_back("--backup-dir");
        Words.push_back(BackupDir);
    }
    Words.push_back("--restore");
    Words.push_back(Backup.JsonPath);
    for (const std::string& File : Backup.ImageFiles)
        Words.push_back(File);
    std::string Command;
    for (const std::string& Word : Words) {
        if (!Command.empty())
            Command += ' ';
        Command += ShellWord(Word);
    }
    return Command;
}

void ListUnfinishedBackups(TSessionOutput& Output, const std::string& Folder, std::uint32_t Start,
                           std::uint32_t End, const std::string& Except) {
    std::vector<TBackupInfo> Backups;
    try {
        Backups = BackupsForRange(ListBackups(Folder), Start, End);
    } catch (const std::exception& Error) {
        Output.WriteError(std::string("hint: ") + Error.what());
        return;
    }
    for (const TBackupInfo& Backup : Backups) {
        if (Backup.JsonPath == Except)
            continue;
        Output.WriteError("Unfinished backup of this range: " + Backup.JsonPath + " (" +
                          Backup.Time + ", " + Backup.Port + ")");
        Output.WriteError("  to finish it: " + RestoreCommand(Backup, Folder));
    }
}

void TellBackupLeft(TSessionOutput& Output, const TFileBackup& Backup, const std::string& Folder) {
    if (Backup.Exists()) {
        const TBackupInfo Info = Backup.Info();
        Output.WriteError("The panel's bytes outside the image are kept in the backup " +
                          Info.JsonPath);
        Output.WriteError("To finish the job: " + RestoreCommand(Info, Folder));
        return;
    }
    if (!Backup.DiscardError().empty())
        Output.WriteError("hint: the backup of this download could not be removed: " +
                          Backup.DiscardError());
}
