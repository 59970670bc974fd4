#include "flash/M16CFlashThread.h"

#include "core/Exception.h"
#include "flash/BlockBackup.h"
#include "image/BinaryImage.h"

#include <cstdio>
#include <utility>

// The session's side of a block backup: what it records, when it saves and discards, and how a
// restore checks that the panel is the one the backup came from.

namespace {

std::string Hex(std::uint32_t Value, int Digits) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%0*X", Digits, Value);
    return Text;
}

std::string BlockText(std::uint32_t Start, std::uint32_t End) {
    return "0x" + Hex(Start, 5) + "..0x" + Hex(End, 5);
}

bool Outside(std::uint32_t Address, std::uint32_t ImageStart, std::uint32_t ImageEnd) {
    return Address < ImageStart || Address > ImageEnd;
}

// Index of the block starting at Address, or -1.
int BlockIndexAt(std::uint32_t Address) {
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    for (std::size_t I = 0; I + 1 < Table.size(); ++I)
        if (Table[I] == Address)
            return static_cast<int>(I);
    return -1;
}

} // namespace

TBlockBackup* TM16CFlashThread::BlockBackup() const {
    return FBlockBackup.load();
}

void TM16CFlashThread::SetBlockBackup(TBlockBackup* Value) {
    FBlockBackup.store(Value);
}

bool TM16CFlashThread::BlankOutside(const TBinaryImage& Block, std::uint32_t ImageStart,
                                    std::uint32_t ImageEnd) {
    for (std::uint32_t Address = Block.StartAddress();; ++Address) {
        if (Outside(Address, ImageStart, ImageEnd) && Block.Cell(Address) != 0xFF)
            return false;
        if (Address == Block.EndAddress())
            return true;
    }
}

void TM16CFlashThread::RequireWholeCopy(const TBinaryImage& Block) {
    // A block whose copy is incomplete must not be erased: the bytes outside the image would
    // be lost.
    if (FAbortRequested.load())
        Abort();
    const std::int32_t* Cells = Block.Cells();
    for (std::uint32_t I = 0; I < Block.Size(); ++I)
        if (Cells[I] == TBinaryImage::UnwrittenCell)
            Fail(feEraseFailed);
}

TBackupFacts TM16CFlashThread::BackupFacts(std::chrono::system_clock::time_point Time,
                                           const TBinaryImage& Image, bool SessionBuilt) const {
    TBackupFacts Facts;
    Facts.Time = Time;
    // A device path of the port's own stands for itself; else the COMn and its mapping.
    const std::string& Own = FComms->PortDevice();
    Facts.Port =
        Own.empty() ? "COM" + std::to_string(static_cast<int>(FComms->CommPort()) + 1) : Own;
    Facts.Device = FComms->DeviceToOpen();
    Facts.Speed = static_cast<std::uint32_t>(FComms->GetBaudRate());
    Facts.BootVersion = BootVersion();
    Facts.AcceptedID = AcceptedID();
    if (SessionBuilt)
        Facts.ImageFiles.push_back(Filename());
    Facts.RangeStart = Image.StartAddress();
    Facts.RangeEnd = Image.EndAddress();
    return Facts;
}

void TM16CFlashThread::RefuseBlocksNotRestored(const TBlockBackup* Backup, std::uint32_t ImageStart,
                                               std::uint32_t ImageEnd) {
    if (!Backup)
        return;
    // Every block the backup holds must be one this session reads back and programs again;
    // bytes it could not put back would be dropped with the backup on success.
    for (std::uint32_t BlockStart : Backup->HeldBlocks()) {
        const int Index = BlockIndexAt(BlockStart);
        const std::uint32_t BlockEnd =
            Index < 0 ? BlockStart : FlashBlockTable[static_cast<std::size_t>(Index) + 1] - 1;
        const bool Touched = Index >= 0 && BlockEnd >= ImageStart && BlockStart <= ImageEnd;
        const bool Partly = ImageStart > BlockStart || ImageEnd < BlockEnd;
        if (!Touched || !Partly)
            throw Exception("The backup holds block " + BlockText(BlockStart, BlockEnd) +
                            ", which this download does not write back; nothing was erased");
    }
}

