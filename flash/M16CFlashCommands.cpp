#include "flash/M16CFlashThread.h"

#include "core/Exception.h"
#include "image/BinaryImage.h"

#include <chrono>
#include <cstring>
#include <utility>

// The boot-loader exchanges: every byte the engine sends, the pauses between them and how each
// reply is judged.

namespace {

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

// Bit 7 of the first status byte: the sequencer has finished its erase or program.
constexpr std::uint16_t ReadyStatusBit = 1u << 7;
constexpr std::uint16_t ProgramStatusBit = 1u << 4;
constexpr std::uint16_t EraseStatusBit = 1u << 5;
constexpr const char* SpeedFallbackNotice = "115200 bit/s not supported by this panel; using 57600";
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

} // namespace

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

bool TM16CFlashThread::SendSynchronisation() {
    FComms->SetBaud(cb9600);
    std::uint8_t Reply = 0;
    Send(CmdBaud9600);
    if (ReceiveByte(Reply, TPacing::ReplyTimeout) && Reply == CmdBaud9600)
        return true;
    // A loader still waiting for command bytes: fill its buffer with zeros, after which it
    // answers the B0 it has already received.
    for (int I = 0; I < 16; ++I) {
        Send(0x00);
        FPacing.Sleep(TPacing::CommandPause);
    }
    if (!ReceiveByte(Reply, TPacing::ReplyTimeout)) {
        // A freshly reset chip volunteers nothing after the zeros: it answers a B0 that
        // follows them.
        Send(CmdBaud9600);
        if (!ReceiveByte(Reply, TPacing::ReplyTimeout))
            return false;
    }
    return Reply == CmdBaud9600;
}

bool TM16CFlashThread::AwaitProbeAnswer(std::uint32_t WaitMs) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    for (;;) {
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(
            Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0)
            return false;
        char Data = 0;
        if (FComms->Read(Data, static_cast<unsigned long>(Left.count())) != 1)
            return false;
        FBytesReceived.fetch_add(1, std::memory_order_relaxed);
        if (static_cast<std::uint8_t>(Data) == CmdBaud9600)
            return true;
    }
}

bool TM16CFlashThread::ProbeSynchronisation(bool Zeros, std::uint32_t WaitMs) {
    FComms->SetBaud(cb9600);
    // What the line brought meanwhile (a panel powering up) answers nothing of ours.
    FComms->PurgeComms();
    Send(CmdBaud9600);
    bool Answered = AwaitProbeAnswer(WaitMs);
    if (!Answered && Zeros) {
        for (int I = 0; I < 16; ++I) {
            Send(0x00);
            FPacing.Sleep(TPacing::CommandPause);
        }
        Answered = AwaitProbeAnswer(WaitMs);
        if (!Answered) {
            Send(CmdBaud9600);
            Answered = AwaitProbeAnswer(WaitMs);
        }
    }
    // The session's synchronisation must find its own reply first.
    if (Answered)
        FComms->PurgeComms();
    return Answered;
}

void TM16CFlashThread::Synchronise() {
    TCommBaud Selected = FComms->Baud();
    std::uint8_t BaudCommand = static_cast<std::uint8_t>(CmdBaud9600 + Selected);
    if (!SendSynchronisation())
        Fail(feSyncFailed);

    std::uint8_t Reply = 0;
    bool Answered = false; // any reply at all to a baud command
    for (int Repeats = 0;; ++Repeats) {
        FPacing.Sleep(TPacing::CommandPause);
        Send(BaudCommand);
        FPacing.Sleep(TPacing::CommandPause);
        if (!ReceiveByte(Reply, TPacing::ReplyTimeout)) {
            // A loader without the command for 115200 ignores it and stays at 9600, where it
            // still takes the one for 57600.
            if (Answered || Selected != cb115200 || !SpeedFallback())
                Fail(feBaudFailed);
            Notice(SpeedFallbackNotice);
            Selected = cb57600;
            BaudCommand = static_cast<std::uint8_t>(CmdBaud9600 + Selected);
            Repeats = -1;
            continue;
        }
        Answered = true;
        if (Reply == BaudCommand)
            break;
        // A device that keeps answering with wrong bytes must not hold the session for ever.
        if (Repeats == TPacing::BaudCommandRepeats)
            Fail(feBaudFailed);
        if (FAbortRequested.load())
            Abort();
    }
    FComms->SetBaud(Selected);
    FSessionBaud.store(Selected);
}

