#include "flash/M16CFlashThread.h"

#include "core/Exception.h"
#include "image/BinaryImage.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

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

// Command bytes of the M16C boot program.
constexpr std::uint8_t CmdPageRead = 0xFF;
constexpr std::uint8_t CmdPageProgram = 0x41;
constexpr std::uint8_t CmdBlockErase = 0x20;
constexpr std::uint8_t CmdEraseAll = 0xA7;
constexpr std::uint8_t CmdConfirm = 0xD0;
constexpr std::uint8_t CmdReadStatus = 0x70;
constexpr std::uint8_t CmdClearStatus = 0x50;
constexpr std::uint8_t CmdLockBitDisable = 0x75;
constexpr std::uint8_t CmdIDCheck = 0xF5;
constexpr std::uint8_t CmdVersion = 0xFB;
constexpr std::uint8_t CmdBaud9600 = 0xB0;

constexpr std::uint16_t ProgramStatusBit = 1u << 4;
constexpr std::uint16_t EraseStatusBit = 1u << 5;

constexpr std::uint32_t PageSize = 256;
// Largest window a session builds its own image over: the M16C's whole address space.
constexpr std::uint32_t MaxSessionImageSize = 0x1000000;

// One ID byte from its text pair, read the way the ID list is written ("0x" + pair).
std::uint8_t IDByte(const std::string& Pair) {
    unsigned Value = 0;
    bool Valid = !Pair.empty();
    for (char C : Pair) {
        unsigned Digit;
        if (C >= '0' && C <= '9')
            Digit = static_cast<unsigned>(C - '0');
        else if (C >= 'a' && C <= 'f')
            Digit = static_cast<unsigned>(C - 'a' + 10);
        else if (C >= 'A' && C <= 'F')
            Digit = static_cast<unsigned>(C - 'A' + 10);
        else {
            Valid = false;
            break;
        }
        Value = Value * 16 + Digit;
    }
    if (!Valid)
        throw Exception("'0x" + Pair + "' is not a valid integer value");
    return static_cast<std::uint8_t>(Value & 0xFF);
}

// True when a partly covered block still shows what an earlier erase of it left: every byte
// outside the image either erased or equal to the copy read back before that erase. Anything
// else means the flash was changed since, and the copy no longer belongs to this device.
bool KeptCopyStillApplies(const TBinaryImage& Device, const std::vector<std::int32_t>& Kept,
                          std::uint32_t ImageStart, std::uint32_t ImageEnd) {
    for (std::uint32_t I = 0; I < Device.Size(); ++I) {
        const std::uint32_t Address = Device.StartAddress() + I;
        if (Address >= ImageStart && Address <= ImageEnd)
            continue;
        const std::int32_t Now = Device.Cells()[I];
        if (Now != 0xFF && Now != Kept[I])
            return false;
    }
    return true;
}

void PrintSwallowed(const char* Where, const char* What) {
    std::fprintf(stderr, "M16C flash: %s raised: %s\n", Where, What);
}

} // namespace

TM16CFlashThread::TM16CFlashThread(TM16CFlash* Owner) : FOwner(Owner) {
    // The port object belongs to the component; it frees it after this worker has ended.
    FComms = new TSerialComms(Owner);
    FWorker = std::thread([this] { Execute(); });
}

TM16CFlashThread::~TM16CFlashThread() {
    TNotifyEvent Signal;
    {
        std::lock_guard Lock(FLock);
        FTerminated = true;
        if (FInProgress.load()) {
            FAbortRequested.store(true);
            Signal = FOnAbortRequest;
        }
    }
    FWake.notify_all();
    if (Signal) {
        try {
            Signal(FOwner);
        } catch (const std::exception& E) {
            PrintSwallowed("abort request handler", E.what());
        } catch (...) {
            PrintSwallowed("abort request handler", "unknown exception");
        }
    }
    if (FWorker.joinable()) {
        if (FWorker.get_id() == std::this_thread::get_id()) {
            // A handler destroying its own controller would wait for itself for ever.
            std::fprintf(stderr, "M16C flash: controller destroyed by its own worker\n");
            std::terminate();
        }
        FWorker.join();
    }
}