TM16CFlashThread::TKeptBlocks TM16CFlashThread::CompareWithBackup(TBlockBackup* Backup,
                                                                  std::uint32_t ImageStart,
                                                                  std::uint32_t ImageEnd,
                                                                  std::uint32_t BaseStart,
                                                                  std::uint32_t BaseSize) {
    TKeptBlocks Kept;
    if (!Backup)
        return Kept;
    TBackupMismatch Mismatch;
    std::string First; // the first differing cell, for the refusal
    for (std::uint32_t BlockStart : Backup->HeldBlocks()) {
        const int Index = BlockIndexAt(BlockStart);
        const std::uint32_t Size =
            FlashBlockTable[static_cast<std::size_t>(Index) + 1] - BlockStart;
        auto Saved = std::make_unique<TBinaryImage>(BlockStart, Size);
        if (!Backup->HeldBlock(*Saved))
            throw Exception("The backup does not hold the cells of block " +
                            BlockText(BlockStart, BlockStart + Size - 1) + "; nothing was erased");
        TBinaryImage Device(BlockStart, Size);
        ReadBackPreserved(&Device, ImageStart, ImageEnd, BaseStart, BaseSize);
        RequireWholeCopy(Device);
        // A session that failed during an erase or a program left each cell between the
        // saved byte and FF: every bit set in the saved byte is still set. Any other byte:
        // another panel, or this one changed since.
        bool BlockDiffers = false;
        for (std::uint32_t Address = BlockStart; Address < BlockStart + Size; ++Address) {
            if (!Outside(Address, ImageStart, ImageEnd))
                continue;
            const std::int32_t Now = Device.Cell(Address);
            const std::int32_t Then = Saved->Cell(Address) & 0xFF;
            if ((Now & Then) == Then)
                continue;
            if (Mismatch.Cells == 0)
                First = "block " + BlockText(BlockStart, BlockStart + Size - 1) + " differs at 0x" +
                        Hex(Address, 5) + " (panel " + Hex(static_cast<std::uint32_t>(Now), 2) +
                        ", backup " + Hex(static_cast<std::uint32_t>(Then), 2) + ")";
            ++Mismatch.Cells;
            BlockDiffers = true;
        }
        if (BlockDiffers)
            Mismatch.Blocks.push_back(BlockStart);
        Kept[BlockStart] = std::move(Saved);
    }
    if (Mismatch.Cells != 0 && !Backup->AcceptMismatch(Mismatch))
        throw Exception("The panel does not match the backup: " + First +
                        ". It is not the panel the backup was made from, or it has changed "
                        "since; nothing was erased");
    return Kept;
}

TM16CFlashThread::TKeptBlocks TM16CFlashThread::ReadPreservedBlocks(
    TBlockBackup* Backup, const TBackupFacts& Facts, const TKeptBlocks& Restored, std::size_t First,
    std::size_t Last, std::uint32_t ImageStart, std::uint32_t ImageEnd, std::uint32_t BaseStart,
    std::uint32_t BaseSize) {
    TKeptBlocks Read;
    // Only a session that erases into a backup can lose what a kept backup protects; the
    // others read each block right before its erase.
    if (!Backup || !FlashOptions().Contains(ofErase))
        return Read;
    std::vector<const TBinaryImage*> Blocks;
    for (std::size_t B = First; B < Last; ++B) {
        const std::uint32_t BlockStart = FlashBlockTable[B];
        const std::uint32_t BlockEnd = FlashBlockTable[B + 1] - 1;
        const auto Kept = Restored.find(BlockStart);
        if ((ImageStart <= BlockStart && ImageEnd >= BlockEnd) ||
            (Kept != Restored.end() && Kept->second))
            continue;
        auto Block = std::make_unique<TBinaryImage>(BlockStart, BlockEnd - BlockStart + 1);
        ReadBackPreserved(Block.get(), ImageStart, ImageEnd, BaseStart, BaseSize);
        RequireWholeCopy(*Block);
        Blocks.push_back(Block.get());
        Read[BlockStart] = std::move(Block);
    }
    Backup->CheckPanel(Facts, Blocks);
    return Read;
}

void TM16CFlashThread::FinishWithBackup(TBlockBackup* Backup, bool Programs) {
    // A verify cut short by Stop returns without an error; its session is no success.
    if (FAbortRequested.load())
        Abort();
    // From here on the session has completed: a stop that comes while the backup is removed
    // has nothing left to stop.
    if (Programs && Backup)
        Backup->Discard();
    const TFlashProgressEvent Handler = OnFlashProgressEvent();
    if (Handler)
        Handler(FOwner, fpVerified);
}
