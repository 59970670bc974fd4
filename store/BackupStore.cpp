#include "store/BackupStore.h"

#include "core/OpenFlags.h"
#include "core/UserFolders.h"

#include "core/Exception.h"
#include "core/SystemInfo.h"
#include "core/TimeText.h"
#include "image/BinaryImage.h"
#include "image/HexWriter.h"
#include "store/BackupPanelCheck.h"
#include "store/DurableFile.h"
#include "store/Sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TCells = std::map<std::uint32_t, std::vector<std::uint8_t>>;

constexpr const char* NamePrefix = "px80-backup-";
constexpr std::uint32_t FlashStart = 0xA0000;
constexpr std::uint32_t FlashSize = 0x60000;
// Far above any backup's JSON; a bigger file is no backup of ours.
constexpr off_t MaxJsonSize = 1 << 20;

bool EndsWith(const std::string& Text, const std::string& End) {
    return Text.size() >= End.size() &&
           Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

std::string HexPathOf(const std::string& JsonPath) {
    return JsonPath.substr(0, JsonPath.size() - 5) + ".hex";
}

// The whole of a small regular file; anything else (a FIFO would never end) is refused.
std::string ReadSmallFile(const std::string& Path) {
    const int Fd = ::open(Path.c_str(), O_RDONLY | OpenBinary | OpenNoInherit | OpenNoWait);
    if (Fd < 0)
        throw Exception(std::strerror(errno));
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_size > MaxJsonSize) {
        ::close(Fd);
        throw Exception(S_ISREG(Info.st_mode) ? "file too large" : "not a regular file");
    }
    std::string Text;
    char Buffer[65536];
    for (;;) {
        const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0) {
            const int Error = errno;
            ::close(Fd);
            throw Exception(std::strerror(Error));
        }
        if (N == 0)
            break;
        Text.append(Buffer, static_cast<std::size_t>(N));
    }
    ::close(Fd);
    return Text;
}

std::string Sha256Of(const TCells& Blocks) {
    TSha256 Hash;
    for (const auto& [Start, Bytes] : Blocks)
        Hash.Add(Bytes.data(), Bytes.size());
    return Hash.HexDigest();
}

std::string HexTextOf(const TCells& Blocks) {
    if (Blocks.empty())
        return IntelHexText(TBinaryImage(FlashStart, 0));
    const std::uint32_t First = Blocks.begin()->first;
    const std::uint32_t End =
        Blocks.rbegin()->first + static_cast<std::uint32_t>(Blocks.rbegin()->second.size());
    TBinaryImage Image(First, End - First);
    for (const auto& [Start, Bytes] : Blocks)
        for (std::uint32_t I = 0; I < Bytes.size(); ++I)
            Image.Cell(Start + I) = Bytes[I];
    return IntelHexText(Image);
}

std::string DamagedText(const std::string& JsonPath) {
    return "Backup " + JsonPath + " is damaged: ";
}

// A backup's JSON file read and parsed: the part every listing needs.
TBackupInfo ReadBackupJson(const std::string& JsonPath) {
    TBackupInfo Info;
    Info.JsonPath = JsonPath;
    Info.HexPath = HexPathOf(JsonPath);
    std::string Text;
    try {
        Text = ReadSmallFile(JsonPath);
    } catch (const Exception& E) {
        throw Exception("Backup " + JsonPath + " cannot be read: " + E.Message());
    }
    try {
        ParseBackupJson(Text, Info);
    } catch (const Exception& E) {
        throw Exception(DamagedText(JsonPath) + E.Message());
    }
    return Info;
}

// Reads and checks a backup; its cells into Cells when given.
TBackupInfo LoadChecked(const std::string& JsonPath, TCells* Cells) {
    if (!EndsWith(JsonPath, ".json"))
        throw Exception("Backup " + JsonPath + " cannot be read: its name does not end in .json");
    TBackupInfo Info = ReadBackupJson(JsonPath);
    const std::string Damaged = DamagedText(JsonPath);

    TBinaryImage Image(FlashStart, FlashSize);
    try {
        Image.LoadFromHexFile(Info.HexPath);
    } catch (const Exception& E) {
        throw Exception(Damaged + "its HEX file: " + E.Message());
    }
    TCells Loaded;
    for (const TBackupBlock& Block : Info.Blocks) {
        std::vector<std::uint8_t>& Bytes = Loaded[Block.Start];
        for (std::uint32_t Address = Block.Start; Address <= Block.End; ++Address) {
            const std::int32_t Cell = Image.Cell(Address);
            if (Cell == TBinaryImage::UnwrittenCell)
                throw Exception(Damaged + "its HEX file lacks bytes of a saved block");
            Bytes.push_back(static_cast<std::uint8_t>(Cell));
        }
    }
    if (Sha256Of(Loaded) != Info.Sha256)
        throw Exception(Damaged + "the saved bytes do not match their SHA-256");
    if (Cells)
        *Cells = std::move(Loaded);
    return Info;
}

