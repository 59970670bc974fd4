// Per-unit data: formats and values, the cells that may take a value, the checksum word.
#include "image/UnitData.h"
#include "image/AddressText.h"
#include "image/LanguageMerge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// The four integer formats are accepted in either letter case, as "U16BE" shows. For ascii:N and
// bytes:N, N must be plain decimal digits from 1 up, with bytes capped at 256. A leading blank is
// refused.
TEST(UnitDataFormat, ParsesEachFormatAndRefusesTheRest) {
    struct TCase {
        std::string Text;
        bool Good;
        TUnitDataFormat::TKind Kind;
        // Length is the number of cells a value takes: 2 for u16, 4 for u32, and N for ascii:N and
        // bytes:N.
        std::uint32_t Length;
    };
    const TCase Cases[] = {
        {"u16le", true, TUnitDataFormat::U16Le, 2},
        {"U16BE", true, TUnitDataFormat::U16Be, 2},
        {"u32le", true, TUnitDataFormat::U32Le, 4},
        {"u32be", true, TUnitDataFormat::U32Be, 4},
        {"ascii:4", true, TUnitDataFormat::Ascii, 4},
        {"ascii:1", true, TUnitDataFormat::Ascii, 1},
        {"bytes:6", true, TUnitDataFormat::Bytes, 6},
        {"bytes:256", true, TUnitDataFormat::Bytes, 256},
        {"bytes:257", false, {}, 0},
        {"bytes:0", false, {}, 0},
        {"ascii:", false, {}, 0},
        {"ascii:-1", false, {}, 0},
        {"ascii:4x", false, {}, 0},
        {"u24le", false, {}, 0},
        {"", false, {}, 0},
        {" u16le", false, {}, 0},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        if (!Case.Good) {
            try {
                ParseUnitDataFormat(Case.Text);
                // Reaching this point means a text that should be refused was accepted.
                FAIL() << "taken";
            } catch (const TUnitDataError& Error) {
                // A refusal must quote the offending text and list every accepted form.
                EXPECT_NE(Error.Message().find("'" + Case.Text + "'"), std::string::npos)
                    << Error.Message();
                EXPECT_NE(Error.Message().find("u16le, u16be, u32le, u32be, ascii:N or bytes:N"),
                          std::string::npos);
            }
            continue;
        }
        const TUnitDataFormat Format = ParseUnitDataFormat(Case.Text);
        EXPECT_EQ(Format.Kind, Case.Kind);
        EXPECT_EQ(Format.Length, Case.Length);
        // The text made back from a parsed format must parse to the same format again.
        EXPECT_EQ(ParseUnitDataFormat(UnitDataFormatText(Format)), Format);
    }
}

// Integers are unsigned decimal only: no sign, blank or 0x prefix. Leading zeros are taken and
// dropped in the text, so "00258" is 258 = 0x0102, stored little-endian as 02 01. Likewise u32le
// 16909060 = 0x01020304 becomes 04 03 02 01.
TEST(UnitDataFormat, EncodesValuesAndRefusesWhatDoesNotFit) {
    struct TCase {
        std::string Format;
        std::string Value;
        TBytes Bytes; // empty: refused
        std::string Text;
    };
    const TCase Cases[] = {
        {"u16le", "65535", {0xFF, 0xFF}, "65535"},
        {"u16le", "65536", {}, ""},
        {"u16le", "0", {0x00, 0x00}, "0"},
        {"u16le", "00258", {0x02, 0x01}, "258"},
        {"u16be", "258", {0x01, 0x02}, "258"},
        {"u32le", "4294967295", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {"u32le", "4294967296", {}, ""},
        {"u32le", "99999999999999999999999", {}, ""},
        {"u32be", "16909060", {0x01, 0x02, 0x03, 0x04}, "16909060"},
        {"u32le", "16909060", {0x04, 0x03, 0x02, 0x01}, "16909060"},
        {"u16le", "-1", {}, ""},
        {"u16le", "+1", {}, ""},
        {"u16le", "1 ", {}, ""},
        {"u16le", "", {}, ""},
        {"u16le", "0x10", {}, ""},
        {"ascii:4", "42", {'0', '0', '4', '2'}, "42"},
        {"ascii:4", "0042", {'0', '0', '4', '2'}, "42"},
        {"ascii:4", "9999", {'9', '9', '9', '9'}, "9999"},
        {"ascii:4", "10000", {}, ""},
        {"ascii:4", "4a", {}, ""},
        {"bytes:6", "00:1A:2b:3C:4D:5E", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "001A2B3C4D5E"},
        {"bytes:6", "00-1A-2B-3C-4D-5E", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "001A2B3C4D5E"},
        {"bytes:6", "001A2B3C4D5E", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "001A2B3C4D5E"},
        {"bytes:6", "00:1A:2B:3C:4D", {}, ""},
        {"bytes:6", "00:1A:2B:3C:4D:5E:6F", {}, ""},
        {"bytes:6", "00:1A:2B:3C:4D:5", {}, ""},
        {"bytes:6", ":00:1A:2B:3C:4D:5E", {}, ""},
        {"bytes:6", "00:1A:2B:3C:4D:5E:", {}, ""},
        {"bytes:6", "00::1A2B3C4D5E", {}, ""},
        {"bytes:6", "0G:1A:2B:3C:4D:5E", {}, ""},
        {"bytes:2", "0 1A", {}, ""},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Format + " " + Case.Value);
        const TUnitDataFormat Format = ParseUnitDataFormat(Case.Format);
        // An empty Bytes marks a refused value. Both the encoder and the text function must throw
        // for it.
        if (Case.Bytes.empty()) {
            EXPECT_THROW(EncodeUnitData(Format, Case.Value), TUnitDataError);
            EXPECT_THROW(UnitDataValueText(Format, Case.Value), TUnitDataError);
            continue;
        }
        EXPECT_EQ(EncodeUnitData(Format, Case.Value), Case.Bytes);
        EXPECT_EQ(UnitDataValueText(Format, Case.Value), Case.Text);
    }
}

