#include "sim/M16CDevice.h"

#include "core/Exception.h"
#include "image/BinaryImage.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr int ZeroBytesForAutoBaud = 16;
constexpr std::size_t VersionLength = 8;
constexpr std::uint32_t IDCheckAddress = 0xFFFDF;
constexpr std::uint8_t IDLength = 7;

int HexDigit(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

std::uint32_t PageAddress(std::uint8_t Middle, std::uint8_t High) {
    return (static_cast<std::uint32_t>(High) << 16) | (static_cast<std::uint32_t>(Middle) << 8);
}

} // namespace

TSoftwareIDBytes ParseSoftwareIDBytes(const std::string& Text) {
    TSoftwareIDBytes ID{};
    bool Valid = Text.size() == 20;
    for (std::size_t i = 0; Valid && i < ID.size(); ++i) {
        int High = HexDigit(Text[i * 3]);
        int Low = HexDigit(Text[i * 3 + 1]);
        if (High < 0 || Low < 0 || (i < 6 && Text[i * 3 + 2] != '-'))
            Valid = false;
        else
            ID[i] = static_cast<std::uint8_t>(High * 16 + Low);
    }
    if (!Valid)
        throw Exception("Invalid software ID \"" + Text + "\": expected XX-XX-XX-XX-XX-XX-XX");
    return ID;
}

TDeviceOptions WithoutFaults(const TDeviceOptions& Options) {
    TDeviceOptions Healthy;
    Healthy.Version = Options.Version;
    Healthy.BusyStatus = Options.BusyStatus;
    Healthy.BusyInput = Options.BusyInput;
    Healthy.Knows115200 = Options.Knows115200;
    Healthy.Layout = Options.Layout;
    Healthy.PageProgramTime = Options.PageProgramTime;
    Healthy.EraseTimePer64K = Options.EraseTimePer64K;
    Healthy.BusyScale = Options.BusyScale;
    return Healthy;
}

TM16CDevice::TM16CDevice(TDeviceOptions Options)
    : FOptions(std::move(Options)), FFlash(FlashSize, 0xFF),
      FWrongEchoesLeft(FOptions.WrongBaudEchoes), FBadReadsLeft(FOptions.BadReadCount),
      FStatusWithheldLeft(FOptions.WithholdStatus) {
    Reset();
}

void TM16CDevice::Reset() {
    FBaud = ResetBaud;
    FSynchronised = false;
    FSilent = FOptions.SilentFromStart;
    FZeroBytes = 0;
    FSrd = SrdReady;
    FPendingErrors = 0;
    FSrd1 = 0;
    FCommand.clear();
    FBusyUntil.reset();
    FWaiting.reset();
    FStartedBlank = Blank();
}

void TM16CDevice::Receive(std::uint8_t Byte, std::uint32_t LineBaud, TSimTime Now,
                          std::vector<TLineByte>& Out) {
    Advance(Now, Out);
    if (FHungUp)
        return;
    ++FCounters.BytesReceived;
    if (LineBaud != FBaud) {
        // Start and stop bits land in the wrong places: the UART delivers rubbish.
        Byte = GarbageByte;
        ++FCounters.BytesGarbled;
    }
    if (FBusyUntil) {
        // A loader that answers status while busy reads the line as it works; otherwise it
        // polls the UART only between jobs, its receive buffer holds one byte and later ones
        // overrun it.
        if (FOptions.BusyStatus == TBusyStatus::Answer && Byte == 0x70 && !FWaiting) {
            Record(Now, Byte, 0, false);
            AnswerStatus(Out, true);
        } else if (FWaiting || (FOptions.BusyInput == TBusyInput::Drop && Byte != 0x70))
            ++FCounters.BytesLost;
        else
            FWaiting = Byte;
    } else {
        Take(Byte, Now, Out);
    }
    if (FOptions.HangUpAfterBytes != 0 && FCounters.BytesReceived >= FOptions.HangUpAfterBytes)
        FHungUp = true;
}

void TM16CDevice::Advance(TSimTime Now, std::vector<TLineByte>& Out) {
    while (FBusyUntil && *FBusyUntil <= Now) {
        TSimTime End = *FBusyUntil;
        FBusyUntil.reset();
        FSrd |= FPendingErrors;
        FPendingErrors = 0;
        if (FWaiting) {
            std::uint8_t Byte = *FWaiting;
            FWaiting.reset();
            Take(Byte, End, Out);
        }
    }
}

