#pragma once

#include "cli/console/Console.h"

#include "flash/BlockBackup.h"
#include "store/BackupStore.h"
#include "store/RestoreCommand.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The command line's side of the backups a --range download keeps of the blocks it erases.

// --backup-dir, or the default folder ($XDG_STATE_HOME/px80flash/backups), as an absolute
// path: the commands printed with it must work from any folder.
std::string BackupFolder(const std::string& Option);

// Name as an absolute path (unchanged when it cannot be made one).
std::string AbsolutePath(const std::string& Name);

// The command line that finishes the download a backup was made for: a restore of its range
// on its port, at its speed, with the ID its panel accepted and its image file, from the
// program now running. BackupDir goes in when it is not the default folder.
std::string RestoreCommand(const TBackupInfo& Backup, const std::string& BackupDir);

// On stderr: the usable backups in Folder left over by downloads of Start..End, each with its
// restore command; Except (a JSON path) is left out. A folder that cannot be read is told and
// passed over: the download goes on as usual.
void ListUnfinishedBackups(TSessionOutput& Output, const std::string& Folder, std::uint32_t Start,
                           std::uint32_t End, const std::string& Except = {});

// On stderr, after "This panel may still need the unfinished backup FILE": for each backup
// Needed, the command that finishes it and, for a panel that is not its own, the one that
// removes it.
void TellBackupsNeeded(TSessionOutput& Output, const std::vector<TBackupInfo>& Needed,
                       const std::string& Folder);

// On stderr, once a session has ended: the backups kept earlier that the panel may still need
// (TellBackupsNeeded); where a backup left behind is and the command that
// finishes the job; or, for a panel that is done, that its backup could not be removed, with
// the files left over and the command that removes them.
void TellBackupLeft(TSessionOutput& Output, const TFileBackup& Backup, const std::string& Folder);

// A restore with --force: the backup's bytes are written even where the panel does not match
// them, after Output is told how many cells differ and in which blocks. Everything else goes
// to Backup.
class TForcedRestore : public TBlockBackup {
public:
    TForcedRestore(TBlockBackup& Backup, TSessionOutput& Output)
        : FBackup(Backup), FOutput(Output) {}

    std::vector<std::uint32_t> HeldBlocks() const override { return FBackup.HeldBlocks(); }
    bool HeldBlock(TBinaryImage& Block) const override { return FBackup.HeldBlock(Block); }
    void SaveBlock(const TBackupFacts& Facts, const TBinaryImage& Block) override {
        FBackup.SaveBlock(Facts, Block);
    }
    void Discard() noexcept override { FBackup.Discard(); }
    bool AcceptMismatch(const TBackupMismatch& Mismatch) override;
    void CheckPanel(const TBackupFacts& Facts,
                    const std::vector<const TBinaryImage*>& Blocks) override {
        FBackup.CheckPanel(Facts, Blocks);
    }

private:
    TBlockBackup& FBackup;
    TSessionOutput& FOutput;
};