// ---------------------------------------------------------------------------------------------
// Controlling thread

void TM16CFlashThread::StartSession() {
    Start(skFlash, nullptr, nullptr);
}

void TM16CFlashThread::StartSession(TBinaryImage* Image) {
    Start(skFlash, &FImage, Image);
}

void TM16CFlashThread::StartRead(TBinaryImage* Image) {
    Start(skRead, &FReadImage, Image);
}

void TM16CFlashThread::Start(TSessionKind Kind, TBinaryImage** Slot, TBinaryImage* Image) {
    std::unique_lock Lock(FLock);
    if (FInProgress.load()) {
        // Never swap the image under a running session: a start then only asks it to stop.
        Lock.unlock();
        RequestAbort();
        return;
    }
    if (Slot)
        *Slot = Image;
    FSessionKind = Kind;
    // Cleared here rather than on wake-up, so that an abort asked for right after the start
    // is not lost.
    FAbortRequested.store(false);
    FStartRequested = true;
    FInProgress.store(true);
    FWake.notify_one();
}

void TM16CFlashThread::RequestAbort() {
    TNotifyEvent Signal;
    {
        std::lock_guard Lock(FLock);
        if (!FInProgress.load())
            return;
        FAbortRequested.store(true);
        Signal = FOnAbortRequest;
    }
    if (Signal)
        Signal(FOwner);
}

bool TM16CFlashThread::WaitIdle(long TimeoutMs) {
    if (std::this_thread::get_id() == FWorker.get_id())
        return !FInProgress.load();
    std::unique_lock Lock(FLock);
    auto Idle = [this] { return !FInProgress.load(); };
    if (TimeoutMs < 0) {
        FIdle.wait(Lock, Idle);
        return true;
    }
    return FIdle.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), Idle);
}

std::string TM16CFlashThread::Filename() const {
    std::lock_guard Lock(FLock);
    return FFilename;
}

void TM16CFlashThread::SetFilename(const std::string& Value) {
    std::lock_guard Lock(FLock);
    FFilename = Value;
}

void TM16CFlashThread::SetSoftwareIDs(const std::vector<std::string>& Value) {
    std::lock_guard Lock(FLock);
    if (&Value != &FSoftwareIDs)
        FSoftwareIDs.assign(Value.begin(), Value.end());
}

std::string TM16CFlashThread::BootVersion() const {
    std::lock_guard Lock(FLock);
    return FBootVersion;
}

TBinaryImage* TM16CFlashThread::HeldImage() const {
    std::lock_guard Lock(FLock);
    return FImage;
}

TNotifyEvent TM16CFlashThread::OnDownloadComplete() const {
    std::lock_guard Lock(FLock);
    return FOnDownloadComplete;
}

void TM16CFlashThread::SetOnDownloadComplete(TNotifyEvent Value) {
    std::lock_guard Lock(FLock);
    FOnDownloadComplete = std::move(Value);
}

TFlashProgressEvent TM16CFlashThread::OnFlashProgressEvent() const {
    std::lock_guard Lock(FLock);
    return FOnFlashProgressEvent;
}

void TM16CFlashThread::SetOnFlashProgressEvent(TFlashProgressEvent Value) {
    std::lock_guard Lock(FLock);
    FOnFlashProgressEvent = std::move(Value);
}

TFlashErrorEvent TM16CFlashThread::OnFlashErrorEvent() const {
    std::lock_guard Lock(FLock);
    return FOnFlashErrorEvent;
}

void TM16CFlashThread::SetOnFlashErrorEvent(TFlashErrorEvent Value) {
    std::lock_guard Lock(FLock);
    FOnFlashErrorEvent = std::move(Value);
}

void TM16CFlashThread::SetErrorBox(TErrorBox Value) {
    std::lock_guard Lock(FLock);
    FErrorBox = std::move(Value);
}

