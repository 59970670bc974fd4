// Fuzzes the Intel HEX line parser against a plain re-reading of the record rules: any
// difference in the result, the trimmed line or the data bytes aborts, and so does any write
// outside the 260-byte record buffer (the buffer is a heap block of exactly that size).
#include "image/BinaryImage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::size_t MaxLineLength = 1 + 2 * RecordBufferSize;

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string Trim(const std::string& Line) {
    std::size_t First = 0;
    std::size_t Last = Line.size();
    while (First < Last && static_cast<unsigned char>(Line[First]) <= 0x20)
        ++First;
    while (Last > First && static_cast<unsigned char>(Line[Last - 1]) <= 0x20)
        --Last;
    return Line.substr(First, Last - First);
}

struct TExpected {
    int Type = -1;
    std::uint8_t Bytes[RecordBufferSize]{};
    std::size_t Count = 0;
};

// The record rules, read straight: colon, at least 11 characters, odd length, hex pairs, zero
// sum; a length byte that claims more data than the line holds is refused, and so is a line
// too long for the record buffer.
TExpected Reference(const std::string& Trimmed) {
    TExpected Result;
    const std::size_t Size = Trimmed.size();
    if (Size < 11 || Size % 2 == 0 || Trimmed[0] != ':' || Size > MaxLineLength)
        return Result;
    Result.Count = (Size - 1) / 2;
    unsigned Sum = 0;
    for (std::size_t i = 0; i < Result.Count; ++i) {
        const int High = HexValue(Trimmed[1 + 2 * i]);
        const int Low = HexValue(Trimmed[2 + 2 * i]);
        if (High < 0 || Low < 0)
            return Result;
        Result.Bytes[i] = static_cast<std::uint8_t>(High * 16 + Low);
        Sum += Result.Bytes[i];
    }
    if (Sum % 256 != 0) {
        Result.Type = -2;
        return Result;
    }
    if (Result.Bytes[0] + 5u > Result.Count)
        return Result;
    Result.Type = Result.Bytes[3];
    return Result;
}

[[noreturn]] void Fail(const char* What) {
    std::fprintf(stderr, "ParseHexLine disagrees: %s\n", What);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Original(reinterpret_cast<const char*>(Data), Size);
    std::string Line = Original;
    auto Buffer = std::make_unique<std::uint8_t[]>(RecordBufferSize);
    std::memset(Buffer.get(), 0xA5, RecordBufferSize);
    std::uint16_t Offset = 0;
    std::uint8_t Length = 0;

    const int Type = ParseHexLine(Line, Buffer.get(), Offset, Length);

    const std::string Trimmed = Trim(Original);
    const TExpected Expected = Reference(Trimmed);
    if (Type < -2 || Type > 255)
        Fail("result out of range");
    if (Line != Trimmed && Line != Original)
        Fail("line neither trimmed nor left alone");
    if (Type != Expected.Type)
        Fail("record type");
    if (Type >= 0) {
        if (Length != Expected.Bytes[0])
            Fail("length");
        if (Offset != (Expected.Bytes[1] << 8 | Expected.Bytes[2]))
            Fail("offset");
        if (std::memcmp(Buffer.get(), Expected.Bytes + 4, Length) != 0)
            Fail("data bytes");
    }
    return 0;
}
