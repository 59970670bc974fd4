#pragma once

#include "core/Exception.h"
#include "image/BinaryImage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Per-unit data: a value (a serial number, a MAC address, a key) written into cells of the
// image that it leaves unwritten, different for every panel. This part knows the value's
// format and bytes, which cells may take it, and the image checksum word that covers them; it
// knows nothing of jobs or of where the values come from.

// A format or a value that cannot be taken; the text says what is wrong.
class TUnitDataError : public Exception {
public:
    using Exception::Exception;
};

// The most bytes an ascii:N or bytes:N value may have.
constexpr std::uint32_t MaxUnitDataLength = 256;

// The fixed vector table at the top of the flash; it holds the software ID cells too.
constexpr std::uint32_t VectorTableStart = 0xFFFDC;
constexpr std::uint32_t VectorTableEnd = 0xFFFFF;
// The cells the image checksum word covers: 0xA0000 up to the byte below it.
constexpr std::uint32_t ChecksumAreaStart = 0xA0000;
constexpr std::uint32_t ChecksumAreaEnd = 0xFEFFD;

struct TUnitDataFormat {
    enum TKind {
        U16Le, // a binary number, least significant byte first
        U16Be, // most significant byte first
        U32Le,
        U32Be,
        Ascii, // decimal digits, zero-padded to Length characters
        Bytes, // Length bytes given as hex pairs
    };
    TKind Kind = U16Le;
    std::uint32_t Length = 2; // the bytes the value takes in the flash

    // A number format: u16le, u16be, u32le or u32be.
    bool Binary() const { return Kind != Ascii && Kind != Bytes; }
    // Whether a counter can give its values: every format but bytes:N.
    bool Counts() const { return Kind != Bytes; }
    // The largest number the format holds (counters); for bytes:N, 0.
    std::uint64_t MaxNumber() const;

    friend bool operator==(const TUnitDataFormat&, const TUnitDataFormat&) = default;
};

// "u16le", "u16be", "u32le", "u32be", "ascii:N" or "bytes:N" (N 1..256; names in any case).
// Raises TUnitDataError naming the text and the formats there are.
TUnitDataFormat ParseUnitDataFormat(const std::string& Text);

// The format as a job writes it: "u32le", "ascii:8", "bytes:6".
std::string UnitDataFormatText(const TUnitDataFormat& Format);

// The bytes of Value in the flash, in address order. Value is decimal for the number and
// ascii formats (digits only, leading zeros allowed) and hex pairs for bytes:N, with ':' or '-'
// allowed between pairs. Raises TUnitDataError for a value that is malformed or does not fit:
// a number past 65535 or 4294967295, more digits than N, not exactly N bytes.
std::vector<std::uint8_t> EncodeUnitData(const TUnitDataFormat& Format, const std::string& Value);

// Value as records and reports carry it: decimal without leading zeros for the number and
// ascii formats, upper-case hex pairs without separators for bytes:N. Raises as EncodeUnitData.
std::string UnitDataValueText(const TUnitDataFormat& Format, const std::string& Value);

// The value that Bytes (as read from a panel, in address order) hold, as records carry it:
// decimal for the number formats, the digits for ascii:N, upper-case hex pairs for bytes:N.
// Raises TUnitDataError when Bytes are not Format.Length long, or for ascii:N when they are
// not all digits.
std::string DecodeUnitData(const TUnitDataFormat& Format, const std::vector<std::uint8_t>& Bytes);

// The counter value Number as the text EncodeUnitData takes. Raises TUnitDataError when it
// does not fit the format (and for bytes:N, which a counter cannot give).
std::string CounterValueText(const TUnitDataFormat& Format, std::uint64_t Number);

// The lowest cell that a language merge writes or clears in Image: the lowest language block
// that its language table points to, else the table itself. A merge writes from there up to
// and including the checksum word. For an image made by merging language files, take the lower
// of this for the program file as read and for the merged image: the merge cleared the program
// file's own languages too.
std::uint32_t LanguageAreaStart(const TBinaryImage& Image);

// Why the Length cells from Address cannot take a unit value in Image, or empty when they can.
// Image is what the job programs: its extent is the whole flash or the job's range, and the
// checksum word is programmed when Image holds it. The text names the first cell refused:
// outside the image, a software ID cell, the fixed vector table, the checksum word, a cell of
// the language table or area (from LanguageStart), a cell that the image writes, or a cell the
// checksum word covers when the image does not hold that word.
std::string UnitDataCellProblem(const TBinaryImage& Image, std::uint32_t LanguageStart,
                                std::uint32_t Address, std::uint32_t Length);

// Whether any of the Length cells from Address lies under the checksum word.
bool InChecksumArea(std::uint32_t Address, std::uint32_t Length);

// The checksum word (little-endian at 0xFEFFE) of an image that had OldWord, after Bytes are
// written from Address into cells that were unwritten: the merge's sum of complemented words
// changes only by the words those bytes fall into, whose cells counted as 0xFF before. Bytes
// outside the checksum area change nothing.
std::uint16_t AdjustedChecksum(std::uint16_t OldWord, std::uint32_t Address,
                               const std::vector<std::uint8_t>& Bytes);

// Writes Bytes from Address into Image and, when any lies under the checksum word, adjusts
// that word for them. Raises TUnitDataError, changing nothing, when a cell is outside the image
// or already written, or when the checksum word would need adjusting and Image does not hold it.
void PatchUnitData(TBinaryImage& Image, std::uint32_t Address,
                   const std::vector<std::uint8_t>& Bytes);

// A copy of Image with Bytes written from Address as PatchUnitData writes them; Image is left
// as it is. The copy has Image's cells; HighestAddress is not carried over.
std::unique_ptr<TBinaryImage> UnitDataImage(const TBinaryImage& Image, std::uint32_t Address,
                                            const std::vector<std::uint8_t>& Bytes);