void TM16CFlashThread::ReadBootVersion() {
    FixedPause(TPacing::CommandPause);
    Send(CmdVersion);
    FixedPause(TPacing::CommandPause);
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
        // Checked again here: a handler may have changed the list since the session began.
        RefuseForcedEraseID(ID);
        Send(CmdIDCheck);
        Send(0xDF); // ID address 0FFFDF, low byte first
        Send(0xFF);
        Send(0x0F);
        Send(0x07);
        for (std::size_t Pos = 0; Pos < ID.size(); Pos += 3)
            Send(IDByte(ID.substr(Pos, 2)));
        FixedPause(TPacing::ReplyPause);
        std::uint16_t Status = 0;
        if (ReadStatus(TPacing::ReplyTimeout, Status) && ((Status >> 10) & 3) == 3) {
            std::lock_guard Lock(FLock);
            FAcceptedID = ID;
            return;
        }
    }
    Fail(feIDNotMatched);
}

bool TM16CFlashThread::IsForcedEraseID(const std::string& ID) {
    // The loader takes the seven bytes after the length byte as the ID, whatever follows
    // them. Fewer than seven pairs cannot spell it: the next byte sent is a 70.
    static constexpr std::uint8_t ForcedErase[7] = {'A', 'L', 'e', 'R', 'A', 'S', 'E'};
    for (std::size_t Index = 0; Index < 7; ++Index) {
        const std::size_t Pos = Index * 3;
        if (Pos >= ID.size())
            return false;
        std::uint8_t Byte = 0;
        try {
            Byte = IDByte(ID.substr(Pos, 2));
        } catch (const Exception&) {
            return false; // the conversion fails before this byte is sent
        }
        if (Byte != ForcedErase[Index])
            return false;
    }
    return true;
}

void TM16CFlashThread::RefuseForcedEraseID(const std::string& ID) {
    if (IsForcedEraseID(ID))
        throw Exception("Software ID " + ID +
                        " is refused: it spells \"ALeRASE\", which makes the boot loader of "
                        "some M16C parts erase the whole flash");
}

void TM16CFlashThread::RefuseForcedEraseIDs() {
    std::vector<std::string> IDs;
    {
        std::lock_guard Lock(FLock);
        IDs = FSoftwareIDs;
    }
    for (const std::string& ID : IDs)
        RefuseForcedEraseID(ID);
}

void TM16CFlashThread::ClearStatusRegister() {
    Send(CmdClearStatus);
    FixedPause(TPacing::CommandPause);
}

void TM16CFlashThread::LockBitDisable() {
    Send(CmdLockBitDisable);
    FixedPause(TPacing::CommandPause);
}

void TM16CFlashThread::EraseAllBlocks() {
    ClearStatusRegister();
    LockBitDisable();
    Send(CmdEraseAll);
    Send(CmdConfirm);
    FixedPause(TPacing::CommandPause);
    if (!WaitEraseDone())
        Fail(feEraseFailed);
    NoteAllErased();
}

void TM16CFlashThread::EraseBlock(std::uint32_t Address) {
    ClearStatusRegister();
    LockBitDisable();
    Send(CmdBlockErase);
    SendAddress(Address);
    Send(CmdConfirm);
    FixedPause(TPacing::CommandPause);
    if (!WaitEraseDone())
        Fail(feEraseFailed);
    NoteErased(Address);
}

