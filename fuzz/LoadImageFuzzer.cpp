// Fuzzes LoadImage with a program file and up to eight language files built from the input:
// the program's language table pointers, the blocks' header offsets and bound strings, the
// program data under the language area and the language files' sizes and contents all come
// from the fuzzer, and now and then one file is raw text or has one character changed. A built
// image is checked against what the merge promises; a failed build must hand on no image.
#include "FuzzTempFile.h"
#include "HexText.h"

#include "core/Exception.h"
#include "image/LanguageMerge.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MaxLanguageFiles = 8;

[[noreturn]] void Fail(const char* What) {
    std::fprintf(stderr, "LoadImage broke a promise: %s\n", What);
    std::abort();
}

// A bound string: usually a small decimal number ending with a zero byte, sometimes any bytes,
// sometimes without its zero byte.
std::vector<std::uint8_t> BoundString(FuzzedDataProvider& P) {
    std::vector<std::uint8_t> Text;
    switch (P.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
    case 1:
        for (char c : std::to_string(P.ConsumeIntegralInRange<unsigned>(0, 9)))
            Text.push_back(static_cast<std::uint8_t>(c));
        Text.push_back(0);
        break;
    case 2:
        for (char c : std::to_string(P.ConsumeIntegral<std::uint32_t>()))
            Text.push_back(static_cast<std::uint8_t>(c));
        Text.push_back(0);
        break;
    default:
        Text = P.ConsumeBytes<std::uint8_t>(P.ConsumeIntegralInRange<std::size_t>(0, 12));
        break;
    }
    return Text;
}

// A language block as it stands in a file (from 0) or in the program (from Base): two header
// words, the two bound strings, then content. Offsets are right or taken from the input.
std::vector<std::uint8_t> LanguageBlock(FuzzedDataProvider& P, std::size_t MaxSize) {
    const std::vector<std::uint8_t> Lower = BoundString(P);
    const std::vector<std::uint8_t> Upper = BoundString(P);
    std::uint16_t LowerOffset = 4;
    std::uint16_t UpperOffset = static_cast<std::uint16_t>(4 + Lower.size());
    if (P.ConsumeIntegralInRange<int>(0, 3) == 0) {
        LowerOffset = P.ConsumeIntegral<std::uint16_t>();
        UpperOffset = P.ConsumeIntegral<std::uint16_t>();
    }
    // Room for the strings first: GCC 12 at -O3 wrongly reports a range insert that grows a
    // four-byte vector as out of bounds (-Warray-bounds).
    std::vector<std::uint8_t> Block;
    Block.reserve(4 + Lower.size() + Upper.size());
    for (const unsigned Word : {LowerOffset, UpperOffset}) {
        Block.push_back(static_cast<std::uint8_t>(Word & 0xFF));
        Block.push_back(static_cast<std::uint8_t>(Word >> 8));
    }
    Block.insert(Block.end(), Lower.begin(), Lower.end());
    Block.insert(Block.end(), Upper.begin(), Upper.end());
    const std::size_t Content = P.ConsumeIntegralInRange<std::size_t>(0, 64);
    const std::uint8_t Fill = P.ConsumeIntegral<std::uint8_t>();
    Block.insert(Block.end(), Content, Fill);
    // Now and then a large block, to run into the program's data.
    if (P.ConsumeIntegralInRange<int>(0, 15) == 0)
        Block.resize(P.ConsumeIntegralInRange<std::size_t>(Block.size(), MaxSize), Fill);
    if (Block.size() > MaxSize)
        Block.resize(MaxSize);
    return Block;
}

