#include "image/LanguageMerge.h"

#include "core/Exception.h"

namespace {

constexpr std::uint32_t NoLanguage = 0xFFFFFFFF;

// Reads the decimal bound string at Address: each cell up to the terminating 0 adds a digit,
// its value used unchanged (32-bit unsigned arithmetic with wrap-around, as the Part says).
std::uint32_t ReadBound(const TBinaryImage& Image, std::uint32_t Address) {
    if (!Image.Contains(Address))
        throw Exception("Language header points outside the program image");
    std::uint32_t Value = 0;
    for (std::uint32_t s = Address;; ++s) {
        if (!Image.Contains(s))
            throw Exception("Language bound runs to the end of the program image");
        const std::int32_t Cell = Image.Cell(s);
        if (Cell == 0)
            return Value;
        Value = Value * 10 + (static_cast<std::uint32_t>(Cell) - 0x30);
    }
}

// True when the four bytes of a table pointer, header included, lie inside the image.
bool BlockHeaderInside(const TBinaryImage& Image, std::uint32_t Address) {
    return Image.Contains(Address) && Image.Contains(Address + 3) && Address + 3 > Address;
}

} // namespace

std::string ExtractName(const std::string& Path) {
    const std::size_t Separator = Path.find_last_of("/\\");
    return Separator == std::string::npos ? Path : Path.substr(Separator + 1);
}

TLanguageBounds ReadLanguageBounds(const TBinaryImage& Image, std::uint32_t SlotAddress) {
    const std::uint32_t P = Image.ReadLong(SlotAddress, 0);
    if (P == NoLanguage)
        throw Exception("No default language in place.");
    if (!BlockHeaderInside(Image, P))
        throw Exception("Language table points outside the program image");
    TLanguageBounds Bounds{};
    Bounds.LowerBound = ReadBound(Image, P + Image.ReadWord(P, 0));
    Bounds.UpperBound = ReadBound(Image, P + Image.ReadWord(P + 2, 0));
    return Bounds;
}

void RemoveLanguages(TBinaryImage& Image, std::uint32_t TableAddress) {
    // Every pointer is checked before anything is cleared: each block is cleared up to the
    // block of the slot before it, so one bad pointer decides what the next clear reaches.
    for (std::uint32_t i = 0; i < LanguageSlotCount; ++i) {
        const std::uint32_t P = Image.ReadLong(TableAddress + 4 * i, 0);
        if (P == NoLanguage) {
            if (i == 0)
                throw Exception("No default language in place.");
            continue;
        }
        // Outside the image, the next block's clear would reach over program data up to it.
        if (!BlockHeaderInside(Image, P))
            throw Exception("Language table points outside the program image");
        // Languages lie below the table; from a pointer at or above it, the next clear would
        // wipe the table, the checksum, the vectors and the ID code.
        if (P >= TableAddress)
            throw Exception("Language table points at or above the language table");
    }

    std::uint32_t Previous = TableAddress;
    for (std::uint32_t i = 0; i < LanguageSlotCount; ++i) {
        const std::uint32_t Slot = TableAddress + 4 * i;
        const std::uint32_t P = Image.ReadLong(Slot, 0);
        if (P == NoLanguage)
            continue;
        Image.ClearRange(P, Previous - P); // nothing when Previous is not above P
        Image.ClearRange(Slot, 4);
        Previous = P;
    }
    Image.ClearRange(TableAddress + 4 * LanguageSlotCount, 2);
}

void MergeLanguage(TBinaryImage& Image, const std::string& LanguageFileName,
                   std::uint32_t& PlacementAddress, std::uint32_t& SlotAddress,
                   std::uint32_t SoftwareLevel, TLogSink& Log) {
    TBinaryImage Language(0, LanguageImageSize);
    Log.Append("Reading " + ExtractName(LanguageFileName));
    Language.LoadFromHexFile(LanguageFileName);

    const std::uint32_t H = Language.HighestAddress();
    if (H == 0)
        throw Exception("Language is empty");

    PlacementAddress = (PlacementAddress - (H + 1)) & ~std::uint32_t{0xF};
    if (!Image.CopyFrom(PlacementAddress, &Language, 0, H + 1))
        throw Exception("Language data area overwritten !");

    Image.WriteLong(SlotAddress, PlacementAddress, 0);
    const TLanguageBounds Bounds = ReadLanguageBounds(Image, SlotAddress);
    // Each bound must end inside the language's own block: read on, it would take its digits
    // from whatever lies above (padding, the language before it).
    for (const std::uint32_t HeaderWord : {0u, 2u}) {
        std::uint32_t At = Language.ReadWord(HeaderWord, 0);
        while (At <= H && Language.Cell(At) != 0)
            ++At;
        if (At > H)
            throw Exception("Language bound runs past the end of the language");
    }
    if (!(Bounds.LowerBound <= SoftwareLevel && SoftwareLevel <= Bounds.UpperBound))
        throw Exception("Last language is incompatible with software");
    SlotAddress += 4;
}

void UpdateChecksum(TBinaryImage& Image) {
    // Every cell of the summed range is read directly; check once that the image holds it.
    if (!Image.Contains(ProgramImageStart) || !Image.Contains(ChecksumAddress + 1))
        throw Exception("The image does not cover the checksum range");
    const std::int32_t* Cells = Image.Cells() + (ProgramImageStart - Image.StartAddress());
    std::uint16_t Sum = 0;
    for (std::uint32_t i = 0; i < ChecksumAddress - ProgramImageStart; i += 2) {
        // Byte view: an unwritten cell (-1) reads as 0xFF.
        const std::uint32_t Word = (static_cast<std::uint32_t>(Cells[i]) & 0xFF) |
                                   (static_cast<std::uint32_t>(Cells[i + 1]) & 0xFF) << 8;
        Sum = static_cast<std::uint16_t>(Sum + (0xFFFF - Word));
    }
    Image.WriteWord(ChecksumAddress, static_cast<std::uint16_t>(Sum - 1), 0);
}

void LoadImage(const std::string& ProgramFileName,
               const std::vector<std::string>& LanguageFileNames,
               std::unique_ptr<TBinaryImage>& Image, TLogSink& Log) {
    try {
        Log.Clear();
        Image.reset();
        Image = std::make_unique<TBinaryImage>(ProgramImageStart, ProgramImageSize);
        Log.Append("Reading " + ExtractName(ProgramFileName));
        Image->LoadFromHexFile(ProgramFileName);

        const std::uint32_t SoftwareLevel =
            ReadLanguageBounds(*Image, LanguageTableAddress).UpperBound;
        if (LanguageFileNames.empty())
            return;
        if (LanguageFileNames.size() > LanguageSlotCount)
            throw Exception("Too many language files: the language table holds " +
                            std::to_string(LanguageSlotCount));

        RemoveLanguages(*Image, LanguageTableAddress);
        std::uint32_t PlacementAddress = LanguageTableAddress;
        std::uint32_t SlotAddress = LanguageTableAddress;
        for (const std::string& FileName : LanguageFileNames)
            MergeLanguage(*Image, FileName, PlacementAddress, SlotAddress, SoftwareLevel, Log);
        UpdateChecksum(*Image);
    } catch (...) {
        Image.reset();
        throw;
    }
}