// The cheap part of LoadChecked: the JSON file, and a HEX file that is there and not empty.
TBackupInfo LoadQuickly(const std::string& JsonPath) {
    TBackupInfo Info = ReadBackupJson(JsonPath);
    const std::string Damaged = DamagedText(JsonPath);
    struct stat Hex {};
    if (::stat(Info.HexPath.c_str(), &Hex) != 0)
        throw Exception(Damaged + "its HEX file: " + std::strerror(errno));
    if (!S_ISREG(Hex.st_mode) || Hex.st_size == 0)
        throw Exception(Damaged + "its HEX file is empty");
    return Info;
}

std::string BaseNameFor(std::chrono::system_clock::time_point Time) {
    return NamePrefix + LocalStampText(Time) + "-" + std::to_string(::getpid());
}

} // namespace

std::string DefaultBackupFolder() {
    return UserStateFolder() + "/backups";
}

std::vector<TBackupInfo> ListBackups(const std::string& Folder, bool Quick) {
    namespace fs = std::filesystem;
    std::vector<TBackupInfo> Backups;
    std::error_code Error;
    fs::directory_iterator Entries(Folder, Error);
    if (Error) {
        if (Error == std::errc::no_such_file_or_directory)
            return Backups;
        throw Exception("Cannot read backup folder " + Folder + ": " + Error.message());
    }
    for (const fs::directory_entry& Entry : Entries) {
        const std::string Name = Entry.path().filename().string();
        if (Name.empty() || Name[0] == '.' || !EndsWith(Name, ".json"))
            continue;
        const std::string Path = Entry.path().string();
        try {
            Backups.push_back(Quick ? LoadQuickly(Path) : LoadChecked(Path, nullptr));
        } catch (const Exception& E) {
            TBackupInfo Info;
            try {
                ParseBackupJson(ReadSmallFile(Path), Info);
            } catch (const Exception&) {
                // Shown with its problem only.
            }
            Info.JsonPath = Path;
            Info.HexPath = HexPathOf(Path);
            Info.Problem = E.Message();
            Backups.push_back(std::move(Info));
        }
    }
    std::sort(Backups.begin(), Backups.end(), [](const TBackupInfo& A, const TBackupInfo& B) {
        return std::tie(A.Time, A.JsonPath) < std::tie(B.Time, B.JsonPath);
    });
    return Backups;
}

std::vector<TBackupInfo> BackupsForRange(const std::vector<TBackupInfo>& Backups,
                                         std::uint32_t Start, std::uint32_t End) {
    std::vector<TBackupInfo> Found;
    for (const TBackupInfo& Info : Backups)
        if (Info.Problem.empty() && Info.SameRange(Start, End))
            Found.push_back(Info);
    return Found;
}

TBackupInfo ReadBackup(const std::string& JsonPath) {
    return LoadChecked(JsonPath, nullptr);
}

std::vector<std::string> RemoveBackup(const std::string& JsonPath) {
    const std::string Name = NameOf(JsonPath);
    if (!EndsWith(Name, ".json"))
        throw Exception("Cannot remove " + JsonPath + ": not a backup's JSON file");
    // Ours by its name, or by what it says: a damaged backup can be removed too, another
    // program's JSON file cannot.
    if (Name.rfind(NamePrefix, 0) != 0) {
        TBackupInfo Info;
        try {
            ParseBackupJson(ReadSmallFile(JsonPath), Info);
        } catch (const Exception& E) {
            throw Exception("Cannot remove " + JsonPath + ": not a backup (" + E.Message() + ")");
        }
    }
    const std::string Folder = FolderOf(JsonPath);
    std::vector<std::string> Removed;
    RemoveFileDurably(Folder, Name, false);
    Removed.push_back(JsonPath);
    if (RemoveFileDurably(Folder, NameOf(HexPathOf(JsonPath)), true))
        Removed.push_back(HexPathOf(JsonPath));
    return Removed;
}