void TM16CDevice::Send(std::uint8_t Byte, std::vector<TLineByte>& Out) {
    if (FHungUp || FSilent)
        return;
    Out.push_back({Byte, FBaud});
    ++FCounters.BytesSent;
}

void TM16CDevice::Record(TSimTime Now, std::uint8_t Code, std::uint32_t Address, bool Refused) {
    FCounters.Commands.push_back({Now, Code, Address, Refused});
}

void TM16CDevice::Take(std::uint8_t Byte, TSimTime Now, std::vector<TLineByte>& Out) {
    if (FSilent)
        return;
    if (!FSynchronised) {
        // Before synchronisation only the auto-baud zeros and B0 mean anything.
        Record(Now, Byte, 0, false);
        bool NeedZeros =
            FOptions.NeedZeroBytes || FOptions.SilentAfterZeroBytes || FOptions.FreshReset;
        if (Byte == 0x00) {
            if (++FZeroBytes == ZeroBytesForAutoBaud) {
                if (FOptions.SilentAfterZeroBytes) {
                    FSilent = true;
                    return;
                }
                // A freshly reset loader has measured the speed now and waits for B0.
                if (FOptions.FreshReset)
                    return;
                FSynchronised = true;
                Send(0xB0, Out);
            }
        } else if (Byte == 0xB0 &&
                   (!NeedZeros || (FOptions.FreshReset && FZeroBytes >= ZeroBytesForAutoBaud))) {
            FSynchronised = true;
            Send(0xB0, Out);
        }
        return;
    }
    FCommand.push_back(Byte);
    if (FCommand.size() < CommandLength(FCommand[0]))
        return;
    Execute(Now, Out);
    FCommand.clear();
}

std::size_t TM16CDevice::BytesBeforeAction() const {
    std::size_t Count = 1;
    if (FSynchronised && !FSilent && !FBusyUntil && !FCommand.empty())
        Count = CommandLength(FCommand[0]) - FCommand.size();
    if (FOptions.HangUpAfterBytes != 0 && !FHungUp &&
        FOptions.HangUpAfterBytes > FCounters.BytesReceived)
        Count = static_cast<std::size_t>(
            std::min<std::uint64_t>(Count, FOptions.HangUpAfterBytes - FCounters.BytesReceived));
    return Count;
}

std::size_t TM16CDevice::CommandLength(std::uint8_t Code) const {
    switch (Code) {
    case 0xF5:
        return 5 + IDLength; // F5, address low/middle/high, length, seven ID bytes
    case 0xA7:
        return 2; // A7 D0
    case 0x20:
        return 4; // 20 middle high D0
    case 0xFF:
        return 3; // FF middle high
    case 0x41:
        return 3 + PageSize; // 41 middle high, 256 data bytes
    default:
        return 1;
    }
}

// The boot program looks at the flash when it starts: a part that was blank then needs no ID
// code until the next reset, even once programming has begun.
bool TM16CDevice::Locked() const {
    return !IDVerified() && !FStartedBlank;
}