// A counter must fit its format's largest number: 65535 for u16 and 4294967295 for u32. A bytes
// format refuses counters entirely, even 1.
TEST(UnitDataFormat, CountersFitTheirFormat) {
    EXPECT_EQ(CounterValueText(ParseUnitDataFormat("u16le"), 65535), "65535");
    EXPECT_THROW(CounterValueText(ParseUnitDataFormat("u16le"), 65536), TUnitDataError);
    EXPECT_EQ(CounterValueText(ParseUnitDataFormat("u32be"), 4294967295u), "4294967295");
    EXPECT_THROW(CounterValueText(ParseUnitDataFormat("u32be"), 4294967296u), TUnitDataError);
    EXPECT_THROW(CounterValueText(ParseUnitDataFormat("ascii:3"), 1000), TUnitDataError);
    EXPECT_THROW(CounterValueText(ParseUnitDataFormat("bytes:2"), 1), TUnitDataError);
    // ascii:N holds at most 10^N - 1, so ascii:3 holds 999.
    EXPECT_EQ(ParseUnitDataFormat("ascii:3").MaxNumber(), 999u);
    // 10^25 - 1 does not fit in 64 bits, so the maximum stops at UINT64_MAX.
    EXPECT_EQ(ParseUnitDataFormat("ascii:25").MaxNumber(), UINT64_MAX);
}

// A program image: code at 0xA0000 and 0xFC000, one language block at 0xFE000 in slot 0 with
// unwritten padding inside it, the IDs and a reset vector, and the merge's checksum word.
std::unique_ptr<TBinaryImage> ProgramImage() {
    auto Image = std::make_unique<TBinaryImage>(ProgramImageStart, ProgramImageSize);
    // Code fills 0xA0000..0xA00FF and 0xFC000..0xFC0FF. So four cells from 0xFC0FE overlap it,
    // while 0xFC100 is free.
    for (std::uint32_t a = 0; a < 0x100; ++a) {
        Image->Cell(0xA0000 + a) = static_cast<std::int32_t>(a * 7 & 0xFF);
        Image->Cell(0xFC000 + a) = static_cast<std::int32_t>(a ^ 0x5A);
    }
    // Only the first 16 cells of the language block are written. The rest of the block is
    // unwritten but still belongs to the language area.
    for (std::uint32_t a = 0xFE000; a < 0xFE010; ++a)
        Image->Cell(a) = 0x30;
    // Slot 0 of the language table points at the block at 0xFE000.
    Image->WriteLong(LanguageTableAddress, 0xFE000, 0);
    Image->WriteLong(0xFFFFC, 0x000A0000, 0);
    // Only the first software ID cell is written.
    Image->Cell(0xFFFDF) = 0xA3;
    // The stored word starts out equal to what the merge computes, so later comparisons begin from
    // a consistent image.
    UpdateChecksum(*Image);
    return Image;
}

