#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TBinaryImage;

// The boot loader of an M16C panel in its asynchronous serial mode, as seen from the wire:
// bytes in, bytes out, flash, status registers and busy times. It does no I/O and reads no
// clock: every call is told the time, so it can be driven byte by byte in tests and by the
// pseudo-terminal panel (SimulatedPanel.h) in real time.

using TSimClock = std::chrono::steady_clock;
using TSimTime = TSimClock::time_point;

// How the boot loader meets a read-status command (70) that comes while an erase or a page
// program runs.
enum class TBusyStatus {
    Hold,   // the byte waits in the UART and is answered when the work ends
    Answer, // answered at once, with the ready bit (SRD bit 7) clear
};

// What becomes of any other byte that comes while an erase or a page program runs.
enum class TBusyInput {
    Keep, // the UART holds one byte, taken when the work ends; later ones overrun it
    Drop, // lost, as on a chip that cannot take it: a host that does not wait fails loudly
};

// Block layout of the flash. The older parts of the family have one 16 KB block at the top;
// the 384 KB parts of the newer groups split it into 8 + 4 + 4 KB.
enum class TFlashLayout {
    Classic,  // 0xFC000..0xFFFFF is one block
    SplitTop, // 0xFC000..0xFDFFF, 0xFE000..0xFEFFF, 0xFF000..0xFFFFF
};

// What the panel is and which faults it shows. Defaults: a healthy panel.
struct TDeviceOptions {
    // What the panel is. Version reply text: sent as 8 bytes, cut at 8 characters, padded
    // with 00.
    std::string Version = "VER.1.00";
    TBusyStatus BusyStatus = TBusyStatus::Hold;
    TBusyInput BusyInput = TBusyInput::Keep;
    // The loader knows the command for 115200 bit/s (B4). Versions without it ignore the byte
    // and stay at the speed they run at.
    bool Knows115200 = true;
    TFlashLayout Layout = TFlashLayout::Classic;

    // Busy times; each is multiplied by BusyScale (0 = work is done at once).
    std::chrono::microseconds PageProgramTime{3000};
    std::chrono::microseconds EraseTimePer64K{300000};
    double BusyScale = 1.0;

    // Faults and quirks: everything below (WithoutFaults clears it).
    bool SilentFromStart = false;      // never answers anything
    bool NeedZeroBytes = false;        // ignores B0 until sixteen 00 bytes came, then sends B0
    bool FreshReset = false;           // ignores B0 until sixteen 00 bytes came; sends nothing
    bool SilentAfterZeroBytes = false; // ignores B0; after sixteen 00 bytes answers nothing more
    int WrongBaudEchoes = 0;           // the next N baud commands get a wrong echo (no switch)
    bool ShortVersion = false;         // version reply of 7 bytes
    bool RefuseAllIDs = false;         // every ID check ends in mismatch
    bool EraseError = false;           // every erase sets the erase-error bit (block untouched)
    std::optional<std::uint32_t> ProgramErrorPage; // programming this page sets the error bit
    // The first program of this page is cut short: only the low four bits of each byte are
    // programmed (the high ones stay 1) and the error bit is set; later programs work.
    std::optional<std::uint32_t> HalfProgramPage;
    std::optional<std::uint32_t> BadReadPage; // reads of this page return one wrong byte...
    int BadReadCount = 0;                     // ...for this many reads (then correct again)
    int BadReadOffset = 0;                    // offset in the page of the wrong byte (inverted)
    int WithholdStatusAfter = 0;        // status replies given normally before withholding starts
    int WithholdStatus = 0;             // then this many status requests get no reply
    std::uint64_t HangUpAfterBytes = 0; // line hung up after this many received bytes (0 = never)
};

// The same panel without its faults and quirks: what it is (version, busy times, busy status,
// layout) is kept.
TDeviceOptions WithoutFaults(const TDeviceOptions& Options);

// One byte the device puts on the line, with the speed it is sent at. The echo of a baud
// command goes out at the old speed; everything after it at the new one.
struct TLineByte {
    std::uint8_t Value;
    std::uint32_t Baud;
};

