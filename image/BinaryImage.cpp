/*
 * Reads Intel HEX text into a TBinaryImage and gives checked access to its cells. ReadProgramFile
 * loads a file whole under a size limit, and LoadFromFile splits the text into lines and hands
 * each to a TLineParser such as ParseHexLine, which validates one record and leaves its data at
 * the front of a shared buffer. LoadFromFile then stores data records at the current base address,
 * each cell at most once. Cell, ByteAt and the word and long accessors go through Index, which
 * throws for addresses outside the image, while CopyFrom and ClearRange skip such addresses
 * instead.
 */
#include "image/BinaryImage.h"

#include "core/OpenFlags.h"

#include "core/Exception.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Longest line that fits the record buffer: colon plus 260 byte pairs.
constexpr std::size_t MaxRecordLineLength = 1 + 2 * RecordBufferSize;

// Every byte value maps to -1 except the 22 hex digit characters, so any line character used as an
// index finds an entry and any other character is caught as a non-digit.
constexpr std::array<std::int8_t, 256> MakeHexTable() {
    std::array<std::int8_t, 256> Table{};
    for (auto& Value : Table)
        Value = -1;
    for (int c = '0'; c <= '9'; ++c)
        Table[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        Table[c] = static_cast<std::int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        Table[c] = static_cast<std::int8_t>(c - 'a' + 10);
    return Table;
}

constexpr std::array<std::int8_t, 256> HexDigit = MakeHexTable();

std::string HexAddress(std::uint32_t Address) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%X", Address);
    return Text;
}

} // namespace

TFileRead ReadProgramFile(const std::string& FileName, std::string& Bytes, std::uint64_t MaxBytes) {
    Bytes.clear();
    int Fd;
    // Retried only while interrupted by a signal; any other failure to open is reported as
    // CannotOpen.
    do
        Fd = ::open(FileName.c_str(), O_RDONLY | OpenBinary | OpenNoInherit | OpenNoWait);
    while (Fd < 0 && errno == EINTR);
    if (Fd < 0)
        return TFileRead::CannotOpen;
    const auto Done = [Fd](TFileRead Result) {
        ::close(Fd);
        return Result;
    };
    // Looked at through the descriptor that is read: what was checked is what is read.
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0)
        return Done(TFileRead::CannotOpen);
    if (!S_ISREG(Info.st_mode))
        return Done(TFileRead::NotRegular);
    // The size from fstat only rejects early and sizes the reservation; the read loop below
    // enforces the limit again on what is actually read.
    if (Info.st_size < 0 || static_cast<std::uint64_t>(Info.st_size) > MaxBytes)
        return Done(TFileRead::TooLarge);
    Bytes.reserve(static_cast<std::size_t>(Info.st_size));
    std::vector<char> Chunk(65536);
    for (;;) {
        // One byte past the limit tells a file that grew past it while it was read.
        const std::uint64_t Room = MaxBytes + 1 - Bytes.size();
        // Room never drops to zero, because the loop leaves as soon as Bytes exceeds MaxBytes;
        // with MaxBytes 10 and a file grown to 11 bytes, reading stops at 11 and TooLarge is
        // returned.
        const ssize_t Got =
            ::read(Fd, Chunk.data(),
                   static_cast<std::size_t>(std::min<std::uint64_t>(Room, Chunk.size())));
        if (Got < 0) {
            if (errno == EINTR)
                continue;
            // A failed read discards the partial text, so Bytes holds content only on Read.
            Bytes.clear();
            return Done(TFileRead::CannotOpen);
        }
        if (Got == 0)
            return Done(TFileRead::Read);
        Bytes.append(Chunk.data(), static_cast<std::size_t>(Got));
        if (Bytes.size() > MaxBytes) {
            Bytes.clear();
            return Done(TFileRead::TooLarge);
        }
    }
}

int ParseHexLine(std::string& Line, std::uint8_t* Buffer, std::uint16_t& Offset,
                 std::uint8_t& Length) {
    // Trim codes 0x00..0x20 at both ends.
    std::size_t First = 0;
    std::size_t Last = Line.size();
    while (First < Last && static_cast<unsigned char>(Line[First]) <= 0x20)
        ++First;
    while (Last > First && static_cast<unsigned char>(Line[Last - 1]) <= 0x20)
        --Last;
    if (First != 0 || Last != Line.size())
        Line.assign(Line, First, Last - First);

    const std::size_t Size = Line.size();
    // The shortest record is a colon and five byte pairs (length, two offset bytes, type,
    // checksum), 11 characters; an odd length means whole pairs after the colon, and the upper
    // bound keeps Count within RecordBufferSize.
    if (Size < 11 || Size % 2 == 0 || Line[0] != ':' || Size > MaxRecordLineLength)
        return -1;

    const std::size_t Count = (Size - 1) / 2;
    std::uint8_t Sum = 0;
    const unsigned char* Text = reinterpret_cast<const unsigned char*>(Line.data()) + 1;
    // Decodes every pair, checksum byte included, into Buffer; a valid record's bytes sum to zero
    // modulo 256, as in ":00000001FF", where 0x01 + 0xFF = 0x100.
    for (std::size_t i = 0; i < Count; ++i) {
        const int High = HexDigit[Text[2 * i]];
        const int Low = HexDigit[Text[2 * i + 1]];
        if (High < 0 || Low < 0)
            return -1;
        Buffer[i] = static_cast<std::uint8_t>(High << 4 | Low);
        Sum = static_cast<std::uint8_t>(Sum + Buffer[i]);
    }
    if (Sum != 0)
        return -2;

    Length = Buffer[0];
    // A length byte that claims more data than the line carries is not a valid record:
    // the bytes would come from the checksum and from earlier lines.
    if (static_cast<std::size_t>(Length) + 5 > Count)
        return -1;
    Offset = static_cast<std::uint16_t>(Buffer[1] << 8 | Buffer[2]);
    const int Type = Buffer[3];
    // The data bytes move four places toward the front; the copy runs forward and the destination
    // starts before the source, so each overlapping byte is read before it is overwritten.
    std::copy(Buffer + 4, Buffer + 4 + Length, Buffer);
    return Type;
}

