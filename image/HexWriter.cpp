/*
 * Writes a TBinaryImage out as Intel HEX text: each run of written cells becomes data records, an
 * extended linear address record (type 04) comes before any record whose upper 16 address bits
 * differ from the last emitted, and an end record closes the text. Unwritten cells are left out.
 */
#include "image/HexWriter.h"

namespace {

constexpr std::uint32_t BytesPerRecord = 32;

void AppendRecord(std::string& Text, std::uint8_t Type, std::uint16_t Offset,
                  const std::uint8_t* Data, std::size_t Length) {
    static const char Digits[] = "0123456789ABCDEF";
    auto Put = [&Text](std::uint8_t Byte) {
        Text += Digits[Byte >> 4];
        Text += Digits[Byte & 0x0F];
    };
    std::uint8_t Sum = 0;
    auto PutSummed = [&](std::uint8_t Byte) {
        Put(Byte);
        Sum = static_cast<std::uint8_t>(Sum + Byte);
    };
    Text += ':';
    PutSummed(static_cast<std::uint8_t>(Length));
    PutSummed(static_cast<std::uint8_t>(Offset >> 8));
    PutSummed(static_cast<std::uint8_t>(Offset & 0xFF));
    PutSummed(Type);
    for (std::size_t i = 0; i < Length; ++i)
        PutSummed(Data[i]);
    // The checksum is the two's complement of the byte sum; a Sum of 0 gives 0x100, stored as 0,
    // and the end record comes out as ":00000001FF".
    Put(static_cast<std::uint8_t>(0x100 - Sum));
    Text += '\n';
}

} // namespace

std::string IntelHexText(const TBinaryImage& Image) {
    std::string Text;
    const std::int32_t* Cells = Image.Cells();
    const std::uint64_t Start = Image.StartAddress();
    const std::uint64_t End = Start + Image.Size(); // one past the last address
    // -1 matches no real segment, so the first data record always gets an address record.
    std::int64_t Segment = -1;
    std::uint8_t Data[BytesPerRecord];
    std::uint64_t Address = Start;
    while (Address < End) {
        if (Cells[Address - Start] == TBinaryImage::UnwrittenCell) {
            ++Address;
            continue;
        }
        // A record runs over written cells up to the next 32-byte boundary.
        const std::uint64_t Boundary = (Address / BytesPerRecord + 1) * BytesPerRecord;
        std::size_t Length = 0;
        const std::uint64_t First = Address;
        while (Address < End && Address < Boundary &&
               Cells[Address - Start] != TBinaryImage::UnwrittenCell) {
            Data[Length++] = static_cast<std::uint8_t>(Cells[Address - Start]);
            ++Address;
        }
        const std::int64_t RecordSegment = static_cast<std::int64_t>(First >> 16);
        if (RecordSegment != Segment) {
            const std::uint8_t Upper[2] = {static_cast<std::uint8_t>(RecordSegment >> 8),
                                           static_cast<std::uint8_t>(RecordSegment & 0xFF)};
            AppendRecord(Text, 0x04, 0, Upper, 2);
            Segment = RecordSegment;
        }
        AppendRecord(Text, 0x00, static_cast<std::uint16_t>(First & 0xFFFF), Data, Length);
    }
    AppendRecord(Text, 0x01, 0, nullptr, 0);
    return Text;
}
