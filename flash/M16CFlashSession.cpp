#include "flash/M16CFlashThread.h"

#include "core/Exception.h"
#include "flash/BlockBackup.h"
#include "image/BinaryImage.h"

#include <chrono>
#include <memory>
#include <utility>

// One session from start to end: the image, the port, the stages in order, the whole-flash
// and the block path, and the read of a device range.

namespace {

// Runs a clean-up on every way out of a scope.
template <typename F> class TFinally {
public:
    explicit TFinally(F Action) : FAction(std::move(Action)) {}
    ~TFinally() { FAction(); }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

private:
    F FAction;
};

// Largest window a session builds its own image over: the M16C's whole address space.
constexpr std::uint32_t MaxSessionImageSize = 0x1000000;

} // namespace

// ---------------------------------------------------------------------------------------------
// Session

void TM16CFlashThread::ApplyPortSettings() {
    try {
        // Setting the port of an open line would close and reopen it.
        if (KeepPortOpen() && FComms->IsOpen()) {
            FComms->SetBaud(Baud());
            return;
        }
        FComms->SetCommPort(CommPort());
        FComms->SetBaud(Baud());
    } catch (const std::exception&) {
        Fail(fePortOpen);
    }
}

void TM16CFlashThread::OpenPort() {
    if (KeepPortOpen() && FComms->IsOpen())
        return;
    try {
        FComms->Open();
    } catch (const std::exception&) {
        Fail(fePortOpen);
    }
}

void TM16CFlashThread::ClosePort() noexcept {
    if (KeepPortOpen())
        return;
    try {
        FComms->Close();
    } catch (const std::exception& E) {
        PrintSwallowed("closing the port", E.what());
    } catch (...) {
        PrintSwallowed("closing the port", "unknown exception");
    }
}

void TM16CFlashThread::CheckImageRange(const TBinaryImage* Image) const {
    const std::uint32_t Start = Image->StartAddress();
    const std::uint32_t End = Image->EndAddress();
    // Besides the device's range the image must lie within the block table, or no block
    // would be found for it.
    if (Image->Size() == 0 || End < Start || Start < M16CFlashStart() || End > M16CFlashEnd() ||
        Start < FlashBlockTable.front() || End > FlashBlockTable.back() - 1)
        Fail(feOutsideRange);
}

TBinaryImage* TM16CFlashThread::LoadSessionImage() {
    const std::uint32_t Start = FlashStart();
    const std::uint32_t End = FlashEnd();
    // A reversed or oversized window would wrap the size or allocate gigabytes.
    if (End < Start || End - Start >= MaxSessionImageSize)
        Fail(feOutsideRange);
    auto Image = std::make_unique<TBinaryImage>(Start, End - Start + 1);
    const TFlashOptions Options = FlashOptions();
    if (Options.Contains(ofProgram) || Options.Contains(ofVerify))
        Image->LoadFromHexFile(Filename());
    return Image.release();
}

void TM16CFlashThread::EraseTouchedBlock(std::uint32_t BlockStart) {
    // Stop ends the erasing at once, between two erases.
    if (FAbortRequested.load())
        Abort();
    EraseBlock(BlockStart);
    if (BlockStart != TopBlockParts.front())
        return;
    // The top block is one 16 KB block on some parts and 8 + 4 + 4 KB on others, where an
    // erase at its start leaves the language table, vectors and ID code as they were. The
    // other two parts are erased as well; on a part with one block they erase it again.
    for (std::size_t Part = 1; Part < TopBlockParts.size(); ++Part) {
        if (FAbortRequested.load())
            Abort();
        EraseBlock(TopBlockParts[Part]);
    }
}

std::pair<std::size_t, std::size_t> TM16CFlashThread::TouchedBlocks(std::uint32_t Start,
                                                                    std::uint32_t End) {
    std::size_t First = 0;
    std::size_t Last = 0;
    for (std::size_t I = 0; I + 1 < FlashBlockTable.size(); ++I) {
        if (Start >= FlashBlockTable[I])
            First = I;
        if (End >= FlashBlockTable[I])
            Last = I + 1;
    }
    return {First, Last};
}

void TM16CFlashThread::ConnectAndCheckID() {
    if (!FlashOptions().Contains(ofSynched))
        RefuseForcedEraseIDs();
    OpenPort();
    RunBeforeLines();
    if (!FlashOptions().Contains(ofSynched)) {
        Synchronise();
        ReportProgress(fpSynchronised);
        ReadBootVersion();
        ReportProgress(fpVersionRead);
        CheckSoftwareIDs();
    }
    ReportProgress(fpIDChecked);
}