// ---------------------------------------------------------------------------------------------

TFileBackup::TFileBackup(std::string Folder) : FFolder(std::move(Folder)) {}

std::unique_ptr<TFileBackup> TFileBackup::Load(const std::string& JsonPath) {
    TCells Cells;
    TBackupInfo Info = LoadChecked(JsonPath, &Cells);
    auto Backup = std::make_unique<TFileBackup>(FolderOf(JsonPath));
    const std::string Name = NameOf(JsonPath);
    Backup->FBaseName = Name.substr(0, Name.size() - 5);
    Backup->FInfo = std::move(Info);
    Backup->FBlocks = std::move(Cells);
    Backup->FLoaded = true;
    return Backup;
}

void TFileBackup::SetImageFiles(std::vector<std::string> Files) {
    std::lock_guard Guard(FLock);
    FImageFiles = std::move(Files);
    FImageFilesSet = true;
}

void TFileBackup::SetUnitData(TBackupUnitData UnitData, std::function<void()> Kept) {
    std::lock_guard Guard(FLock);
    FUnitData = std::move(UnitData);
    FUnitDataKept = std::move(Kept);
}

void TFileBackup::AddUnitDataRecord(const std::string& RecordId) {
    std::lock_guard Guard(FLock);
    if (FBaseName.empty() || !FInfo.UnitData)
        return;
    TBackupInfo Info = FInfo;
    Info.UnitData->RecordIds.push_back(RecordId);
    WriteFileDurably(FolderOf(Info.JsonPath), NameOf(Info.JsonPath), BackupJsonText(Info));
    FInfo = std::move(Info);
}

bool TFileBackup::Exists() const {
    std::lock_guard Guard(FLock);
    return !FBaseName.empty();
}

std::string TFileBackup::JsonPath() const {
    std::lock_guard Guard(FLock);
    return FBaseName.empty() ? std::string() : FFolder + "/" + FBaseName + ".json";
}

TBackupInfo TFileBackup::Info() const {
    std::lock_guard Guard(FLock);
    return FInfo;
}

std::string TFileBackup::DiscardError() const {
    std::lock_guard Guard(FLock);
    return FDiscardError;
}

std::vector<std::uint32_t> TFileBackup::HeldBlocks() const {
    std::lock_guard Guard(FLock);
    std::vector<std::uint32_t> Starts;
    for (const auto& [Start, Bytes] : FBlocks)
        Starts.push_back(Start);
    return Starts;
}

bool TFileBackup::HeldBlock(TBinaryImage& Block) const {
    std::lock_guard Guard(FLock);
    const auto Found = FBlocks.find(Block.StartAddress());
    if (Found == FBlocks.end() || Found->second.size() != Block.Size())
        return false;
    for (std::uint32_t I = 0; I < Block.Size(); ++I)
        Block.Cell(Block.StartAddress() + I) = Found->second[I];
    return true;
}

std::string TFileBackup::ReserveBaseName(const std::string& Wanted) const {
    // Sessions of one process that begin in the same millisecond want the same name: the HEX
    // file, made exclusively, holds it until the backup is written over it.
    for (int N = 1;; ++N) {
        const std::string Base = N == 1 ? Wanted : Wanted + "-" + std::to_string(N);
        if (::access((FFolder + "/" + Base + ".json").c_str(), F_OK) == 0)
            continue;
        const int Fd = ::open((FFolder + "/" + Base + ".hex").c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | OpenBinary | OpenNoInherit, 0600);
        if (Fd >= 0) {
            ::close(Fd);
            return Base;
        }
        if (errno != EEXIST)
            throw Exception("Unable to write to " + FFolder + "/" + Base + ".hex");
    }
}