void TM16CDevice::Execute(TSimTime Now, std::vector<TLineByte>& Out) {
    const std::vector<std::uint8_t>& C = FCommand;
    std::uint8_t Code = C[0];
    switch (Code) {
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB4: {
        Record(Now, Code, 0, false);
        if (Code == 0xB4 && !FOptions.Knows115200)
            break; // not a command of this loader
        if (FWrongEchoesLeft > 0) {
            --FWrongEchoesLeft;
            Send(static_cast<std::uint8_t>(~Code), Out);
            break;
        }
        Send(Code, Out); // still at the old speed
        FBaud = BaudRates[Code - 0xB0];
        FCounters.DeviceSpeeds.push_back(FBaud);
        break;
    }
    case 0xFB: {
        Record(Now, Code, 0, false);
        std::size_t Count = FOptions.ShortVersion ? VersionLength - 1 : VersionLength;
        for (std::size_t i = 0; i < Count; ++i)
            Send(i < FOptions.Version.size() ? static_cast<std::uint8_t>(FOptions.Version[i]) : 0,
                 Out);
        break;
    }
    case 0xF5: {
        Record(Now, Code, 0, false);
        std::uint32_t Address = C[1] | (static_cast<std::uint32_t>(C[2]) << 8) |
                                (static_cast<std::uint32_t>(C[3]) << 16);
        bool Match = Address == IDCheckAddress && C[4] == IDLength && !FOptions.RefuseAllIDs;
        TSoftwareIDBytes Stored = StoredID();
        for (std::size_t i = 0; Match && i < Stored.size(); ++i)
            Match = C[5 + i] == Stored[i];
        FSrd1 = static_cast<std::uint8_t>((FSrd1 & ~Srd1IDVerified) |
                                          (Match ? Srd1IDVerified : Srd1IDMismatch));
        break;
    }
    case 0x70:
        Record(Now, Code, 0, false);
        AnswerStatus(Out, false);
        break;
    case 0x50:
        Record(Now, Code, 0, false);
        FSrd = static_cast<std::uint8_t>(FSrd & ~(SrdEraseError | SrdProgramError));
        break;
    case 0xA7: {
        if (C[1] != 0xD0) {
            Record(Now, Code, 0, false); // unconfirmed: nothing happens
            break;
        }
        bool Refused = Locked();
        Record(Now, Code, 0, Refused);
        if (Refused)
            break;
        std::chrono::microseconds Time{0};
        for (int i = 0; i + 1 < static_cast<int>(Blocks().size()); ++i) {
            Time += EraseTime(i);
            if (!FOptions.EraseError)
                EraseBlock(i);
        }
        StartBusy(Now, Time, FOptions.EraseError ? SrdEraseError : 0);
        break;
    }
    case 0x20: {
        std::uint32_t Address = PageAddress(C[1], C[2]);
        if (C[3] != 0xD0) {
            Record(Now, Code, Address, false);
            break;
        }
        bool Refused = Locked();
        Record(Now, Code, Address, Refused);
        if (Refused)
            break;
        int Index = BlockIndex(Address);
        if (Index < 0) {
            FSrd |= SrdEraseError;
            break;
        }
        if (!FOptions.EraseError)
            EraseBlock(Index);
        StartBusy(Now, EraseTime(Index), FOptions.EraseError ? SrdEraseError : 0);
        break;
    }
    case 0xFF: {
        std::uint32_t Page = PageAddress(C[1], C[2]);
        bool Refused = Locked();
        Record(Now, Code, Page, Refused);
        if (!Refused)
            ReadPage(Page, Out);
        break;
    }
    case 0x41: {
        std::uint32_t Page = PageAddress(C[1], C[2]);
        bool Refused = Locked();
        Record(Now, Code, Page, Refused);
        if (!Refused)
            ProgramPage(Page, Now);
        break;
    }
    default:
        // 00, 75 and 7A (lock bits: no block here is locked) are taken; anything else is
        // not a command and is ignored.
        Record(Now, Code, 0, false);
        break;
    }
}

void TM16CDevice::AnswerStatus(std::vector<TLineByte>& Out, bool Busy) {
    if (FStatusAnswered >= FOptions.WithholdStatusAfter && FStatusWithheldLeft > 0) {
        --FStatusWithheldLeft;
        return;
    }
    ++FStatusAnswered;
    // While the work runs its own error bits are not known yet.
    Send(Busy ? static_cast<std::uint8_t>(FSrd & ~SrdReady) : FSrd, Out);
    Send(FSrd1, Out);
}

void TM16CDevice::StartBusy(TSimTime Now, std::chrono::microseconds Time, std::uint8_t ErrorBits) {
    auto Scaled = std::chrono::duration_cast<std::chrono::microseconds>(Time * FOptions.BusyScale);
    if (Scaled.count() > 0) {
        FBusyUntil = Now + Scaled;
        FPendingErrors = ErrorBits;
    } else {
        FSrd |= ErrorBits;
    }
}

std::chrono::microseconds TM16CDevice::EraseTime(int Index) const {
    std::span<const std::uint32_t> Table = Blocks();
    std::uint32_t Size = Table[Index + 1] - Table[Index];
    return FOptions.EraseTimePer64K * Size / 0x10000;
}

void TM16CDevice::EraseBlock(int Index) {
    std::span<const std::uint32_t> Table = Blocks();
    std::uint32_t Start = Table[Index];
    std::fill(FFlash.begin() + (Start - FlashStart),
              FFlash.begin() + (Table[Index + 1] - FlashStart), 0xFF);
    FBlank.reset();
    FCounters.ErasedBlocks.push_back(Start);
}