void TM16CFlashThread::SetOnAbortRequest(TNotifyEvent Value) {
    std::lock_guard Lock(FLock);
    FOnAbortRequest = std::move(Value);
}

void TM16CFlashThread::ResetStatistics() {
    FBytesSent.store(0);
    FBytesReceived.store(0);
    FPacing.ResetStatistics();
}

// ---------------------------------------------------------------------------------------------
// Worker loop

void TM16CFlashThread::Execute() {
    for (;;) {
        TSessionKind Kind;
        TBinaryImage* ReadImage;
        {
            std::unique_lock Lock(FLock);
            FWake.wait(Lock, [this] { return FStartRequested || FTerminated; });
            // A start that came before the termination still gets its (aborted) session, so
            // that every start ends with one OnDownloadComplete.
            if (!FStartRequested)
                break;
            FStartRequested = false;
            Kind = FSessionKind;
            ReadImage = FReadImage;
            FReadImage = nullptr;
        }

        FFailureCausedByAbort.store(false);
        bool Failed = false;
        std::string Message;
        try {
            if (Kind == skRead)
                RunRead(ReadImage);
            else
                RunSession();
        } catch (const Exception& E) {
            // An empty message is the abort: nothing to report.
            Failed = !E.Message().empty();
            Message = E.Message();
        } catch (const std::exception& E) {
            Failed = true;
            Message = E.what();
        } catch (...) {
            Failed = true;
            Message = "Unknown exception";
        }
        if (Failed)
            ReportError(Message);
        DownloadComplete();

        {
            std::lock_guard Lock(FLock);
            FAbortRequested.store(false);
            FInProgress.store(false);
        }
        FIdle.notify_all();
    }
}

void TM16CFlashThread::ReportError(const std::string& Message) {
    try {
        const TFlashErrorEvent Handler = OnFlashErrorEvent();
        long Number = 0;
        if (Handler && FlashMessageToNumber(Message, Number) && Number >= 0 &&
            Number < FlashErrorCount) {
            Handler(FOwner, static_cast<TFlashErrors>(Number));
            return;
        }
        // No handler, or a failure without a code: the operator still has to learn of it.
        const std::string Text = FlashErrorBoxText(Message);
        TErrorBox Box;
        {
            std::lock_guard Lock(FLock);
            Box = FErrorBox;
        }
        if (Box)
            Box(Text, FlashErrorCaption);
        else
            std::fprintf(stderr, "%s: %s\n", FlashErrorCaption, Text.c_str());
    } catch (const std::exception& E) {
        PrintSwallowed("error report", E.what());
    } catch (...) {
        PrintSwallowed("error report", "unknown exception");
    }
}

void TM16CFlashThread::DownloadComplete() {
    try {
        const TNotifyEvent Handler = OnDownloadComplete();
        if (Handler)
            Handler(FOwner);
    } catch (const std::exception& E) {
        PrintSwallowed("OnDownloadComplete", E.what());
    } catch (...) {
        PrintSwallowed("OnDownloadComplete", "unknown exception");
    }
}

void TM16CFlashThread::ReportProgress(TFlashProgress Stage) {
    if (FAbortRequested.load())
        Abort();
    const TFlashProgressEvent Handler = OnFlashProgressEvent();
    if (Handler)
        Handler(FOwner, Stage);
}

// ---------------------------------------------------------------------------------------------
// Line primitives

void TM16CFlashThread::Fail(TFlashErrors Code) {
    throw Exception(std::to_string(static_cast<unsigned>(Code)));
}

void TM16CFlashThread::Abort() {
    throw Exception("");
}

void TM16CFlashThread::Send(std::uint8_t Byte) {
    FComms->Write(static_cast<char>(Byte));
    FBytesSent.fetch_add(1, std::memory_order_relaxed);
}

void TM16CFlashThread::SendAddress(std::uint32_t Address) {
    // Middle byte first, then the high byte; the device takes the low byte as 00.
    Send(static_cast<std::uint8_t>((Address >> 8) & 0xFF));
    Send(static_cast<std::uint8_t>((Address >> 16) & 0xFF));
}

