#include "store/BackupPanelCheck.h"

#include "flash/BlockBackup.h"
#include "image/BinaryImage.h"
#include "store/BackupStore.h"

#include <memory>

TPanelFit PanelFit(const TBlockBackup& Backup, const std::vector<const TBinaryImage*>& Panel,
                   std::uint32_t ImageStart, std::uint32_t ImageEnd) {
    bool Equal = true;
    for (const TBinaryImage* Block : Panel) {
        const std::uint32_t Start = Block->StartAddress();
        TBinaryImage Saved(Start, Block->Size());
        if (!Backup.HeldBlock(Saved))
            continue;
        for (std::uint32_t Address = Start; Address - Start < Block->Size(); ++Address) {
            if (Address >= ImageStart && Address <= ImageEnd)
                continue;
            const std::int32_t Now = Block->Cell(Address) & 0xFF;
            const std::int32_t Then = Saved.Cell(Address) & 0xFF;
            // Erasing sets bits and programming clears them: a cell a failed session left
            // keeps every bit the saved byte has set.
            if ((Now & Then) != Then)
                return TPanelFit::Other;
            if (Now != Then)
                Equal = false;
        }
    }
    return Equal ? TPanelFit::Equal : TPanelFit::MayNeed;
}

std::vector<TBackupInfo> BackupsPanelMayNeed(const std::string& Folder, const std::string& Port,
                                             std::uint32_t ImageStart, std::uint32_t ImageEnd,
                                             const std::vector<const TBinaryImage*>& Panel) {
    std::vector<TBackupInfo> Needed;
    for (const TBackupInfo& Info :
         BackupsForRange(ListBackups(Folder, true), ImageStart, ImageEnd)) {
        if (Info.Port != Port)
            continue;
        std::unique_ptr<TFileBackup> Kept;
        try {
            Kept = TFileBackup::Load(Info.JsonPath);
        } catch (const std::exception&) {
            continue;
        }
        if (PanelFit(*Kept, Panel, ImageStart, ImageEnd) == TPanelFit::MayNeed)
            Needed.push_back(Kept->Info());
    }
    return Needed;
}

std::string PanelMayNeedText(const std::string& JsonPath) {
    return "This panel may still need the unfinished backup " + JsonPath;
}