// FHighestAddress starts at StartAddress, so an image that receives no data reports its first
// address; every cell begins unwritten.
TBinaryImage::TBinaryImage(std::uint32_t StartAddress, std::uint32_t Size)
    : FStartAddress(StartAddress), FHighestAddress(StartAddress), FSize(Size),
      FCells(new std::int32_t[Size]) {
    std::fill_n(FCells.get(), FSize, UnwrittenCell);
}

TBinaryImage::~TBinaryImage() = default;

std::uint32_t TBinaryImage::Index(std::uint32_t Address) const {
    // Contains subtracts without sign, so an address below the start becomes a huge difference and
    // is rejected just like one past the end.
    if (!Contains(Address))
        throw Exception("Address " + HexAddress(Address) + " is outside the image " +
                        HexAddress(FStartAddress) + ".." + HexAddress(EndAddress()));
    return Address - FStartAddress;
}

std::int32_t& TBinaryImage::Cell(std::uint32_t Address) {
    return FCells[Index(Address)];
}

std::int32_t TBinaryImage::Cell(std::uint32_t Address) const {
    return FCells[Index(Address)];
}

std::uint8_t TBinaryImage::ByteAt(std::uint32_t Address) const {
    // An unwritten cell holds -1, whose low byte is 0xFF, which is how unwritten cells read as
    // 0xFF.
    return static_cast<std::uint8_t>(FCells[Index(Address)] & 0xFF);
}

void TBinaryImage::ClearRange(std::uint32_t Address, std::uint32_t Count) {
    // Addresses Address .. Address + Count - 1 while below Address + Count taken modulo 2^32:
    // an end that wraps to a value not above Address clears nothing. Only the part inside the
    // image is touched, so a count of up to 4 GiB costs no more than the image itself.
    const std::uint32_t End = Address + Count;
    if (End <= Address)
        return;
    const std::uint64_t First = std::max<std::uint64_t>(Address, FStartAddress);
    // Computed in 64 bits so that an image reaching the top of the address space does not wrap its
    // end to a small number.
    const std::uint64_t Stop = std::min<std::uint64_t>(End, std::uint64_t{FStartAddress} + FSize);
    if (First < Stop)
        std::fill(FCells.get() + (First - FStartAddress), FCells.get() + (Stop - FStartAddress),
                  UnwrittenCell);
}

std::uint16_t TBinaryImage::ReadWord(std::uint32_t Address, std::uint8_t BigEndian) const {
    const std::uint16_t b0 = ByteAt(Address);
    const std::uint16_t b1 = ByteAt(Address + 1);
    // Example: cells 0x34 then 0x12 give 0x1234 little-endian and 0x3412 with BigEndian 1.
    return BigEndian == 1 ? static_cast<std::uint16_t>(b0 << 8 | b1)
                          : static_cast<std::uint16_t>(b1 << 8 | b0);
}

void TBinaryImage::WriteWord(std::uint32_t Address, std::uint16_t Value, std::uint8_t BigEndian) {
    // Check both cells before storing either, so a failing write changes nothing.
    std::int32_t& c0 = Cell(Address);
    std::int32_t& c1 = Cell(Address + 1);
    const std::int32_t High = Value >> 8 & 0xFF;
    const std::int32_t Low = Value & 0xFF;
    c0 = BigEndian == 1 ? High : Low;
    c1 = BigEndian == 1 ? Low : High;
}

std::uint32_t TBinaryImage::ReadLong(std::uint32_t Address, std::uint8_t BigEndian) const {
    std::uint32_t b[4];
    for (std::uint32_t i = 0; i < 4; ++i)
        b[i] = ByteAt(Address + i);
    return BigEndian == 1 ? b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]
                          : b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0];
}