bool TM16CFlashThread::ReceiveByte(std::uint8_t& Byte, std::uint32_t TimeoutMs) {
    char Data = 0;
    if (FComms->Read(Data, FPacing.ReadTimeout(TimeoutMs)) != 1)
        return false;
    Byte = static_cast<std::uint8_t>(Data);
    FBytesReceived.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Boot-loader exchanges

void TM16CFlashThread::Synchronise() {
    const TCommBaud Selected = FComms->Baud();
    const std::uint8_t BaudCommand = static_cast<std::uint8_t>(CmdBaud9600 + Selected);
    FComms->SetBaud(cb9600);

    std::uint8_t Reply = 0;
    Send(CmdBaud9600);
    if (!ReceiveByte(Reply, TPacing::ReplyTimeout) || Reply != CmdBaud9600) {
        // A loader still waiting for command bytes: fill its buffer with zeros, after which it
        // answers the B0 it has already received.
        for (int I = 0; I < 16; ++I) {
            Send(0x00);
            FPacing.Sleep(TPacing::CommandPause);
        }
        if (!ReceiveByte(Reply, TPacing::ReplyTimeout) || Reply != CmdBaud9600)
            Fail(feSyncFailed);
    }

    for (int Repeats = 0;; ++Repeats) {
        FPacing.Sleep(TPacing::CommandPause);
        Send(BaudCommand);
        FPacing.Sleep(TPacing::CommandPause);
        if (!ReceiveByte(Reply, TPacing::ReplyTimeout))
            Fail(feBaudFailed);
        if (Reply == BaudCommand)
            break;
        // A device that keeps answering with wrong bytes must not hold the session for ever.
        if (Repeats == TPacing::BaudCommandRepeats)
            Fail(feBaudFailed);
        if (FAbortRequested.load())
            Abort();
    }
    FComms->SetBaud(Selected);
}

void TM16CFlashThread::ReadBootVersion() {
    FPacing.Sleep(TPacing::CommandPause);
    Send(CmdVersion);
    FPacing.Sleep(TPacing::CommandPause);
    char Reply[8];
    if (FComms->Read(Reply, 8, FPacing.ReadTimeout(TPacing::ReplyTimeout)) != 8)
        Fail(feVersionFailed);
    FBytesReceived.fetch_add(8, std::memory_order_relaxed);
    std::string Text(Reply, strnlen(Reply, sizeof Reply));
    std::lock_guard Lock(FLock);
    FBootVersion = std::move(Text);
}

void TM16CFlashThread::CheckSoftwareIDs() {
    // The list is read afresh on every pass: a handler may have changed it.
    for (std::size_t Index = 0;; ++Index) {
        std::string ID;
        {
            std::lock_guard Lock(FLock);
            if (Index >= FSoftwareIDs.size())
                break;
            ID = FSoftwareIDs[Index];
        }
        Send(CmdIDCheck);
        Send(0xDF); // ID address 0FFFDF, low byte first
        Send(0xFF);
        Send(0x0F);
        Send(0x07);
        for (std::size_t Pos = 0; Pos < ID.size(); Pos += 3)
            Send(IDByte(ID.substr(Pos, 2)));
        FPacing.Sleep(TPacing::ReplyPause);
        std::uint16_t Status = 0;
        if (ReadStatus(TPacing::ReplyTimeout, Status) && ((Status >> 10) & 3) == 3)
            return;
    }
    Fail(feIDNotMatched);
}

void TM16CFlashThread::ClearStatusRegister() {
    Send(CmdClearStatus);
    FPacing.Sleep(TPacing::CommandPause);
}

void TM16CFlashThread::LockBitDisable() {
    Send(CmdLockBitDisable);
    FPacing.Sleep(TPacing::CommandPause);
}

void TM16CFlashThread::EraseAllBlocks() {
    ClearStatusRegister();
    LockBitDisable();
    Send(CmdEraseAll);
    Send(CmdConfirm);
    FPacing.Sleep(TPacing::CommandPause);
    if (!WaitEraseDone())
        Fail(feEraseFailed);
}

void TM16CFlashThread::EraseBlock(std::uint32_t Address) {
    ClearStatusRegister();
    LockBitDisable();
    Send(CmdBlockErase);
    SendAddress(Address);
    Send(CmdConfirm);
    FPacing.Sleep(TPacing::CommandPause);
    if (!WaitEraseDone())
        Fail(feEraseFailed);
}

bool TM16CFlashThread::ReadStatus(unsigned long Timeout, std::uint16_t& Status) {
    FPacing.Sleep(TPacing::CommandPause);
    Send(CmdReadStatus);
    FPacing.Sleep(TPacing::CommandPause);
    std::uint8_t Low = 0;
    std::uint8_t High = 0;
    if (!ReceiveByte(Low, static_cast<std::uint32_t>(Timeout)))
        return false;
    if (!ReceiveByte(High, TPacing::ReplyTimeout))
        return false;
    Status = static_cast<std::uint16_t>(Low | (High << 8));
    return true;
}

bool TM16CFlashThread::WaitStatusBit(std::uint16_t Bit) {
    int Countdown = TPacing::StatusAttempts + 1;
    while (--Countdown > 0) {
        std::uint16_t Status = 0;
        if (ReadStatus(TPacing::ReplyTimeout, Status))
            return (Status & Bit) == 0;
        if (FAbortRequested.load()) {
            FFailureCausedByAbort.store(true);
            return false;
        }
    }
    return false;
}

bool TM16CFlashThread::WaitEraseDone() {
    return WaitStatusBit(EraseStatusBit);
}

bool TM16CFlashThread::WaitProgramDone() {
    return WaitStatusBit(ProgramStatusBit);
}

void TM16CFlashThread::SendPageRead(std::uint32_t Address) {
    FComms->PurgeComms();
    Send(CmdPageRead);
    SendAddress(Address);
    FPacing.Sleep(TPacing::ReplyPause);
}

bool TM16CFlashThread::ReadPage(std::uint32_t Page, std::uint32_t End,
                                const std::function<bool(std::uint32_t, std::uint8_t)>& Take,
                                std::uint32_t& Next, bool& Last) {
    SendPageRead(Page);
    bool Good = true;
    Last = false;
    std::uint32_t Address = Page;
    do {
        std::uint8_t Byte = 0;
        if (!ReceiveByte(Byte, TPacing::ReplyTimeout)) {
            Next = Address;
            return false;
        }
        if (!Take(Address, Byte))
            Good = false; // read the page to its end all the same
        Last = Address == End;
        ++Address;
    } while (!Last && (Address & 0xFF) != 0);
    Next = Address;
    return Good;
}

void TM16CFlashThread::ReadBackBlock(TBinaryImage* Block, std::uint32_t BaseStart,
                                     std::uint32_t BaseSize, TFlashErrors FailCode) {
    if (Block->Size() == 0)
        return;
    const std::uint32_t End = Block->EndAddress();
    std::uint32_t Page = Block->StartAddress();
    int Retries = 0;
    for (;;) {
        bool Last = false;
        std::uint32_t Address = Page;
        const bool Bad = !ReadPage(
            Page, End,
            [Block](std::uint32_t At, std::uint8_t Byte) {
                Block->Cell(At) = Byte;
                return true;
            },
            Address, Last);

        if (Bad) {
            if (++Retries == 3)
                Fail(FailCode);
        } else {
            Retries = 0;
        }
        const std::uint32_t Next = Bad ? Page : Address;
        if (ProgressBar() && BaseSize != 0)
            BarTo(BarMaximum() * (Next - BaseStart) / BaseSize);
        if (FAbortRequested.load())
            return;
        if (!Bad) {
            if (Last)
                break;
            Page = Address;
        }
    }
}

void TM16CFlashThread::ProgramImage(const TBinaryImage* Image) {
    const std::uint32_t Start = Image->StartAddress();
    const std::uint32_t End = Image->EndAddress();
    // Page commands carry no low address byte: anything but whole pages would land elsewhere.
    if (Image->Size() == 0 || (Start & 0xFF) != 0 || (End & 0xFF) != 0xFF)
        Fail(feOutsideRange);
    BarToMinimum();
    ClearStatusRegister();
    const std::int32_t Interval = this->Interval();
    std::uint32_t Page = End - (PageSize - 1);
    for (;;) {
        Send(CmdPageProgram);
        SendAddress(Page);
        for (std::uint32_t Offset = 0; Offset < PageSize; ++Offset)
            Send(Image->ByteAt(Page + Offset));
        FPacing.Sleep(Interval > 0 ? static_cast<std::uint32_t>(Interval) : 0);
        if (!WaitProgramDone())
            Fail(feProgramFailed);
        if (ProgressBar())
            BarTo((End + 1 - Page) * BarMaximum() / Image->Size());
        if (FAbortRequested.load())
            return;
        if (Page == Start)
            break;
        Page -= PageSize;
    }
    BarToMaximum();
}

void TM16CFlashThread::VerifyImage(const TBinaryImage* Image) {
    if (Image->Size() == 0)
        return;
    const std::uint32_t Start = Image->StartAddress();
    const std::uint32_t End = Image->EndAddress();
    BarToMinimum();
    std::uint32_t Page = Start;
    int Retries = 0;
    for (;;) {
        bool Last = false;
        std::uint32_t Address = Page;
        const bool Bad = !ReadPage(
            Page, End,
            [Image](std::uint32_t At, std::uint8_t Byte) { return Byte == Image->ByteAt(At); },
            Address, Last);

        if (FAbortRequested.load())
            return;
        if (Bad) {
            if (++Retries == 3)
                Fail(feVerifyFailed);
        } else {
            Retries = 0;
        }
        const std::uint32_t Next = Bad ? Page : Address;
        if (ProgressBar())
            BarTo((Next - Start) * BarMaximum() / Image->Size());
        if (FAbortRequested.load())
            return;
        if (!Bad) {
            if (Last)
                break;
            Page = Address;
        }
    }
    BarToMaximum();
}

// ---------------------------------------------------------------------------------------------
// Progress bar

std::uint32_t TM16CFlashThread::BarMaximum() const {
    TProgressBar* Bar = ProgressBar();
    return Bar ? static_cast<std::uint32_t>(Bar->Max()) : 0;
}

void TM16CFlashThread::BarTo(std::uint32_t Position) {
    if (TProgressBar* Bar = ProgressBar())
        Bar->SetPosition(static_cast<int>(Position));
}

void TM16CFlashThread::BarToMinimum() {
    if (TProgressBar* Bar = ProgressBar())
        Bar->SetPosition(Bar->Min());
}

void TM16CFlashThread::BarToMaximum() {
    if (TProgressBar* Bar = ProgressBar())
        Bar->SetPosition(Bar->Max());
}

// ---------------------------------------------------------------------------------------------
// Session

void TM16CFlashThread::ApplyPortSettings() {
    try {
        FComms->SetCommPort(CommPort());
        FComms->SetBaud(Baud());
    } catch (const std::exception&) {
        Fail(fePortOpen);
    }
}

void TM16CFlashThread::OpenPort() {
    try {
        FComms->Open();
    } catch (const std::exception&) {
        Fail(fePortOpen);
    }
}

void TM16CFlashThread::ClosePort() noexcept {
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

void TM16CFlashThread::RunSession() {
    TBinaryImage* Image = HeldImage();
    bool OwnsImage = false;
    TFinally Finally([&] {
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
    OpenPort();
    if (!FlashOptions().Contains(ofSynched)) {
        Synchronise();
        ReportProgress(fpSynchronised);
        ReadBootVersion();
        ReportProgress(fpVersionRead);
        CheckSoftwareIDs();
    }
    ReportProgress(fpIDChecked);
    if (!Image) {
        // Loaded only now: check it before anything is erased.
        BuildImage();
        CheckImageRange(Image);
    }

    const std::uint32_t Start = Image->StartAddress();
    const std::uint32_t End = Image->EndAddress();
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
        // The whole flash is the image now: no saved block is wanted any more.
        if (Programs)
            FSavedBlocks.clear();
        if (FlashOptions().Contains(ofVerify))
            VerifyImage(Image);
        ReportProgress(fpVerified);
        return;
    }

    std::size_t First = 0;
    std::size_t Last = 0;
    for (std::size_t I = 0; I + 1 < FlashBlockTable.size(); ++I) {
        if (Start >= FlashBlockTable[I])
            First = I;
        if (End >= FlashBlockTable[I])
            Last = I + 1;
    }
    BarToMinimum();
    const std::uint32_t WorkStart = FlashBlockTable[First];
    const std::uint32_t WorkSize = FlashBlockTable[Last] - WorkStart;
    TBinaryImage Work(WorkStart, WorkSize);
    for (std::size_t B = First; B < Last; ++B) {
        const std::uint32_t BlockStart = FlashBlockTable[B];
        const std::uint32_t BlockEnd = FlashBlockTable[B + 1] - 1;
        if (Start > BlockStart || End < BlockEnd) {
            TBinaryImage Block(BlockStart, BlockEnd - BlockStart + 1);
            ReadBackBlock(&Block, WorkStart, WorkSize);
            // A block whose copy is incomplete must not be erased: the bytes outside the
            // image would be lost.
            if (FAbortRequested.load())
                Abort();
            const std::int32_t* Cells = Block.Cells();
            for (std::uint32_t I = 0; I < Block.Size(); ++I)
                if (Cells[I] == TBinaryImage::UnwrittenCell)
                    Fail(feEraseFailed);
            const auto Saved = FSavedBlocks.find(BlockStart);
            if (Saved != FSavedBlocks.end()) {
                if (KeptCopyStillApplies(Block, Saved->second, Start, End)) {
                    // An earlier session erased this block and did not program it all back:
                    // the bytes outside the image come from its copy.
                    for (std::uint32_t I = 0; I < Block.Size(); ++I) {
                        const std::uint32_t Address = BlockStart + I;
                        if (Address < Start || Address > End)
                            Block.Cell(Address) = Saved->second[I];
                    }
                } else {
                    // The flash was changed since (another panel, another tool): what the
                    // device holds now is what must be kept.
                    FSavedBlocks.erase(Saved);
                }
            }
            if (FlashOptions().Contains(ofErase) && !FSavedBlocks.count(BlockStart))
                FSavedBlocks[BlockStart].assign(Block.Cells(), Block.Cells() + Block.Size());
            Work.CopyFrom(BlockStart, &Block, BlockStart, Block.Size());
        }
        if (FlashOptions().Contains(ofErase))
            EraseBlock(BlockStart);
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
    // Every page of these blocks is on the device again, saved bytes included.
    if (Programs)
        for (std::size_t B = First; B < Last; ++B)
            FSavedBlocks.erase(FlashBlockTable[B]);
    if (FlashOptions().Contains(ofVerify))
        VerifyImage(&Work);
    ReportProgress(fpVerified);
}

void TM16CFlashThread::RunRead(TBinaryImage* Image) {
    TFinally Finally([&] { ClosePort(); });

    BarToMinimum();
    ReportProgress(fpStarted);
    ApplyPortSettings();
    ReportProgress(fpImageReady);
    if (!Image)
        Fail(feOutsideRange);
    CheckImageRange(Image);
    OpenPort();
    if (!FlashOptions().Contains(ofSynched)) {
        Synchronise();
        ReportProgress(fpSynchronised);
        ReadBootVersion();
        ReportProgress(fpVersionRead);
        CheckSoftwareIDs();
    }
    ReportProgress(fpIDChecked);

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