bool TM16CFlashThread::ReadStatus(unsigned long Timeout, std::uint16_t& Status) {
    FixedPause(TPacing::CommandPause);
    // A late reply to an earlier request would otherwise be taken for this one's.
    FComms->PurgeComms();
    Send(CmdReadStatus);
    FixedPause(TPacing::CommandPause);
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
    // Only a ready status decides. A busy one uses up no attempt, but a device that stays busy
    // is given up after the time the unanswered attempts would have taken.
    const auto Deadline = std::chrono::steady_clock::now() + FPacing.StatusPollTime();
    int Unanswered = 0;
    for (;;) {
        std::uint16_t Status = 0;
        const bool Answered = ReadStatus(TPacing::ReplyTimeout, Status);
        if (Answered && (Status & ReadyStatusBit) != 0)
            return (Status & Bit) == 0;
        if (FAbortRequested.load()) {
            FFailureCausedByAbort.store(true);
            return false;
        }
        if (!Answered) {
            if (++Unanswered == TPacing::StatusAttempts)
                return false;
        } else if (std::chrono::steady_clock::now() >= Deadline) {
            return false;
        } else if (FastMode()) {
            PauseBetweenStatusReads(Bit);
        }
    }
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
    FixedPause(TPacing::ReplyPause);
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
    ReadBack(Block, BaseStart, BaseSize, FailCode, nullptr);
}

void TM16CFlashThread::ReadBackPreserved(TBinaryImage* Block, std::uint32_t ImageStart,
                                         std::uint32_t ImageEnd, std::uint32_t BaseStart,
                                         std::uint32_t BaseSize) {
    // A page carries no checksum: a byte garbled on the line would be erased and programmed
    // back wrong, then verified against the same wrong copy.
    ReadBack(Block, BaseStart, BaseSize, feEraseFailed, [=](std::uint32_t Page) {
        return Page < ImageStart || Page + (PageSize - 1) > ImageEnd;
    });
}

void TM16CFlashThread::ReadBack(TBinaryImage* Block, std::uint32_t BaseStart,
                                std::uint32_t BaseSize, TFlashErrors FailCode,
                                const std::function<bool(std::uint32_t)>& Preserved) {
    if (Block->Size() == 0)
        return;
    const std::uint32_t End = Block->EndAddress();
    std::uint32_t Page = Block->StartAddress();
    int Reads = 0;                      // of this page, since the last one accepted
    std::vector<std::uint8_t> Previous; // its last complete read; empty when none
    std::vector<std::uint8_t> Current;
    for (;;) {
        const bool Twice = Preserved && Preserved(Page);
        bool Last = false;
        std::uint32_t Address = Page;
        Current.clear();
        const bool Complete = ReadPage(
            Page, End,
            [&Current](std::uint32_t, std::uint8_t Byte) {
                Current.push_back(Byte);
                return true;
            },
            Address, Last);
        ++Reads;

        const bool Accepted = Complete && (!Twice || Current == Previous);
        if (!Accepted && Reads == (Twice ? 4 : 3))
            Fail(FailCode);
        if (Accepted) {
            for (std::size_t I = 0; I < Current.size(); ++I)
                Block->Cell(Page + static_cast<std::uint32_t>(I)) = Current[I];
            Reads = 0;
            Previous.clear();
        } else if (Complete) {
            Previous.swap(Current);
        } else {
            Previous.clear();
        }
        const std::uint32_t Next = Accepted ? Address : Page;
        if (ProgressBar() && BaseSize != 0)
            BarTo(BarMaximum() * (Next - BaseStart) / BaseSize);
        if (FAbortRequested.load())
            return;
        if (Accepted) {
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
    TPageProgramEvent OnPage;
    {
        std::lock_guard Lock(FLock);
        OnPage = FOnPageProgram;
    }
    std::uint32_t Page = End - (PageSize - 1);
    for (;;) {
        if (!SkipsBlankPage(Image, Page)) {
            if (OnPage)
                OnPage(Page);
            Send(CmdPageProgram);
            SendAddress(Page);
            for (std::uint32_t Offset = 0; Offset < PageSize; ++Offset)
                Send(Image->ByteAt(Page + Offset));
            FixedPause(Interval > 0 ? static_cast<std::uint32_t>(Interval) : 0);
            if (!WaitProgramDone())
                Fail(feProgramFailed);
            FPagesProgrammed.fetch_add(1);
        }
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
        if (!Bad)
            FPagesVerified.fetch_add(1);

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
