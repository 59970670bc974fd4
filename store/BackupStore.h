#pragma once

#include "flash/BlockBackup.h"
#include "store/BackupRecord.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Backups of the partly covered blocks a block-path download erases, kept on disk.
//
// One backup is two files with a shared base name in the backup folder:
//   px80-backup-<yyyyMMdd-HHmmss-zzz>-<pid>.hex   Intel HEX of the saved cells
//   px80-backup-<yyyyMMdd-HHmmss-zzz>-<pid>.json  what they are (see TBackupInfo)
// Every change is durable when the call returns, and a crash at any moment leaves either the
// state before the change or the one after it (see DurableFile.h). The HEX file is written
// first: it may hold a block the JSON file does not list yet, which is then ignored.
//
// Use by the command line:
//
//   // A download of a range, with a backup.
//   TFileBackup Backup(Folder);                 // nothing on disk yet
//   Backup.SetImageFiles({Program});            // as the finishing command needs them
//   Flash.SetBlockBackup(&Backup);
//   ... run the session ...
//   if (Backup.Exists())                        // a session that did not succeed saved blocks
//       print Backup.JsonPath() and "flash --range S-E --restore <json> <files>"
//
//   // Finishing it: the same range, from the backup's JSON file.
//   std::unique_ptr<TFileBackup> Restore = TFileBackup::Load(Json);  // raises if damaged
//   if (!Restore->Info().SameRange(Start, End)) -> usage error
//   Flash.SetBlockBackup(Restore.get());        // the session compares, then writes it back
//   ... run the session; success removes the backup, any other end keeps it ...
//
//   // Listing and removing.
//   for (const TBackupInfo& B : ListBackups(Folder)) ...   // B.Problem for a damaged one
//   BackupsForRange(ListBackups(Folder), Start, End)        // left over for this range
//   RemoveBackup(Json);

// $XDG_STATE_HOME/px80flash/backups, or ~/.local/state/px80flash/backups when XDG_STATE_HOME
// is unset, empty or not an absolute path.
std::string DefaultBackupFolder();

// Every backup in Folder (files ending ".json" that are not hidden), oldest first. A backup
// that cannot be used is listed all the same, with its Problem set and whatever its JSON file
// gave. A folder that does not exist holds none; one that cannot be read raises Exception.
// Quick (for the listing at the start of each download, however many backups pile up) checks
// only that the JSON file is sound and the HEX file is there and not empty; the saved bytes and
// their digest are checked when a backup is loaded.
std::vector<TBackupInfo> ListBackups(const std::string& Folder, bool Quick = false);

// Of Backups, the usable ones made by a download of exactly Start..End: those a restore of
// that range would take.
std::vector<TBackupInfo> BackupsForRange(const std::vector<TBackupInfo>& Backups,
                                         std::uint32_t Start, std::uint32_t End);

// Reads and checks the backup whose JSON file is JsonPath: the JSON, the HEX file beside it,
// every listed block complete in it, the SHA-256 of the saved bytes. Raises Exception
// "Backup <path> cannot be read: <reason>" or "Backup <path> is damaged: <reason>".
TBackupInfo ReadBackup(const std::string& JsonPath);

// Deletes the backup whose JSON file is JsonPath: the JSON file, then the HEX file (damaged
// backups too). Returns the paths of the files removed, in that order (a backup whose HEX file
// was gone already: the JSON file alone). Raises Exception when the file is not a backup or
// cannot be removed.
std::vector<std::string> RemoveBackup(const std::string& JsonPath);

// A backup in files, for TM16CFlash::SetBlockBackup. Its calls are safe from any thread.
class TFileBackup : public TBlockBackup {
public:
    // A new, empty backup whose files are made in Folder (created if missing) when the first
    // block is saved.
    explicit TFileBackup(std::string Folder);
    // Continues the backup of JsonPath for a restore: it holds the blocks saved there, adds
    // the ones the restore saves, and is removed when the restore succeeds. Raises what
    // ReadBackup raises.
    static std::unique_ptr<TFileBackup> Load(const std::string& JsonPath);

    // The files recorded as the image's, instead of the program file the session knows of
    // (none for an image handed to FlashDevice). For a new backup; set before the session.
    void SetImageFiles(std::vector<std::string> Files);

    // The unit value of the download (a new backup; set before the session): in the JSON file
    // from the first block saved on. Kept is called once that file is on the disk: from then
    // on the backup, not the reservation log, holds the value reserved.
    void SetUnitData(TBackupUnitData UnitData, std::function<void()> Kept = nullptr);
    // A restore of a kept backup with unit data, before its value is reserved for RecordId:
    // RecordId added to the value's records, on the disk before it returns (raises Exception
    // when it cannot be written).
    void AddUnitDataRecord(const std::string& RecordId);

    // True while the backup has files on disk: blocks were saved (or it was loaded) and it was
    // not discarded since.
    bool Exists() const;
    // The JSON file's path; empty while nothing was saved.
    std::string JsonPath() const;
    // What the JSON file says (as last written).
    TBackupInfo Info() const;
    // Why the last Discard could not remove the files; empty when it could.
    std::string DiscardError() const;

    // A new backup: the kept backups in its folder, of the same range and port, that the panel
    // checked last may still need (see BackupPanelCheck.h); the check refused the panel when
    // there were any. Empty for a restore, which checks the panel against its own backup.
    std::vector<TBackupInfo> NeededBackups() const;

    std::vector<std::uint32_t> HeldBlocks() const override;
    bool HeldBlock(TBinaryImage& Block) const override;
    void SaveBlock(const TBackupFacts& Facts, const TBinaryImage& Block) override;
    void Discard() noexcept override;
    void CheckPanel(const TBackupFacts& Facts,
                    const std::vector<const TBinaryImage*>& Blocks) override;

private:
    using TCells = std::map<std::uint32_t, std::vector<std::uint8_t>>; // block start -> bytes

    void Write(const TCells& Blocks, TBackupInfo& Info);
    std::string ReserveBaseName(const std::string& Wanted) const;

    mutable std::mutex FLock;
    std::string FFolder;
    std::string FBaseName; // empty while nothing is on disk
    std::vector<std::string> FImageFiles;
    bool FImageFilesSet = false;
    std::optional<TBackupUnitData> FUnitData; // a new backup's, until its first block
    std::function<void()> FUnitDataKept;
    TBackupInfo FInfo;
    TCells FBlocks;
    std::string FDiscardError;
    bool FLoaded = false; // continues a kept backup: a restore
    std::vector<TBackupInfo> FNeeded;
};