// One complete command as the device took it.
struct TCommandRecord {
    TSimTime Time;         // arrival of its last byte
    std::uint8_t Code;     // first byte: 0x00, 0xB0..0xB4, 0xFB, 0xF5, 0x70, 0x50, 0x75, 0x7A, ...
    std::uint32_t Address; // page or block address (low byte 00); 0 for commands without one
    bool Refused;          // taken but refused: flash not blank and no ID check passed
};

// Counters for tests and logs: what the host did to the panel.
struct TSimCounters {
    std::uint64_t BytesReceived = 0; // every byte that reached the device, garbled ones too
    std::uint64_t BytesGarbled = 0;  // of those, sent by the host at a speed other than ours
    std::uint64_t BytesLost = 0;     // arrived while busy with one already waiting
    std::uint64_t BytesSent = 0;
    std::vector<TCommandRecord> Commands;
    std::vector<std::uint32_t> ErasedBlocks;   // first address of each block erased, in order
    std::map<std::uint32_t, int> PageReads;    // page address -> page reads answered
    std::map<std::uint32_t, int> PagePrograms; // page address -> page programs carried out
    std::vector<std::uint32_t> DeviceSpeeds;   // speeds the device switched to, in order
    std::vector<std::uint32_t> LineSpeeds;     // speeds the host set on the line (panel only)
};

using TSoftwareIDBytes = std::array<std::uint8_t, 7>;

// "A3-5C-19-2E-00-07-00" -> bytes; raises Exception for any other form.
TSoftwareIDBytes ParseSoftwareIDBytes(const std::string& Text);

class TM16CDevice {
public:
    static constexpr std::uint32_t FlashStart = 0xA0000;
    static constexpr std::uint32_t FlashEnd = 0xFFFFF;
    static constexpr std::uint32_t FlashSize = FlashEnd - FlashStart + 1;
    static constexpr std::uint32_t PageSize = 256;
    // Block boundaries of the classic layout; block i runs from entry i to entry i+1 minus 1.
    static constexpr std::array<std::uint32_t, 10> BlockTable{
        0xA0000, 0xB0000, 0xC0000, 0xD0000, 0xE0000, 0xF0000, 0xF8000, 0xFA000, 0xFC000, 0x100000};
    // The same with the top 16 KB split into 8 + 4 + 4 KB.
    static constexpr std::array<std::uint32_t, 12> SplitTopBlockTable{
        0xA0000, 0xB0000, 0xC0000, 0xD0000, 0xE0000, 0xF0000,
        0xF8000, 0xFA000, 0xFC000, 0xFE000, 0xFF000, 0x100000};
    static std::span<const std::uint32_t> BlockTableOf(TFlashLayout Layout);
    // ID1..ID7: where the ID code the ID check compares with is stored.
    static constexpr std::array<std::uint32_t, 7> IDAddresses{0xFFFDF, 0xFFFE3, 0xFFFEB, 0xFFFEF,
                                                              0xFFFF3, 0xFFFF7, 0xFFFFB};
    // The byte a UART makes of a byte sent at another speed.
    static constexpr std::uint8_t GarbageByte = 0x80;
    // Speed after reset and the speeds of B0..B4.
    static constexpr std::uint32_t ResetBaud = 9600;
    static constexpr std::array<std::uint32_t, 5> BaudRates{9600, 19200, 38400, 57600, 115200};

    // SRD bits and SRD1 ID-check results.
    static constexpr std::uint8_t SrdReady = 0x80;
    static constexpr std::uint8_t SrdEraseError = 0x20;
    static constexpr std::uint8_t SrdProgramError = 0x10;
    static constexpr std::uint8_t Srd1IDMismatch = 0x04;
    static constexpr std::uint8_t Srd1IDVerified = 0x0C;

    explicit TM16CDevice(TDeviceOptions Options = {});

    const TDeviceOptions& Options() const { return FOptions; }

    // Power cycle: 9600 bit/s, not synchronised, SRD 80h, SRD1 00h, not busy; flash, counters
    // and the consumed fault counts are kept; a hung-up line stays hung up.
    void Reset();

    // One byte arrives at Now, sent by the host at LineBaud; replies are appended to Out.
    // Calls Advance(Now) first. Times must not go backwards.
    void Receive(std::uint8_t Byte, std::uint32_t LineBaud, TSimTime Now,
                 std::vector<TLineByte>& Out);
    // Lets time pass: ends busy work due by Now and answers a status request that waited.
    void Advance(TSimTime Now, std::vector<TLineByte>& Out);