std::string ProgramText(FuzzedDataProvider& P) {
    TByteMap Program;
    // A little code at the bottom and some data that may reach up under the language area.
    for (std::uint32_t a = ProgramImageStart; a < ProgramImageStart + 16; ++a)
        Program.Set(a, static_cast<std::uint8_t>(a));
    const std::uint32_t FillTop =
        LanguageTableAddress - P.ConsumeIntegralInRange<std::uint32_t>(0, 0x9000);
    const std::uint32_t FillCount = P.ConsumeIntegralInRange<std::uint32_t>(0, 32);
    for (std::uint32_t k = 1; k <= FillCount; ++k)
        Program.Set(FillTop - k, P.ConsumeBool() ? 0xFF : P.ConsumeIntegral<std::uint8_t>());

    std::uint32_t Below = LanguageTableAddress;
    const std::uint32_t Filled = P.ConsumeIntegralInRange<std::uint32_t>(0, LanguageSlotCount);
    for (std::uint32_t i = 0; i < Filled; ++i) {
        std::uint32_t Pointer = 0;
        switch (P.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            if (i > 0)
                continue; // a gap in the table
            [[fallthrough]];
        default: {
            const std::vector<std::uint8_t> Block = LanguageBlock(P, 0x2000);
            Below = (Below - static_cast<std::uint32_t>(Block.size()) -
                     P.ConsumeIntegralInRange<std::uint32_t>(0, 40)) &
                    ~std::uint32_t{0xF};
            for (std::size_t k = 0; k < Block.size(); ++k)
                Program.Set(Below + static_cast<std::uint32_t>(k), Block[k]);
            Pointer = Below;
            break;
        }
        case 6:
            Pointer = P.ConsumeIntegral<std::uint32_t>();
            break;
        case 7: // near either end of the image
            Pointer = P.ConsumeBool()
                          ? 0xFFFFC + P.ConsumeIntegralInRange<std::uint32_t>(0, 3)
                          : ProgramImageStart - 4 + P.ConsumeIntegralInRange<std::uint32_t>(0, 7);
            break;
        }
        for (std::uint32_t k = 0; k < 4; ++k)
            Program.Set(LanguageTableAddress + 4 * i + k,
                        static_cast<std::uint8_t>(Pointer >> 8 * k));
    }
    if (P.ConsumeBool()) { // the two bytes after the table and the checksum word
        for (std::uint32_t a = LanguageTableAddress + 28; a < LanguageTableAddress + 32; ++a)
            Program.Set(a, P.ConsumeIntegral<std::uint8_t>());
    }
    return ToHexText(Program);
}

std::string LanguageText(FuzzedDataProvider& P) {
    switch (P.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: { // a lone byte at 0: empty
        TByteMap Bytes{{0, P.ConsumeIntegral<std::uint8_t>()}};
        return ToHexText(Bytes);
    }
    case 1:
        return ":00000001FF\n";
    case 2:
        return P.ConsumeRandomLengthString(512);
    default: {
        TByteMap Bytes;
        const std::vector<std::uint8_t> Block = LanguageBlock(P, LanguageImageSize);
        // A hole in the block stays a hole where it is placed.
        const std::size_t Hole = P.ConsumeBool() && Block.size() > 8
                                     ? P.ConsumeIntegralInRange<std::size_t>(4, Block.size() - 1)
                                     : Block.size();
        for (std::size_t k = 0; k < Block.size(); ++k)
            if (k != Hole)
                Bytes.Set(static_cast<std::uint32_t>(k), Block[k]);
        return ToHexText(Bytes);
    }
    }
}

void Corrupt(FuzzedDataProvider& P, std::string& Text) {
    if (Text.empty() || P.ConsumeIntegralInRange<int>(0, 15) != 0)
        return;
    Text[P.ConsumeIntegralInRange<std::size_t>(0, Text.size() - 1)] =
        static_cast<char>(P.ConsumeIntegral<std::uint8_t>());
}

std::uint16_t Checksum(const TBinaryImage& Image) {
    const std::int32_t* Cells = Image.Cells();
    std::uint16_t Sum = 0;
    for (std::uint32_t i = 0; i < ChecksumAddress - ProgramImageStart; i += 2) {
        const unsigned Word = (Cells[i] & 0xFF) | (Cells[i + 1] & 0xFF) << 8;
        Sum = static_cast<std::uint16_t>(Sum + 0xFFFF - Word);
    }
    return static_cast<std::uint16_t>(Sum - 1);
}

