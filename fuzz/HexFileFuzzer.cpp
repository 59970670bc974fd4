// Fuzzes the whole-file HEX reader: the input is the file's text (after one byte that picks the
// image's range). The outcome is compared with a plain reading of the rules: the same message
// on failure, the same cells and highest address either way.
#include "FuzzTempFile.h"

#include "core/Exception.h"
#include "image/BinaryImage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct TRange {
    std::uint32_t Start;
    std::uint32_t Size;
};

// The program image, a language image, a small one across a 64 KiB boundary and one that ends
// at the top of the 32-bit address space. The program image costs the most per run, so it is
// picked least often.
constexpr TRange ProgramRange = {0xA0000, 0x60000};
constexpr TRange LanguageRange = {0, 0x8000};
constexpr TRange SmallRange = {0xFF00, 0x200};
constexpr TRange TopRange = {0xFFFFFF00, 0x100};
constexpr TRange Ranges[] = {ProgramRange, LanguageRange, LanguageRange, LanguageRange,
                             SmallRange,   SmallRange,    TopRange,      TopRange};

struct TModel {
    std::vector<std::int32_t> Cells;
    std::uint32_t Start = 0;
    std::uint32_t Highest = 0;
    std::optional<std::string> Error;
};

std::vector<std::string> SplitLines(std::string Text) {
    const std::size_t Nul = Text.find('\0');
    if (Nul != std::string::npos)
        Text.resize(Nul);
    std::vector<std::string> Lines;
    std::string Current;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r' || c == '\n') {
            Lines.push_back(Current);
            Current.clear();
            if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
                ++i;
        } else {
            Current += c;
        }
    }
    if (!Current.empty())
        Lines.push_back(Current);
    return Lines;
}

void RunModel(TModel& Model, const TRange& Range, const std::string& Name,
              const std::string& Text) {
    Model.Cells.assign(Range.Size, TBinaryImage::UnwrittenCell);
    Model.Start = Range.Start;
    Model.Highest = Range.Start;
    const std::vector<std::string> Lines = SplitLines(Text);
    std::uint32_t SegmentBase = 0;
    for (std::size_t n = 0; n < Lines.size(); ++n) {
        std::string Line = Lines[n];
        std::uint8_t Buffer[RecordBufferSize];
        std::uint16_t Offset = 0;
        std::uint8_t Length = 0;
        // The line parser has its own fuzz target and reference; here it is taken as given.
        const int Type = ParseHexLine(Line, Buffer, Offset, Length);
        const std::string Prefix = Name + " - Line " + std::to_string(n + 1);
        if (Type == -2) {
            Model.Error = Prefix + " has an invalid checksum";
            return;
        }
        if (Type < 0) {
            Model.Error = Prefix + " is not a valid record";
            return;
        }
        if (Type == 0) {
            for (std::uint32_t k = 0; k < Length; ++k) {
                const std::uint32_t a = SegmentBase + Offset + k;
                if (a < Range.Start || a - Range.Start >= Range.Size) {
                    Model.Error = Prefix + " has an invalid address range";
                    return;
                }
                std::int32_t& Cell = Model.Cells[a - Range.Start];
                if (Cell != TBinaryImage::UnwrittenCell) {
                    Model.Error = Prefix + " has overwritten existing data";
                    return;
                }
                Cell = Buffer[k];
                if (a > Model.Highest)
                    Model.Highest = a;
            }
        } else if (Type == 1) {
            return;
        } else if (Type == 2) {
            SegmentBase = Buffer[0] * 0x1000u + Buffer[1] * 0x10u;
        } else if (Type == 4) {
            SegmentBase = Buffer[0] * 0x1000000u + Buffer[1] * 0x10000u;
        }
    }
    Model.Error = Name + " - Failed to locate end record marker";
}

[[noreturn]] void Fail(const char* What, const std::string& Detail = "") {
    std::fprintf(stderr, "LoadFromHexFile disagrees: %s %s\n", What, Detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    const TRange& Range = Ranges[Data[0] % std::size(Ranges)];
    const std::string Text(reinterpret_cast<const char*>(Data + 1), Size - 1);
    static const TFuzzTempFile File("program.hex");
    File.Write(Text);

    TBinaryImage Image(Range.Start, Range.Size);
    std::optional<std::string> Error;
    try {
        Image.LoadFromHexFile(File.Path());
    } catch (const Exception& E) {
        Error = E.Message();
    }

    TModel Model;
    RunModel(Model, Range, File.Path(), Text);
    if (Error != Model.Error)
        Fail("message", Error.value_or("(none)") + " / " + Model.Error.value_or("(none)"));
    if (Image.HighestAddress() != Model.Highest)
        Fail("highest address");
    if (std::memcmp(Image.Cells(), Model.Cells.data(), Range.Size * sizeof(std::int32_t)) != 0)
        Fail("cells");
    return 0;
}
