/*
 * Turns unit data values into the bytes of a chosen format and back, decides whether an image may
 * take those bytes at an address, and writes them in while keeping the checksum word up to date.
 * The functions fit together in this order: ParseUnitDataFormat reads the format, EncodeUnitData
 * makes the bytes, UnitDataCellProblem (given LanguageAreaStart of the same image) judges the
 * cells, and UnitDataImage builds the patched image. PatchUnitData itself checks only that the
 * cells are inside the image and unwritten, and that a checksummed value has its checksum word.
 * The ID, vector and language rules live in CellProblem alone.
 */
#include "image/UnitData.h"

#include "core/HexDigit.h"
#include "image/AddressText.h"
#include "image/LanguageMerge.h"
#include "image/SoftwareIds.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string Text) {
    for (char& C : Text)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
}

// Empty text is not a number, so "" and "ascii:" fail here.
bool AllDigits(const std::string& Text) {
    return !Text.empty() &&
           std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// The decimal Value without its leading zeros ("0" for zero); TUnitDataError when it is not
// a decimal number.
std::string Digits(const std::string& Value) {
    if (!AllDigits(Value))
        throw TUnitDataError("'" + Value + "' is not a decimal number");
    // "0042" gives "42", and "000" gives "0".
    const std::size_t First = Value.find_first_not_of('0');
    return First == std::string::npos ? "0" : Value.substr(First);
}

std::vector<std::uint8_t> HexPairs(const std::string& Value, std::uint32_t Length) {
    const auto Malformed = [&Value, Length] {
        return TUnitDataError("'" + Value + "' is not " + std::to_string(Length) +
                              " bytes as hex pairs (':' or '-' allowed between pairs)");
    };
    std::vector<std::uint8_t> Bytes;
    std::size_t i = 0;
    // "12:AB", "12-AB" and "12AB" all give 12 AB. A separator is skipped only after the first
    // pair. A separator that ends the text leaves fewer than two characters and is refused.
    while (i < Value.size()) {
        if (!Bytes.empty() && (Value[i] == ':' || Value[i] == '-'))
            ++i;
        if (i + 2 > Value.size())
            throw Malformed();
        const int High = HexDigitValue(Value[i]);
        const int Low = HexDigitValue(Value[i + 1]);
        if (High < 0 || Low < 0)
            throw Malformed();
        Bytes.push_back(static_cast<std::uint8_t>(High << 4 | Low));
        i += 2;
    }
    if (Bytes.size() != Length)
        throw TUnitDataError("'" + Value + "' is " + std::to_string(Bytes.size()) +
                             (Bytes.size() == 1 ? " byte" : " bytes") + ": bytes:" +
                             std::to_string(Length) + " takes " + std::to_string(Length));
    return Bytes;
}

std::string HexText(const std::vector<std::uint8_t>& Bytes) {
    // Upper-case pairs with no separators, which is the form HexPairs reads back.
    static const char Hex[] = "0123456789ABCDEF";
    std::string Text;
    for (const std::uint8_t B : Bytes) {
        Text += Hex[B >> 4];
        Text += Hex[B & 0xF];
    }
    return Text;
}

// The number in Digits (no leading zeros) when it fits Max; TUnitDataError otherwise.
std::uint64_t Number(const std::string& Value, const std::string& Digits, std::uint64_t Max,
                     const TUnitDataFormat& Format) {
    const auto TooLarge = [&] {
        return TUnitDataError("'" + Value + "' does not fit " + UnitDataFormatText(Format) +
                              ": the largest value is " + std::to_string(Max));
    };
    // UINT64_MAX has 20 digits, so longer text can never fit and is refused before the loop.
    if (Digits.size() > 20)
        throw TooLarge();
    std::uint64_t N = 0;
    for (const char C : Digits) {
        const std::uint64_t D = static_cast<std::uint64_t>(C - '0');
        // Keeps N * 10 + D <= Max without overflow. With Max 65535, "65535" passes at N 6553, D 5,
        // because 65530 / 10 is 6553. "65536" fails there, because 6553 > 6552.
        if (N > (Max - D) / 10)
            throw TooLarge();
        N = N * 10 + D;
    }
    return N;
}

std::string Range(std::uint32_t First, std::uint32_t Last) {
    return HexAddress(First) + "-" + HexAddress(Last);
}

// The problem of one cell, or empty.
std::string CellProblem(const TBinaryImage& Image, std::uint32_t LanguageStart,
                        std::uint32_t Cell) {
    // The checks run in this order, and the first one that applies names the problem. So a cell
    // that is both written and inside the language area is reported as language area.
    const std::string At = HexAddress(Cell);
    if (!Image.Contains(Cell))
        return At + " lies outside what the job programs (" +
               Range(Image.StartAddress(), Image.EndAddress()) + ")";
    if (std::find(SoftwareIdAddresses.begin(), SoftwareIdAddresses.end(), Cell) !=
        SoftwareIdAddresses.end())
        return At + " is a software ID cell: the panel's ID is no place for unit data";
    if (Cell >= VectorTableStart && Cell <= VectorTableEnd)
        return At + " is in the fixed vector table (" + Range(VectorTableStart, VectorTableEnd) +
               ")";
    if (Cell == ChecksumAddress || Cell == ChecksumAddress + 1)
        return At + " is the image checksum word (" + Range(ChecksumAddress, ChecksumAddress + 1) +
               ")";
    if (Cell >= LanguageTableAddress && Cell < ChecksumAddress)
        return At + " is in the language table (" +
               Range(LanguageTableAddress, ChecksumAddress - 1) +
               "), which a language merge writes";
    // When no language is placed, LanguageStart equals LanguageTableAddress and this range is
    // empty.
    if (Cell >= LanguageStart && Cell < LanguageTableAddress)
        return At + " is in the language area (" + Range(LanguageStart, LanguageTableAddress - 1) +
               "), which a language merge writes";
    if (Image.Cell(Cell) != TBinaryImage::UnwrittenCell)
        return At + " already holds data of the image: unit data goes only into cells the image "
                    "leaves unwritten";
    // A value written here changes the sum that the checksum word covers. PatchUnitData can
    // correct the word only when the image holds both of its bytes.
    if (Cell >= ChecksumAreaStart && Cell <= ChecksumAreaEnd &&
        !(Image.Contains(ChecksumAddress) && Image.Contains(ChecksumAddress + 1)))
        return At + " is covered by the image checksum word " + HexAddress(ChecksumAddress) +
               ", which this job does not program: a value there needs a job of the whole image "
               "or a Range that covers " +
               Range(ChecksumAddress, ChecksumAddress + 1);
    return {};
}

} // namespace