// An empty result means the cells may take a value. Otherwise the message starts with the first
// refused cell's address and a space, then gives the reason.
TEST(UnitDataCells, RefusesEachUnsafeCellNamingIt) {
    const auto Whole = ProgramImage();
    // A range job's image over 0xC0000..0xCFFFF: no checksum word.
    TBinaryImage Window(0xC0000, 0x10000);
    Window.Cell(0xC0100) = 0x12;
    // A range over the top of the checksum area and the checksum word.
    TBinaryImage Top(0xFD000, 0x3000);
    Top.Cell(0xFD200) = 0x34;
    // A range above the checksum word.
    TBinaryImage High(0xFF000, 0x100);

    struct TCase {
        const TBinaryImage* Image;
        std::uint32_t Address;
        std::uint32_t Length;
        std::string Cell; // empty: allowed
        std::string Words;
    };
    // 0xFFFD8 with length 8 is first refused at 0xFFFDC, so 0xFFFD8..0xFFFDB are free. 0xFDFFE
    // with length 4 first hits the language area at 0xFE000. 0xFF0FE with length 4 reaches
    // 0xFF100, one cell past High's end. 0xFD1FF with length 2 reaches Top's written cell at
    // 0xFD200.
    const TCase Cases[] = {
        {Whole.get(), 0xFC100, 4, "", ""},
        {Whole.get(), 0xA0101, 3, "", ""},
        {Whole.get(), 0xFC0FE, 4, "0xFC0FE", "already holds data of the image"},
        {Whole.get(), 0xFC0FF, 4, "0xFC0FF", "already holds data of the image"},
        {Whole.get(), 0xFFFDE, 2, "0xFFFDE", "fixed vector table"},
        {Whole.get(), 0xFFFDF, 1, "0xFFFDF", "software ID cell"},
        {Whole.get(), 0xFFFEB, 1, "0xFFFEB", "software ID cell"},
        {Whole.get(), 0xFFFD8, 8, "0xFFFDC", "fixed vector table"},
        {Whole.get(), 0xFFFFE, 4, "0xFFFFE", "fixed vector table"},
        {Whole.get(), 0xFEFFE, 2, "0xFEFFE", "checksum word"},
        {Whole.get(), 0xFEFE4, 4, "0xFEFE4", "language table"},
        {Whole.get(), 0xFEFFC, 2, "0xFEFFC", "language table"},
        {Whole.get(), 0xFE800, 2, "0xFE800", "language area"},
        {Whole.get(), 0xFDFFE, 4, "0xFE000", "language area"},
        {&Window, 0xC0000, 4, "0xC0000", "covered by the image checksum word"},
        {&Window, 0xBFFFE, 4, "0xBFFFE", "outside what the job programs (0xC0000-0xCFFFF)"},
        {&High, 0xFF0FE, 4, "0xFF100", "outside what the job programs (0xFF000-0xFF0FF)"},
        {&High, 0xFF0FC, 4, "", ""},
        {&Top, 0xFD1FF, 2, "0xFD200", "already holds data"},
        {&Top, 0xFD100, 4, "", ""},
        {&Top, 0xFCFFF, 2, "0xFCFFF", "outside"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(HexAddress(Case.Address));
        // The language area start is passed in separately. For Window it is LanguageTableAddress
        // itself.
        const std::string Problem = UnitDataCellProblem(*Case.Image, LanguageAreaStart(*Case.Image),
                                                        Case.Address, Case.Length);
        if (Case.Cell.empty()) {
            EXPECT_EQ(Problem, "");
            continue;
        }
        // rfind at position 0 checks that the message begins with the cell address.
        EXPECT_EQ(Problem.rfind(Case.Cell + " ", 0), 0u) << Problem;
        EXPECT_NE(Problem.find(Case.Words), std::string::npos) << Problem;
    }
}

// The area starts at the lowest address among table slots that point at a block. A slot pointing
// elsewhere, such as 0x50000, is ignored. An image with no language table gives
// LanguageTableAddress.
TEST(UnitDataCells, TheLanguageAreaStartsAtTheLowestBlock) {
    auto Image = ProgramImage();
    EXPECT_EQ(LanguageAreaStart(*Image), 0xFE000u);
    // Table slots are 4 cells apart, so this writes slot 1.
    Image->WriteLong(LanguageTableAddress + 4, 0xFD800, 0);
    EXPECT_EQ(LanguageAreaStart(*Image), 0xFD800u);
    // A pointer the merge would refuse points at no block.
    Image->WriteLong(LanguageTableAddress + 8, 0x50000, 0);
    EXPECT_EQ(LanguageAreaStart(*Image), 0xFD800u);
    TBinaryImage Window(0xC0000, 0x10000);
    EXPECT_EQ(LanguageAreaStart(Window), LanguageTableAddress);
}

// The adjusted word must be what the merge computes over the whole image with the value in.
TEST(UnitDataChecksum, AdjustedWordEqualsTheMergesSumOverThePatchedImage) {
    // The cases mix odd and even addresses and lengths, zero and 0xFF bytes, and a 64-byte run.
    // 0xFDFFD with length 3 ends at 0xFDFFF, the last cell below the language area at 0xFE000.
    struct TCase {
        std::uint32_t Address;
        TBytes Bytes;
    };
    const TCase Cases[] = {
        {0xFC100, {0x01, 0x02, 0x03, 0x04}},
        {0xFC201, {0x01, 0x02, 0x03, 0x04}},
        {0xA0101, {0x00}},
        {0xA0200, {0x00}},
        {0xFDFFD, {0x00, 0x00, 0x00}},
        {0xFC301, {'0', '0', '4', '2', '7'}},
        {0xFC401, {0xFF, 0x00, 0xFF}},
        {0xB0000, TBytes(64, 0x5A)},
    };
    const auto Base = ProgramImage();
    // A second image whose stored word is off by 0x1234: the adjustment keeps it off by as much.
    auto Wrong = ProgramImage();
    Wrong->WriteWord(ChecksumAddress,
                     static_cast<std::uint16_t>(Wrong->ReadWord(ChecksumAddress, 0) + 0x1234), 0);

    for (const TCase& Case : Cases) {
        SCOPED_TRACE(HexAddress(Case.Address));
        // Each case must first be an allowed cell range. Otherwise it would not test the
        // adjustment.
        ASSERT_EQ(UnitDataCellProblem(*Base, LanguageAreaStart(*Base), Case.Address,
                                      static_cast<std::uint32_t>(Case.Bytes.size())),
                  "");
        // UnitDataImage returns a new image with the bytes written and the checksum word adjusted.
        const auto Patched = UnitDataImage(*Base, Case.Address, Case.Bytes);
        for (std::size_t i = 0; i < Case.Bytes.size(); ++i)
            EXPECT_EQ(Patched->Cell(Case.Address + static_cast<std::uint32_t>(i)), Case.Bytes[i]);
        const std::uint16_t Adjusted = Patched->ReadWord(ChecksumAddress, 0);
        // A full recomputation over the patched image must reproduce the adjusted word.
        UpdateChecksum(*Patched);
        EXPECT_EQ(Adjusted, Patched->ReadWord(ChecksumAddress, 0));
        // AdjustedChecksum needs only the old word, the address and the bytes to reach the same
        // result.
        EXPECT_EQ(AdjustedChecksum(Base->ReadWord(ChecksumAddress, 0), Case.Address, Case.Bytes),
                  Adjusted);
        // The source image is left as it was.
        EXPECT_EQ(Base->Cell(Case.Address), TBinaryImage::UnwrittenCell);

        // The error carried over from the stored word shows that the adjustment works from that
        // word rather than from a fresh sum.
        const auto PatchedWrong = UnitDataImage(*Wrong, Case.Address, Case.Bytes);
        // The cast wraps the subtraction modulo 0x10000, matching a 16-bit word.
        EXPECT_EQ(static_cast<std::uint16_t>(PatchedWrong->ReadWord(ChecksumAddress, 0) - 0x1234),
                  Adjusted);
    }
}

// PatchUnitData writes in place. It refuses cells that already hold data, the fixed vector table,
// and cells in the checksum area when the image has no checksum word.
TEST(UnitDataChecksum, PatchRefusesWrittenCellsAndAMissingChecksumWord) {
    auto Image = ProgramImage();
    const std::uint16_t Word = Image->ReadWord(ChecksumAddress, 0);
    EXPECT_THROW(PatchUnitData(*Image, 0xFC0FE, {1, 2, 3, 4}), TUnitDataError);
    // Nothing of a refused value is written.
    EXPECT_EQ(Image->Cell(0xFC100), TBinaryImage::UnwrittenCell);
    EXPECT_EQ(Image->ReadWord(ChecksumAddress, 0), Word);
    // These three cells begin in the fixed vector table and are refused.
    EXPECT_THROW(PatchUnitData(*Image, 0xFFFFE, {1, 2, 3}), TUnitDataError);

    TBinaryImage Window(0xC0000, 0x10000);
    EXPECT_THROW(PatchUnitData(Window, 0xC0000, {1, 2}), TUnitDataError);
    EXPECT_EQ(Window.Cell(0xC0000), TBinaryImage::UnwrittenCell);
    // Outside the checksum area no word is needed.
    TBinaryImage Vectors(0xFF000, 0x1000);
    // 0xFF100 lies above the checksum word, so the patch succeeds without one and writes both
    // bytes.
    PatchUnitData(Vectors, 0xFF100, {1, 2});
    EXPECT_EQ(Vectors.Cell(0xFF101), 2);
}

} // namespace