void TM16CDevice::ReadPage(std::uint32_t Page, std::vector<TLineByte>& Out) {
    ++FCounters.PageReads[Page];
    bool Bad = FOptions.BadReadPage && *FOptions.BadReadPage == Page && FBadReadsLeft > 0;
    if (Bad)
        --FBadReadsLeft;
    for (std::uint32_t i = 0; i < PageSize; ++i) {
        std::uint32_t Address = Page + i;
        std::uint8_t Byte =
            Address >= FlashStart && Address <= FlashEnd ? FFlash[Address - FlashStart] : 0xFF;
        if (Bad && static_cast<int>(i) == FOptions.BadReadOffset)
            Byte = static_cast<std::uint8_t>(~Byte);
        Send(Byte, Out);
    }
}

void TM16CDevice::ProgramPage(std::uint32_t Page, TSimTime Now) {
    if (Page < FlashStart || Page > FlashEnd ||
        (FOptions.ProgramErrorPage && *FOptions.ProgramErrorPage == Page)) {
        StartBusy(Now, FOptions.PageProgramTime, SrdProgramError);
        return;
    }
    ++FCounters.PagePrograms[Page];
    const bool Half =
        FOptions.HalfProgramPage && *FOptions.HalfProgramPage == Page && !FHalfProgramDone;
    if (Half)
        FHalfProgramDone = true;
    bool Failed = Half;
    for (std::uint32_t i = 0; i < PageSize; ++i) {
        std::uint8_t Data = FCommand[3 + i];
        if (Half)
            Data |= 0xF0;
        std::uint8_t& Cell = FFlash[Page - FlashStart + i];
        // Programming can only turn ones into zeros.
        Cell = static_cast<std::uint8_t>(Cell & Data);
        if (Cell != Data)
            Failed = true;
    }
    FBlank.reset();
    StartBusy(Now, FOptions.PageProgramTime, Failed ? SrdProgramError : 0);
}

bool TM16CDevice::Blank() const {
    if (!FBlank)
        FBlank =
            std::all_of(FFlash.begin(), FFlash.end(), [](std::uint8_t B) { return B == 0xFF; });
    return *FBlank;
}

void TM16CDevice::SetFlash(const std::vector<std::uint8_t>& Bytes) {
    if (Bytes.size() != FlashSize)
        throw Exception("Flash contents must be " + std::to_string(FlashSize) + " bytes, not " +
                        std::to_string(Bytes.size()));
    FFlash = Bytes;
    FBlank.reset();
    FStartedBlank = Blank();
}

void TM16CDevice::WriteFlash(std::uint32_t Address, const std::vector<std::uint8_t>& Bytes) {
    if (Address < FlashStart || Address > FlashEnd || Bytes.size() > FlashEnd + 1 - Address)
        throw Exception("Flash write outside 0xA0000..0xFFFFF");
    std::copy(Bytes.begin(), Bytes.end(), FFlash.begin() + (Address - FlashStart));
    FBlank.reset();
    FStartedBlank = Blank();
}

void TM16CDevice::LoadImage(const TBinaryImage& Image) {
    for (std::uint32_t Address = FlashStart; Address <= FlashEnd; ++Address)
        if (Image.Contains(Address))
            FFlash[Address - FlashStart] = Image.ByteAt(Address);
    FBlank.reset();
    FStartedBlank = Blank();
}

void TM16CDevice::SetStoredID(const TSoftwareIDBytes& ID) {
    for (std::size_t i = 0; i < ID.size(); ++i)
        FFlash[IDAddresses[i] - FlashStart] = ID[i];
    FBlank.reset();
    FStartedBlank = Blank();
}

TSoftwareIDBytes TM16CDevice::StoredID() const {
    TSoftwareIDBytes ID{};
    for (std::size_t i = 0; i < ID.size(); ++i)
        ID[i] = FFlash[IDAddresses[i] - FlashStart];
    return ID;
}

std::span<const std::uint32_t> TM16CDevice::BlockTableOf(TFlashLayout Layout) {
    if (Layout == TFlashLayout::SplitTop)
        return SplitTopBlockTable;
    return BlockTable;
}

int TM16CDevice::BlockIndex(std::uint32_t Address) const {
    std::span<const std::uint32_t> Table = Blocks();
    for (int i = 0; i + 1 < static_cast<int>(Table.size()); ++i)
        if (Address >= Table[i] && Address < Table[i + 1])
            return i;
    return -1;
}