std::uint64_t TUnitDataFormat::MaxNumber() const {
    switch (Kind) {
    case U16Le:
    case U16Be:
        return 0xFFFF;
    case U32Le:
    case U32Be:
        return 0xFFFFFFFF;
    // Length nines, at most 19 of them: ascii:3 gives 999. From 20 digits on the limit is
    // UINT64_MAX, since 20 nines would not fit in 64 bits.
    case Ascii: {
        std::uint64_t Max = 0;
        for (std::uint32_t i = 0; i < Length && i < 19; ++i)
            Max = Max * 10 + 9;
        return Length >= 20 ? UINT64_MAX : Max;
    }
    // Byte strings carry no number, so the limit is 0.
    case Bytes:
        break;
    }
    return 0;
}

TUnitDataFormat ParseUnitDataFormat(const std::string& Text) {
    const std::string Folded = Lower(Text);
    const auto Fail = [&Text](const std::string& Why) {
        return TUnitDataError("unknown unit data format '" + Text + "'" + Why +
                              ": u16le, u16be, u32le, u32be, ascii:N or bytes:N (N 1.." +
                              std::to_string(MaxUnitDataLength) + ")");
    };
    // Matched against the lower-cased text, so "U16LE" is accepted. Errors quote the text as it
    // was given.
    static const std::pair<const char*, TUnitDataFormat> Numbers[] = {
        {"u16le", {TUnitDataFormat::U16Le, 2}},
        {"u16be", {TUnitDataFormat::U16Be, 2}},
        {"u32le", {TUnitDataFormat::U32Le, 4}},
        {"u32be", {TUnitDataFormat::U32Be, 4}},
    };
    for (const auto& [Name, Format] : Numbers)
        if (Folded == Name)
            return Format;
    for (const auto& [Prefix, Kind] : {std::pair{std::string("ascii:"), TUnitDataFormat::Ascii},
                                       std::pair{std::string("bytes:"), TUnitDataFormat::Bytes}}) {
        if (Folded.compare(0, Prefix.size(), Prefix) != 0)
            continue;
        const std::string Count = Folded.substr(Prefix.size());
        // The length test runs before stoul, so stoul never sees more than three digits and cannot
        // overflow. It also refuses "ascii:0008", although 8 is in range.
        if (!AllDigits(Count) || Count.size() > 3 || std::stoul(Count) < 1 ||
            std::stoul(Count) > MaxUnitDataLength)
            throw Fail(" (N must be 1.." + std::to_string(MaxUnitDataLength) + ")");
        return {Kind, static_cast<std::uint32_t>(std::stoul(Count))};
    }
    throw Fail("");
}

