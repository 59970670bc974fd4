#include "cli/ArgumentChecks.h"

#include "cli/ExitCodes.h"

#include "flash/M16CFlashThread.h"
#include "image/AddressText.h"
#include "image/LanguageMerge.h"
#include "image/SoftwareIds.h"
#include "line/DownloadPreparation.h"
#include "store/BackupStore.h"

TProgramFiles ProgramFiles(const std::vector<std::string>& Positional) {
    if (Positional.empty())
        throw TUsageError("no program file given");
    TProgramFiles Files;
    Files.Program = Positional.front();
    Files.Languages.assign(Positional.begin() + 1, Positional.end());
    if (Files.Languages.size() > LanguageSlotCount)
        throw TUsageError("at most seven language files");
    return Files;
}

std::vector<std::string> CheckedIDs(const std::vector<std::string>& IDs) {
    for (const std::string& ID : IDs)
        if (!IsSoftwareIDText(ID))
            throw TUsageError("invalid software ID '" + ID +
                              "': seven two-digit hexadecimal numbers joined by '-'");
    if (IDs.empty())
        return {ErasedDeviceID};
    return IDs;
}

std::pair<std::uint32_t, std::uint32_t> CheckedRange(const std::string& Text) {
    const auto Range = ParseRange(Text);
    if (!Range)
        throw TUsageError("invalid range '" + Text + "': START-END in hexadecimal");
    if (Range->first > Range->second)
        throw TUsageError("invalid range '" + Text + "': START is above END");
    return *Range;
}

void CheckInsideFlash(std::uint32_t First, std::uint32_t Last, const std::string& What) {
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    if (First < Table.front() || Last > Table.back() - 1)
        throw TUsageError(What + " must lie within the flash, " + HexAddress(Table.front()) + ".." +
                          HexAddress(Table.back() - 1));
}

std::string BackupFolder(const std::string& Option) {
    std::string Folder = AbsolutePath(Option.empty() ? DefaultBackupFolder() : Option);
    // "dir/" normalises to "dir/": the backups' paths are made by adding "/name".
    while (Folder.size() > 1 && Folder.back() == '/')
        Folder.pop_back();
    return Folder;
}