void CheckBuilt(const TBinaryImage& Image, const std::string& ProgramFile,
                const std::vector<std::string>& Languages) {
    if (Image.StartAddress() != ProgramImageStart || Image.Size() != ProgramImageSize)
        Fail("image range");
    if (Languages.empty()) {
        // The image is the program file as read, checksum word included.
        TBinaryImage Program(ProgramImageStart, ProgramImageSize);
        Program.LoadFromHexFile(ProgramFile);
        if (std::memcmp(Image.Cells(), Program.Cells(), ProgramImageSize * sizeof(std::int32_t)))
            Fail("image differs from the program file");
        return;
    }
    if (Languages.size() > LanguageSlotCount)
        Fail("more languages than slots were accepted");
    std::uint32_t Previous = LanguageTableAddress;
    for (std::uint32_t k = 0; k < LanguageSlotCount; ++k) {
        const std::uint32_t Slot = LanguageTableAddress + 4 * k;
        const std::uint32_t Pointer = Image.ReadLong(Slot, 0);
        if (k >= Languages.size()) {
            for (std::uint32_t b = 0; b < 4; ++b)
                if (Image.Cell(Slot + b) != TBinaryImage::UnwrittenCell)
                    Fail("unused slot written");
            continue;
        }
        TBinaryImage Language(0, LanguageImageSize);
        Language.LoadFromHexFile(Languages[k]);
        const std::uint32_t H = Language.HighestAddress();
        if (Pointer % 16 != 0 || Pointer + H >= Previous || Pointer < ProgramImageStart)
            Fail("language placement");
        for (std::uint32_t j = 0; j <= H; ++j)
            if (Image.Cell(Pointer + j) != Language.Cell(j))
                Fail("language block not copied as read");
        Previous = Pointer;
    }
    if (Image.Cell(LanguageTableAddress + 28) != TBinaryImage::UnwrittenCell ||
        Image.Cell(LanguageTableAddress + 29) != TBinaryImage::UnwrittenCell)
        Fail("bytes after the table not cleared");
    if (Image.ReadWord(ChecksumAddress, 0) != Checksum(Image))
        Fail("checksum word");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    FuzzedDataProvider P(Data, Size);
    static const TFuzzTempFile ProgramFile("program.hex");
    static const std::vector<TFuzzTempFile> LanguageFiles = [] {
        std::vector<TFuzzTempFile> Files;
        for (std::size_t k = 0; k < MaxLanguageFiles; ++k)
            Files.emplace_back("language" + std::to_string(k) + ".hex");
        return Files;
    }();

    std::string Program = P.ConsumeIntegralInRange<int>(0, 31) == 0
                              ? P.ConsumeRandomLengthString(2048)
                              : ProgramText(P);
    Corrupt(P, Program);
    ProgramFile.Write(Program);

    std::vector<std::string> Languages;
    const std::size_t Count = P.ConsumeIntegralInRange<std::size_t>(0, MaxLanguageFiles);
    for (std::size_t k = 0; k < Count; ++k) {
        std::string Text = LanguageText(P);
        Corrupt(P, Text);
        LanguageFiles[k].Write(Text);
        Languages.push_back(LanguageFiles[k].Path());
    }

    // The caller's old image is destroyed whatever happens.
    auto Image = std::make_unique<TBinaryImage>(0, 16);
    TLogLines Log;
    Log.Append("left from before");
    try {
        LoadImage(ProgramFile.Path(), Languages, Image, Log);
    } catch (const Exception& E) {
        if (Image)
            Fail("a failed build handed on an image");
        if (E.Message().empty())
            Fail("failure without a message");
        return 0;
    }
    if (!Image)
        Fail("no image and no failure");
    if (Log.Lines.size() != 1 + Languages.size() || Log.Lines[0] != "Reading program.hex")
        Fail("log lines");
    CheckBuilt(*Image, ProgramFile.Path(), Languages);
    return 0;
}
