#include "store/RestoreCommand.h"

#include "image/AddressText.h"
#include "image/SoftwareIds.h"
#include "store/BackupStore.h"

#include <vector>

const char* const RestartFirstLine = "Restart the panel's CPU (power or reset) first: a line cut "
                                     "mid-page leaves its boot loader waiting.";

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

std::string RestoreCommand(const TBackupInfo& Backup, const std::string& BackupDir,
                           const std::string& Program) {
    std::vector<std::string> Words{Program, "flash", "--range",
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
    // The value it holds reserved is in that database, and goes used there.
    if (Backup.UnitData) {
        Words.push_back("--database");
        Words.push_back(Backup.UnitData->Database);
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

std::string RemoveBackupCommand(const TBackupInfo& Backup, const std::string& Program) {
    return ShellWord(Program) + " backups --remove " + ShellWord(Backup.JsonPath);
}