void TM16CFlashThread::RunSession() {
    const auto SessionTime = std::chrono::system_clock::now();
    TBinaryImage* Image = HeldImage();
    bool OwnsImage = false;
    TFinally Finally([&] {
        RunAfterLines();
        ClosePort();
        if (OwnsImage) {
            {
                std::lock_guard Lock(FLock);
                FImage = nullptr;
            }
            delete Image;
        }
    });
    auto BuildImage = [&] {
        Image = LoadSessionImage();
        OwnsImage = true;
        std::lock_guard Lock(FLock);
        FImage = Image;
    };

    BarToMinimum();
    ReportProgress(fpStarted);
    ApplyPortSettings();
    if (!FlashOptions().Contains(ofLoadAfterIDCheck) && !Image)
        BuildImage();
    ReportProgress(fpImageReady);
    if (Image)
        CheckImageRange(Image);
    ConnectAndCheckID();
    if (!Image) {
        // Loaded only now: check it before anything is erased.
        BuildImage();
        CheckImageRange(Image);
    }

    const std::uint32_t Start = Image->StartAddress();
    const std::uint32_t End = Image->EndAddress();
    TBlockBackup* const Backup = BlockBackup();
    RefuseBlocksNotRestored(Backup, Start, End);
    // Erase-all clears every block of the device, so it is used only when the image replaces
    // every one of them.
    const bool WholeFlash = Start == M16CFlashStart() && End == M16CFlashEnd() &&
                            Start == FlashBlockTable.front() && End == FlashBlockTable.back() - 1;
    if (WholeFlash) {
        if (FlashOptions().Contains(ofErase))
            EraseAllBlocks();
        ReportProgress(fpErased);
        const bool Programs = FlashOptions().Contains(ofProgram);
        if (Programs)
            ProgramImage(Image);
        ReportProgress(fpProgrammed);
        if (FlashOptions().Contains(ofVerify))
            VerifyImage(Image);
        FinishWithBackup(Backup, Programs);
        return;
    }

    const auto [First, Last] = TouchedBlocks(Start, End);
    BarToMinimum();
    const std::uint32_t WorkStart = FlashBlockTable[First];
    const std::uint32_t WorkSize = FlashBlockTable[Last] - WorkStart;
    TBinaryImage Work(WorkStart, WorkSize);
    const TBackupFacts Facts = BackupFacts(SessionTime, *Image, OwnsImage);
    // A restore compares every block its backup holds before the first erase.
    TKeptBlocks Restored = CompareWithBackup(Backup, Start, End, WorkStart, WorkSize);
    // The other partly covered blocks, read back before the first erase: the backup checks
    // the panel as a whole against the backups kept before.
    const TKeptBlocks ReadNow =
        ReadPreservedBlocks(Backup, Facts, Restored, First, Last, Start, End, WorkStart, WorkSize);
    for (std::size_t B = First; B < Last; ++B) {
        const std::uint32_t BlockStart = FlashBlockTable[B];
        const std::uint32_t BlockEnd = FlashBlockTable[B + 1] - 1;
        if (Start > BlockStart || End < BlockEnd) {
            const auto Read = ReadNow.find(BlockStart);
            std::unique_ptr<TBinaryImage> Own;
            const TBinaryImage* Block = Restored[BlockStart].get();
            if (Read != ReadNow.end()) {
                Block = Read->second.get();
            } else if (!Block) {
                Own = std::make_unique<TBinaryImage>(BlockStart, BlockEnd - BlockStart + 1);
                ReadBackPreserved(Own.get(), Start, End, WorkStart, WorkSize);
                RequireWholeCopy(*Own);
                Block = Own.get();
            }
            // On disk before the erase, unless nothing outside the image is programmed.
            if ((Own || Read != ReadNow.end()) && FlashOptions().Contains(ofErase) && Backup &&
                !BlankOutside(*Block, Start, End))
                Backup->SaveBlock(Facts, *Block);
            Work.CopyFrom(BlockStart, Block, BlockStart, Block->Size());
        }
        if (FlashOptions().Contains(ofErase))
            EraseTouchedBlock(BlockStart);
        if (ProgressBar())
            BarTo((FlashBlockTable[B + 1] - WorkStart) * BarMaximum() / WorkSize);
    }
    BarToMaximum();
    ReportProgress(fpErased);
    Work.ClearRange(Start, Image->Size());
    Work.CopyFrom(Start, Image, Start, Image->Size());
    const bool Programs = FlashOptions().Contains(ofProgram);
    if (Programs)
        ProgramImage(&Work);
    ReportProgress(fpProgrammed);
    if (FlashOptions().Contains(ofVerify))
        VerifyImage(&Work);
    FinishWithBackup(Backup, Programs);
}

void TM16CFlashThread::RunRead(TBinaryImage* Image) {
    TFinally Finally([&] {
        RunAfterLines();
        ClosePort();
    });

    BarToMinimum();
    ReportProgress(fpStarted);
    ApplyPortSettings();
    ReportProgress(fpImageReady);
    if (!Image)
        Fail(feOutsideRange);
    CheckImageRange(Image);
    ConnectAndCheckID();

    // Whole pages only: a page read always starts at the page's first byte.
    const std::uint32_t Start = Image->StartAddress();
    const std::uint32_t End = Image->EndAddress();
    const std::uint32_t CoverStart = Start & ~(PageSize - 1);
    const std::uint32_t CoverEnd = End | (PageSize - 1);
    TBinaryImage Cover(CoverStart, CoverEnd - CoverStart + 1);
    ReadBackBlock(&Cover, CoverStart, Cover.Size(), feVerifyFailed);
    if (FAbortRequested.load())
        Abort();
    for (std::uint32_t Address = Start;; ++Address) {
        Image->Cell(Address) = Cover.Cell(Address);
        if (Address == End)
            break;
    }
    BarToMaximum();
    ReportProgress(fpVerified);
}