void TBinaryImage::WriteLong(std::uint32_t Address, std::uint32_t Value, std::uint8_t BigEndian) {
    // All four cell references are taken first, so an address outside the image throws before any
    // cell changes.
    std::int32_t* c[4];
    for (std::uint32_t i = 0; i < 4; ++i)
        c[i] = &Cell(Address + i);
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t Shift = BigEndian == 1 ? 8 * (3 - i) : 8 * i;
        *c[i] = static_cast<std::int32_t>(Value >> Shift & 0xFF);
    }
}

bool TBinaryImage::CopyFrom(std::uint32_t Address, const TBinaryImage* Source,
                            std::uint32_t SourceAddress, std::uint32_t Count) {
    std::uint32_t d = Address;
    std::uint32_t s = SourceAddress;
    // A written destination stops the copy, but cells copied before it stay written; Source->Cell
    // throws for a source address outside that image, also after earlier cells were copied.
    // Unwritten source cells are copied as UnwrittenCell.
    for (std::uint32_t n = 0; n < Count; ++n, ++d, ++s) {
        if (!Contains(d))
            continue;
        std::int32_t& Target = FCells[d - FStartAddress];
        if (Target != UnwrittenCell)
            return false;
        Target = Source->Cell(s);
    }
    return true;
}

void TBinaryImage::LoadFromHexFile(const std::string& FileName) {
    LoadFromFile(FileName, ParseHexLine);
}

void TBinaryImage::LoadFromFile(const std::string& FileName, TLineParser LineParser) {
    std::string Text;
    switch (ReadProgramFile(FileName, Text)) {
    case TFileRead::Read:
        break;
    case TFileRead::TooLarge:
        throw Exception(FileName + " - Too large for an Intel HEX file of the flash (more than " +
                        std::to_string(MaxHexFileBytes >> 20) + " MiB)");
    case TFileRead::CannotOpen:
    case TFileRead::NotRegular:
        throw Exception("Cannot open file " + FileName);
    }
    // A NUL ends the text.
    const std::size_t Nul = Text.find('\0');
    if (Nul != std::string::npos)
        Text.resize(Nul);

    auto LineError = [&FileName](std::size_t LineNumber, const char* Ending) {
        return Exception(FileName + " - Line " + std::to_string(LineNumber) + Ending);
    };

    // One buffer serves every line; the parser never fills more than RecordBufferSize bytes
    // because its length check caps a line at that many pairs.
    std::uint8_t Buffer[RecordBufferSize];
    std::string Line;
    std::uint32_t SegmentBase = 0;
    std::size_t LineNumber = 0;
    std::size_t Pos = 0;
    const std::size_t End = Text.size();
    while (Pos < End) {
        // Lines end at CR LF, LF or CR; a final line end adds no empty line.
        std::size_t Stop = Text.find_first_of("\r\n", Pos);
        if (Stop == std::string::npos)
            Stop = End;
        Line.assign(Text, Pos, Stop - Pos);
        Pos = Stop;
        if (Pos < End) {
            if (Text[Pos] == '\r' && Pos + 1 < End && Text[Pos + 1] == '\n')
                Pos += 2;
            else
                Pos += 1;
        }
        ++LineNumber;

        std::uint16_t Offset = 0;
        std::uint8_t Length = 0;
        // Any result outside 0..255 other than -2 counts as an invalid record, which holds other
        // parsers to the same contract.
        const int Type = LineParser(Line, Buffer, Offset, Length);
        if (Type == -2)
            throw LineError(LineNumber, " has an invalid checksum");
        if (Type < 0 || Type > 255)
            throw LineError(LineNumber, " is not a valid record");
        switch (Type) {
        case 0:
            for (std::uint32_t k = 0; k < Length; ++k) {
                // The address is 32-bit arithmetic checked cell by cell, so earlier bytes of a
                // record stay stored when a later byte fails and throws.
                const std::uint32_t a = SegmentBase + Offset + k;
                if (!Contains(a))
                    throw LineError(LineNumber, " has an invalid address range");
                std::int32_t& Target = FCells[a - FStartAddress];
                // Each address may be written once per load, so a file repeating an address is
                // rejected even when the value is the same.
                if (Target != UnwrittenCell)
                    throw LineError(LineNumber, " has overwritten existing data");
                Target = Buffer[k];
                if (a > FHighestAddress)
                    FHighestAddress = a;
            }
            break;
        case 1:
            // The end record finishes the load; lines after it are never read.
            return;
        case 2:
            // Extended segment address: the 16-bit value times 16, so data 0x1000 gives a base of
            // 0x10000.
            SegmentBase = static_cast<std::uint32_t>(Buffer[0]) << 12 |
                          static_cast<std::uint32_t>(Buffer[1]) << 4;
            break;
        case 4:
            // Extended linear address: the value becomes the upper 16 bits, so data 0x000A gives a
            // base of 0xA0000.
            SegmentBase = static_cast<std::uint32_t>(Buffer[0]) << 24 |
                          static_cast<std::uint32_t>(Buffer[1]) << 16;
            break;
        default:
            // Other record types, such as start addresses, are accepted and ignored.
            break;
        }
    }
    // Reached for text with no end record, including an empty file or one whose NUL cut the end
    // record off.
    throw Exception(FileName + " - Failed to locate end record marker");
}