// These are the lower-case names that ParseUnitDataFormat accepts, so the output parses back to
// the same format.
std::string UnitDataFormatText(const TUnitDataFormat& Format) {
    switch (Format.Kind) {
    case TUnitDataFormat::U16Le:
        return "u16le";
    case TUnitDataFormat::U16Be:
        return "u16be";
    case TUnitDataFormat::U32Le:
        return "u32le";
    case TUnitDataFormat::U32Be:
        return "u32be";
    case TUnitDataFormat::Ascii:
        return "ascii:" + std::to_string(Format.Length);
    case TUnitDataFormat::Bytes:
        return "bytes:" + std::to_string(Format.Length);
    }
    return {};
}

std::vector<std::uint8_t> EncodeUnitData(const TUnitDataFormat& Format, const std::string& Value) {
    if (Format.Kind == TUnitDataFormat::Bytes)
        return HexPairs(Value, Format.Length);
    // Digits accepts only 0..9, so signs, blanks and hex are refused here.
    const std::string D = Digits(Value);
    if (Format.Kind == TUnitDataFormat::Ascii) {
        if (D.size() > Format.Length)
            throw TUnitDataError("'" + Value + "' has more digits than " +
                                 UnitDataFormatText(Format) + " holds");
        // Left-padded with the character '0': ascii:5 and "42" give the bytes of "00042".
        std::vector<std::uint8_t> Bytes(Format.Length - D.size(), '0');
        Bytes.insert(Bytes.end(), D.begin(), D.end());
        return Bytes;
    }
    // 258 as u16be gives 01 02, and as u16le gives 02 01. The u32 formats give four bytes.
    const std::uint64_t N = Number(Value, D, Format.MaxNumber(), Format);
    std::vector<std::uint8_t> Bytes(Format.Length);
    const bool Big = Format.Kind == TUnitDataFormat::U16Be || Format.Kind == TUnitDataFormat::U32Be;
    for (std::uint32_t i = 0; i < Format.Length; ++i) {
        const std::uint32_t Shift = 8 * (Big ? Format.Length - 1 - i : i);
        Bytes[i] = static_cast<std::uint8_t>(N >> Shift & 0xFF);
    }
    return Bytes;
}