    // End of the running erase or program, if any (call Advance then).
    std::optional<TSimTime> BusyUntil() const { return FBusyUntil; }
    bool Busy() const { return FBusyUntil.has_value(); }

    // How many more bytes must arrive before one of them can make the device do anything
    // (reply, change state, hang up): 1 unless a command is half received. Lets a driver
    // that holds a burst of bytes wake only when it matters.
    std::size_t BytesBeforeAction() const;

    std::uint32_t Baud() const { return FBaud; }
    bool Synchronised() const { return FSynchronised; }
    bool HungUp() const { return FHungUp; }
    std::uint8_t SRD() const { return FSrd; }
    std::uint8_t SRD1() const { return FSrd1; }
    bool IDVerified() const { return (FSrd1 & Srd1IDVerified) == Srd1IDVerified; }

    // Flash contents 0xA0000..0xFFFFF (FlashSize bytes).
    const std::vector<std::uint8_t>& Flash() const { return FFlash; }
    bool Blank() const;
    // Page read, page program and the erases are refused until an ID check passes, unless
    // the flash was blank at the last reset. The setters below change the flash from outside
    // (as another tool would with the panel off) and count as a reset for this.
    bool NeedsIDCheck() const { return !FStartedBlank; }
    void SetFlash(const std::vector<std::uint8_t>& Bytes); // exactly FlashSize bytes
    void WriteFlash(std::uint32_t Address, const std::vector<std::uint8_t>& Bytes);
    // Takes every address of Image inside the flash (unwritten cells as FF).
    void LoadImage(const TBinaryImage& Image);
    void SetStoredID(const TSoftwareIDBytes& ID);
    TSoftwareIDBytes StoredID() const;

    const TSimCounters& Counters() const { return FCounters; }

    // This device's block boundaries (BlockTableOf its layout).
    std::span<const std::uint32_t> Blocks() const { return BlockTableOf(FOptions.Layout); }
    // Block holding Address: its index in Blocks(), or -1 outside the flash.
    int BlockIndex(std::uint32_t Address) const;

private:
    void Take(std::uint8_t Byte, TSimTime Now, std::vector<TLineByte>& Out);
    void Execute(TSimTime Now, std::vector<TLineByte>& Out);
    void Send(std::uint8_t Byte, std::vector<TLineByte>& Out);
    void Record(TSimTime Now, std::uint8_t Code, std::uint32_t Address, bool Refused);
    bool Locked() const;
    void StartBusy(TSimTime Now, std::chrono::microseconds Time, std::uint8_t ErrorBits);
    void EraseBlock(int Index);
    std::chrono::microseconds EraseTime(int Index) const;
    void ReadPage(std::uint32_t Page, std::vector<TLineByte>& Out);
    void ProgramPage(std::uint32_t Page, TSimTime Now);
    void AnswerStatus(std::vector<TLineByte>& Out, bool Busy);
    std::size_t CommandLength(std::uint8_t Code) const;

    TDeviceOptions FOptions;
    std::vector<std::uint8_t> FFlash;
    TSimCounters FCounters;

    std::uint32_t FBaud = ResetBaud;
    bool FSynchronised = false;
    bool FSilent = false;
    bool FHungUp = false;
    int FZeroBytes = 0;
    std::uint8_t FSrd = SrdReady;
    std::uint8_t FPendingErrors = 0; // error bits of the running work, shown when it ends
    std::uint8_t FSrd1 = 0;
    std::vector<std::uint8_t> FCommand; // bytes of the command being received
    std::optional<TSimTime> FBusyUntil;
    std::optional<std::uint8_t> FWaiting; // the one byte the UART holds while busy
    bool FStartedBlank = true;            // flash was blank at reset: no ID check needed
    mutable std::optional<bool> FBlank;   // cached Blank(); reset by every flash change

    // Fault counts still to show.
    int FWrongEchoesLeft;
    int FBadReadsLeft;
    bool FHalfProgramDone = false;
    int FStatusAnswered = 0;
    int FStatusWithheldLeft;
};