void TFileBackup::SaveBlock(const TBackupFacts& Facts, const TBinaryImage& Block) {
    std::lock_guard Guard(FLock);
    if (FBlocks.count(Block.StartAddress()))
        return;
    std::vector<std::uint8_t> Bytes;
    Bytes.reserve(Block.Size());
    for (std::uint32_t I = 0; I < Block.Size(); ++I) {
        const std::int32_t Cell = Block.Cells()[I];
        if (Cell == TBinaryImage::UnwrittenCell)
            throw Exception("Cannot save a block to the backup: it was not read back in full");
        Bytes.push_back(static_cast<std::uint8_t>(Cell));
    }

    TBackupInfo Info = FInfo;
    if (FBaseName.empty()) {
        Info = TBackupInfo();
        Info.Time = LocalTimeText(Facts.Time);
        Info.Port = Facts.Port;
        Info.Device = Facts.Device;
        Info.Speed = Facts.Speed;
        Info.BootVersion = Facts.BootVersion;
        Info.AcceptedID = Facts.AcceptedID;
        Info.ImageFiles = FImageFilesSet ? FImageFiles : Facts.ImageFiles;
        Info.RangeStart = Facts.RangeStart;
        Info.RangeEnd = Facts.RangeEnd;
        Info.UnitData = FUnitData;
        MakeFolderDurably(FFolder);
        const std::string Base = ReserveBaseName(BaseNameFor(Facts.Time));
        Info.JsonPath = FFolder + "/" + Base + ".json";
        Info.HexPath = FFolder + "/" + Base + ".hex";
        TCells Blocks{{Block.StartAddress(), std::move(Bytes)}};
        try {
            Write(Blocks, Info);
        } catch (...) {
            ::unlink(Info.HexPath.c_str());
            throw;
        }
        FBaseName = Base;
        FBlocks = std::move(Blocks);
        FInfo = std::move(Info);
        if (FInfo.UnitData && FUnitDataKept)
            FUnitDataKept();
        return;
    }
    TCells Blocks = FBlocks;
    Blocks[Block.StartAddress()] = std::move(Bytes);
    Write(Blocks, Info);
    FBlocks = std::move(Blocks);
    FInfo = std::move(Info);
}

void TFileBackup::Write(const TCells& Blocks, TBackupInfo& Info) {
    Info.Blocks.clear();
    for (const auto& [Start, Bytes] : Blocks)
        Info.Blocks.push_back({Start, Start + static_cast<std::uint32_t>(Bytes.size()) - 1});
    Info.Sha256 = Sha256Of(Blocks);
    // The cells first: the JSON file then lists only blocks that are on disk.
    WriteFileDurably(FolderOf(Info.HexPath), NameOf(Info.HexPath), HexTextOf(Blocks));
    WriteFileDurably(FolderOf(Info.JsonPath), NameOf(Info.JsonPath), BackupJsonText(Info));
}

void TFileBackup::Discard() noexcept {
    std::lock_guard Guard(FLock);
    FDiscardError.clear();
    if (FBaseName.empty())
        return;
    try {
        RemoveFileDurably(FFolder, FBaseName + ".json", true);
        RemoveFileDurably(FFolder, FBaseName + ".hex", true);
        FBaseName.clear();
        FBlocks.clear();
        FInfo = TBackupInfo();
    } catch (const Exception& E) {
        FDiscardError = E.Message();
    } catch (const std::exception& E) {
        FDiscardError = E.what();
    }
}

std::vector<TBackupInfo> TFileBackup::NeededBackups() const {
    std::lock_guard Guard(FLock);
    return FNeeded;
}

void TFileBackup::CheckPanel(const TBackupFacts& Facts,
                             const std::vector<const TBinaryImage*>& Blocks) {
    {
        std::lock_guard Guard(FLock);
        if (FLoaded)
            return;
        FNeeded.clear();
    }
    std::vector<TBackupInfo> Needed;
    try {
        Needed = BackupsPanelMayNeed(FFolder, Facts.Port, Facts.RangeStart, Facts.RangeEnd, Blocks);
    } catch (const std::exception& Error) {
        // Unchecked, the panel could lose the only copy of its bytes.
        throw Exception(std::string("The kept backups cannot be checked: ") + Error.what() +
                        "; nothing was erased");
    }
    if (Needed.empty())
        return;
    const std::string Text = PanelMayNeedText(Needed.front().JsonPath);
    {
        std::lock_guard Guard(FLock);
        FNeeded = std::move(Needed);
    }
    throw Exception(Text);
}