std::string UnitDataValueText(const TUnitDataFormat& Format, const std::string& Value) {
    // The value is encoded only so that values the format refuses throw. The text returned is the
    // canonical one: upper-case hex for bytes, and digits without leading zeros otherwise.
    const std::vector<std::uint8_t> Bytes = EncodeUnitData(Format, Value);
    if (Format.Kind == TUnitDataFormat::Bytes)
        return HexText(Bytes);
    return Digits(Value);
}

std::string DecodeUnitData(const TUnitDataFormat& Format, const std::vector<std::uint8_t>& Bytes) {
    if (Bytes.size() != Format.Length)
        throw TUnitDataError(UnitDataFormatText(Format) + " takes " +
                             std::to_string(Format.Length) + " bytes, not " +
                             std::to_string(Bytes.size()));
    if (Format.Kind == TUnitDataFormat::Bytes)
        return HexText(Bytes);
    if (Format.Kind == TUnitDataFormat::Ascii) {
        std::string Text(Bytes.begin(), Bytes.end());
        // Any byte other than the ASCII digits is refused.
        if (Text.find_first_not_of("0123456789") != std::string::npos)
            throw TUnitDataError("the cells hold " + HexText(Bytes) + ", not the digits of " +
                                 UnitDataFormatText(Format));
        const std::size_t First = Text.find_first_not_of('0');
        return First == std::string::npos ? std::string("0") : Text.substr(First);
    }
    const bool Big = Format.Kind == TUnitDataFormat::U16Be || Format.Kind == TUnitDataFormat::U32Be;
    std::uint64_t N = 0;
    // This is the inverse of EncodeUnitData: u32le 78 56 34 12 gives "305419896" (0x12345678).
    for (std::uint32_t i = 0; i < Format.Length; ++i) {
        const std::uint32_t Shift = 8 * (Big ? Format.Length - 1 - i : i);
        N |= std::uint64_t{Bytes[i]} << Shift;
    }
    return std::to_string(N);
}

std::string CounterValueText(const TUnitDataFormat& Format, std::uint64_t Number) {
    if (!Format.Counts())
        throw TUnitDataError(UnitDataFormatText(Format) +
                             " takes its values from a list file, not from a counter");
    const std::string Text = std::to_string(Number);
    // Encoded only so that a number that does not fit the format throws, such as 70000 as u16le.
    EncodeUnitData(Format, Text);
    return Text;
}

std::uint32_t LanguageAreaStart(const TBinaryImage& Image) {
    std::uint32_t Lowest = LanguageTableAddress;
    // The result is the lowest address a language block starts at, or LanguageTableAddress when no
    // slot holds a usable pointer. An empty slot, 0xFFFFFFFF, lies above the table and never
    // counts.
    for (std::uint32_t i = 0; i < LanguageSlotCount; ++i) {
        const std::uint32_t Slot = LanguageTableAddress + 4 * i;
        // A slot that the image holds only in part is skipped.
        if (!Image.Contains(Slot) || !Image.Contains(Slot + 3))
            continue;
        const std::uint32_t P = Image.ReadLong(Slot, 0);
        // A pointer that the merge would refuse points at no block of this image.
        if (P < LanguageTableAddress && P >= ChecksumAreaStart && Image.Contains(P))
            Lowest = std::min(Lowest, P);
    }
    return Lowest;
}

std::string UnitDataCellProblem(const TBinaryImage& Image, std::uint32_t LanguageStart,
                                std::uint32_t Address, std::uint32_t Length) {
    if (Length == 0)
        return "a unit value takes at least one cell";
    // Catches a run that wraps past 0xFFFFFFFF. Without it, the loop would go on to check cells
    // from address 0 upward.
    if (Address + (Length - 1) < Address)
        return HexAddress(Address) + " with " + std::to_string(Length) +
               " bytes runs past the end of the address space";
    for (std::uint32_t i = 0; i < Length; ++i)
        if (std::string Problem = CellProblem(Image, LanguageStart, Address + i); !Problem.empty())
            return Problem;
    return {};
}

