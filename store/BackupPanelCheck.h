#pragma once

#include "store/BackupRecord.h"

#include <cstdint>
#include <string>
#include <vector>

class TBinaryImage;
class TBlockBackup;

// Whether a panel about to be erased may still need a backup kept by an earlier download of
// the same range. A download that failed after its erase leaves the panel's protected cells
// between the backup's bytes and FF; a new backup of such a panel would hold only what is
// left, and the next success would drop the only copy of the rest.

// How a panel's preserved cells, just read back, stand to one kept backup.
enum class TPanelFit {
    Equal,   // every saved cell is still the panel's
    MayNeed, // every bit of every saved byte is still set, but some cells are not the saved ones
    Other,   // the panel cannot have come from the backup
};

// Panel: whole blocks as read back; only the cells outside ImageStart..ImageEnd are compared,
// in the blocks Backup holds. A block the panel was not read for is passed over.
TPanelFit PanelFit(const TBlockBackup& Backup, const std::vector<const TBinaryImage*>& Panel,
                   std::uint32_t ImageStart, std::uint32_t ImageEnd);

// The usable backups in Folder made by downloads of ImageStart..ImageEnd on Port that Panel
// may still need (TPanelFit::MayNeed), oldest first. A backup that cannot be loaded is passed
// over: it cannot finish a panel either. Raises Exception when Folder cannot be read.
std::vector<TBackupInfo> BackupsPanelMayNeed(const std::string& Folder, const std::string& Port,
                                             std::uint32_t ImageStart, std::uint32_t ImageEnd,
                                             const std::vector<const TBinaryImage*>& Panel);

// "This panel may still need the unfinished backup <JsonPath>".
std::string PanelMayNeedText(const std::string& JsonPath);