bool InChecksumArea(std::uint32_t Address, std::uint32_t Length) {
    // Computed in 64 bits so that a run ending at the top of the address space does not wrap. The
    // test is an inclusive overlap of the run with ChecksumAreaStart..ChecksumAreaEnd.
    const std::uint64_t Last = std::uint64_t{Address} + Length - 1;
    return Length > 0 && Address <= ChecksumAreaEnd && Last >= ChecksumAreaStart;
}

std::uint16_t AdjustedChecksum(std::uint16_t OldWord, std::uint32_t Address,
                               const std::vector<std::uint8_t>& Bytes) {
    // The merge stores (sum of 0xFFFF - word) - 1 over little-endian words from 0xA0000 (even).
    // A byte b written where 0xFF stood raises its word by (b - 0xFF), shifted by 8 at an odd
    // address, and so lowers the sum, and the stored word, by as much.
    std::uint16_t Word = OldWord;
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        const std::uint32_t Cell = Address + static_cast<std::uint32_t>(i);
        if (Cell < ChecksumAreaStart || Cell > ChecksumAreaEnd)
            continue;
        // Unsigned wrap gives the right result modulo 0x10000. For 0x41 at an even address, Rise
        // is 0xFFFFFF42 and Word - Rise adds 0xBE to the word; at an odd address it adds 0xBE00.
        // The old byte must have been 0xFF, which PatchUnitData ensures by allowing only unwritten
        // cells.
        const std::uint32_t Rise = (std::uint32_t{Bytes[i]} - 0xFFu) << (Cell % 2 == 0 ? 0 : 8);
        Word = static_cast<std::uint16_t>(Word - Rise);
    }
    return Word;
}

void PatchUnitData(TBinaryImage& Image, std::uint32_t Address,
                   const std::vector<std::uint8_t>& Bytes) {
    const auto Length = static_cast<std::uint32_t>(Bytes.size());
    if (Bytes.empty() || Address + (Length - 1) < Address)
        throw TUnitDataError("a unit value at " + HexAddress(Address) + " needs 1 byte or more");
    // Every cell is checked before any is written, so a refused value leaves the image unchanged.
    for (std::uint32_t i = 0; i < Length; ++i) {
        const std::uint32_t Cell = Address + i;
        if (!Image.Contains(Cell))
            throw TUnitDataError("unit value cell " + HexAddress(Cell) + " lies outside the image");
        if (Image.Cell(Cell) != TBinaryImage::UnwrittenCell)
            throw TUnitDataError("unit value cell " + HexAddress(Cell) +
                                 " already holds data of the image");
    }
    const bool Checksummed = InChecksumArea(Address, Length);
    // Also checked before anything is written, for the same reason.
    if (Checksummed && !(Image.Contains(ChecksumAddress) && Image.Contains(ChecksumAddress + 1)))
        throw TUnitDataError("a unit value at " + HexAddress(Address) +
                             " is covered by the checksum word, which the image does not hold");
    for (std::uint32_t i = 0; i < Length; ++i)
        Image.Cell(Address + i) = Bytes[i];
    if (Checksummed)
        Image.WriteWord(ChecksumAddress,
                        AdjustedChecksum(Image.ReadWord(ChecksumAddress, 0), Address, Bytes), 0);
}

std::unique_ptr<TBinaryImage> UnitDataImage(const TBinaryImage& Image, std::uint32_t Address,
                                            const std::vector<std::uint8_t>& Bytes) {
    // A fresh image of the same range takes every cell of the original, unwritten ones included,
    // and the original is never changed. If PatchUnitData throws, the unique_ptr releases the
    // copy.
    auto Copy = std::make_unique<TBinaryImage>(Image.StartAddress(), Image.Size());
    std::copy_n(Image.Cells(), Image.Size(), &Copy->Cell(Image.StartAddress()));
    PatchUnitData(*Copy, Address, Bytes);
    return Copy;
}
