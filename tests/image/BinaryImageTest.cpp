// The memory image.
#include "image/BinaryImage.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace {

// Tests compare raw cells against UnwrittenCell, the value held by a cell never written, while
// ByteAt, ReadWord and ReadLong report such a cell as 0xFF.
constexpr std::int32_t Unwritten = TBinaryImage::UnwrittenCell;

// An image starting at 0xA0000 with size 0x60000 ends at 0xA0000 + 0x60000 - 1 = 0xFFFFF.
// HighestAddress starts at the start address. Every cell is unwritten, so word and long reads give
// all ones in either byte order.
TEST(BinaryImage, NewProgramImageIsEmpty) {
    TBinaryImage Image(0xA0000, 0x60000);
    EXPECT_EQ(Image.StartAddress(), 0xA0000u);
    EXPECT_EQ(Image.Size(), 0x60000u);
    EXPECT_EQ(Image.EndAddress(), 0xFFFFFu);
    EXPECT_EQ(Image.HighestAddress(), 0xA0000u);
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a) {
        ASSERT_EQ(Image.Cell(a), Unwritten) << std::hex << a;
        ASSERT_EQ(Image.ByteAt(a), 0xFF);
    }
    EXPECT_EQ(Image.ReadWord(0xA0000, 0), 0xFFFF);
    EXPECT_EQ(Image.ReadLong(0xFFFFC, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Image.ReadLong(0xA0000, 1), 0xFFFFFFFFu);
}

// Each case writes 0x12345678 at 0x1010 and checks the four cells in turn. Only a flag of exactly
// 1 stores the high byte first, so 0, 2 and 0xFF all give little-endian order. Reading back with
// the same flag returns the value in every case.
TEST(BinaryImage, ByteOrderOfLongs) {
    struct TCase {
        std::uint8_t BigEndian;
        std::uint8_t Expected[4];
    };
    // Only the value 1 means big-endian.
    const TCase Cases[] = {{0, {0x78, 0x56, 0x34, 0x12}},
                           {1, {0x12, 0x34, 0x56, 0x78}},
                           {2, {0x78, 0x56, 0x34, 0x12}},
                           {0xFF, {0x78, 0x56, 0x34, 0x12}}};
    for (const auto& Case : Cases) {
        TBinaryImage Image(0x1000, 0x100);
        Image.WriteLong(0x1010, 0x12345678, Case.BigEndian);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Image.Cell(0x1010 + i), Case.Expected[i]) << int(Case.BigEndian);
        EXPECT_EQ(Image.ReadLong(0x1010, Case.BigEndian), 0x12345678u);
        EXPECT_EQ(Image.HighestAddress(), 0x1000u) << "WriteLong does not raise HighestAddress";
    }
}

// Writing 0xBEEF little-endian puts 0xEF at the lower address. Reading the same two cells
// big-endian gives 0xEFBE, so the flag only chooses the order and stores nothing with the data.
TEST(BinaryImage, ByteOrderOfWords) {
    TBinaryImage Image(0, 0x10);
    Image.WriteWord(2, 0xBEEF, 0);
    EXPECT_EQ(Image.Cell(2), 0xEF);
    EXPECT_EQ(Image.Cell(3), 0xBE);
    EXPECT_EQ(Image.ReadWord(2, 0), 0xBEEF);
    EXPECT_EQ(Image.ReadWord(2, 1), 0xEFBE);
    Image.WriteWord(4, 0xBEEF, 1);
    EXPECT_EQ(Image.Cell(4), 0xBE);
    EXPECT_EQ(Image.Cell(5), 0xEF);
}

// Only cell 0x104 holds data, and the unwritten cells around it fill in as 0xFF. For example, the
// little-endian long at 0x103 joins FF, 34, FF, FF into 0xFFFF34FF.
TEST(BinaryImage, UnwrittenCellReadsAsFF) {
    TBinaryImage Image(0x100, 0x10);
    Image.Cell(0x104) = 0x34;
    EXPECT_EQ(Image.ReadWord(0x104, 0), 0xFF34);
    EXPECT_EQ(Image.ReadWord(0x104, 1), 0x34FF);
    EXPECT_EQ(Image.ReadLong(0x103, 0), 0xFFFF34FFu);
    Image.Cell(0x105) = 0xFF; // written 0xFF differs from unwritten only in the cell
    EXPECT_EQ(Image.Cell(0x105), 0xFF);
    EXPECT_EQ(Image.Cell(0x106), Unwritten);
    EXPECT_EQ(Image.ByteAt(0x105), Image.ByteAt(0x106));
}

// WriteLong and WriteWord replace whatever a cell held without complaint, unlike the HEX loader,
// which refuses to overwrite data.
TEST(BinaryImage, WritesOverwriteWhateverTheCellHeld) {
    TBinaryImage Image(0, 8);
    Image.Cell(0) = 0x11;
    Image.WriteLong(0, 0xAABBCCDD, 0);
    EXPECT_EQ(Image.ReadLong(0, 0), 0xAABBCCDDu);
    Image.WriteWord(6, 0x0102, 0);
    EXPECT_EQ(Image.ReadWord(6, 0), 0x0102);
}

// Every case fills 0x1000..0x10FF with 0x5A, clears, then checks which cells became unwritten.
// ClearRange clears only the overlap of the range with the image, and a range outside the image is
// no error.
TEST(BinaryImage, ClearRange) {
    struct TCase {
        const char* Name;
        std::uint32_t Address, Count;
        std::uint32_t FirstCleared, LastCleared; // LastCleared < FirstCleared: nothing
    };
    // Image 0x1000..0x10FF, all written.
    const TCase Cases[] = {
        {"inside", 0x1010, 0x10, 0x1010, 0x101F},
        {"count 0", 0x1010, 0, 1, 0},
        {"over both ends", 0x0F00, 0x300, 0x1000, 0x10FF},
        {"from below into", 0x0FF0, 0x20, 0x1000, 0x100F},
        {"from inside out", 0x10F0, 0x100, 0x10F0, 0x10FF},
        {"wholly below", 0x0, 0x1000, 1, 0},
        {"wholly above", 0x1100, 0x100, 1, 0},
        {"difference of lower and higher", 0x1080, 0x1040u - 0x1080u, 1, 0},
        {"end wraps to 0", 0xFFFFFF00u, 0x100, 1, 0},
        {"whole address space but one", 0, 0xFFFFFFFFu, 0x1000, 0x10FF},
    };
    // A range whose end passes 2^32 clears nothing. 0xFFFFFF00 + 0x100 wraps to 0. The count
    // 0x1040 - 0x1080 is a huge unsigned value, so from 0x1080 it wraps to 0x1040, below its
    // start. 0 + 0xFFFFFFFF does not wrap, so it covers the whole image.
    for (const auto& Case : Cases) {
        TBinaryImage Image(0x1000, 0x100);
        for (std::uint32_t a = 0x1000; a < 0x1100; ++a)
            Image.Cell(a) = 0x5A;
        // The time bound checks that the work follows the overlap with the image rather than
        // Count, which reaches 0xFFFFFFFF in one case.
        const auto Started = std::chrono::steady_clock::now();
        Image.ClearRange(Case.Address, Case.Count);
        EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::milliseconds(100))
            << Case.Name << ": the cost follows the image, not the count";
        for (std::uint32_t a = 0x1000; a < 0x1100; ++a) {
            const bool Cleared = a >= Case.FirstCleared && a <= Case.LastCleared;
            ASSERT_EQ(Image.Cell(a), Cleared ? Unwritten : 0x5A)
                << Case.Name << " " << std::hex << a;
        }
    }
}

TEST(BinaryImage, ImageAtTheTopOfTheAddressSpace) {
    TBinaryImage Image(0xFFFFFF00u, 0x100);
    EXPECT_EQ(Image.EndAddress(), 0xFFFFFFFFu);
    Image.WriteLong(0xFFFFFFFCu, 0x01020304, 0);
    EXPECT_EQ(Image.ReadLong(0xFFFFFFFCu, 0), 0x01020304u);
    Image.ClearRange(0xFFFFFFF0u, 0x0F);
    EXPECT_EQ(Image.Cell(0xFFFFFFFEu), Unwritten);
    EXPECT_EQ(Image.Cell(0xFFFFFFFFu), 0x01) << "the end address is not below Address + Count";
    EXPECT_FALSE(Image.Contains(0));
    // A word at the last address would need address 0xFFFFFFFF + 1, so the read raises rather than
    // taking its second byte from address 0.
    EXPECT_THROW(Image.ReadWord(0xFFFFFFFFu, 0), Exception) << "no wrap to address 0";
}

// CopyFrom copies cell by cell and returns false when it reaches a destination cell that is
// already written. That cell and every cell after it stay as they were, while the four cells
// before it keep the copied values.
TEST(BinaryImage, CopyFromStopsAtTheFirstWrittenCell) {
    TBinaryImage Source(0, 0x10);
    for (std::uint32_t a = 0; a < 0x10; ++a)
        Source.Cell(a) = static_cast<std::int32_t>(0x40 + a);
    TBinaryImage Target(0x100, 0x20);
    Target.Cell(0x104) = 0x99; // the fifth cell of the destination
    EXPECT_FALSE(Target.CopyFrom(0x100, &Source, 0, 8));
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Target.Cell(0x100 + i), static_cast<std::int32_t>(0x40 + i));
    EXPECT_EQ(Target.Cell(0x104), 0x99);
    EXPECT_EQ(Target.Cell(0x105), Unwritten);
}

// Destination addresses outside the target are skipped without error, so copies hanging over
// either end still return true. Source cell 0xC is unwritten and arrives unwritten. Copying raises
// no HighestAddress.
TEST(BinaryImage, CopyFromSkipsCellsOutsideAndCopiesUnwrittenAsUnwritten) {
    TBinaryImage Source(0, 0x10);
    for (std::uint32_t a = 0; a < 0x10; ++a)
        if (a != 0xC)
            Source.Cell(a) = static_cast<std::int32_t>(a);
    TBinaryImage Target(0x100, 0x10);
    Target.Cell(0x100) = 7;
    // Destination 0xF8..0x107: the first eight addresses lie below the image.
    EXPECT_TRUE(Target.CopyFrom(0x108, &Source, 0, 0x10)); // 0x108..0x117, half above
    EXPECT_TRUE(Target.CopyFrom(0x0FC, &Source, 0, 4));    // wholly below: nothing happens
    for (std::uint32_t a = 0x108; a < 0x110; ++a)
        EXPECT_EQ(Target.Cell(a), static_cast<std::int32_t>(a - 0x108));
    EXPECT_EQ(Target.Cell(0x100), 7);
    TBinaryImage Second(0x100, 0x10);
    EXPECT_TRUE(Second.CopyFrom(0x100, &Source, 0, 0x10));
    EXPECT_EQ(Second.Cell(0x10C), Unwritten) << "raw cell copied";
    EXPECT_EQ(Second.HighestAddress(), 0x100u);
    EXPECT_TRUE(Second.CopyFrom(0x100, &Source, 0, 0)) << "count 0 copies nothing";
}

// Each lambda touches an address outside 0x1000..0x100F, either wholly or through the tail of a
// word or long. All of them must throw Exception, and a write that would run off an end stores
// none of its bytes.
TEST(BinaryImage, AccessOutsideTheImageRaises) {
    TBinaryImage Image(0x1000, 0x10);
    const TBinaryImage& Const = Image;
    const std::function<void()> Cases[] = {
        [&] { Image.Cell(0x0FFF) = 1; },
        [&] { Image.Cell(0x1010) = 1; },
        [&] { (void)Const.Cell(0x1010); },
        [&] { (void)Image.ByteAt(0x0FFF); },
        [&] { (void)Image.ByteAt(0x1010); },
        [&] { (void)Image.ReadWord(0x100F, 0); },
        [&] { (void)Image.ReadLong(0x100D, 0); },
        [&] { (void)Image.ReadLong(0x0FFF, 1); },
        [&] { Image.WriteWord(0x100F, 0x1234, 0); },
        [&] { Image.WriteLong(0x100E, 0x12345678, 0); },
        [&] { Image.WriteLong(0xFFE, 0x12345678, 1); },
    };
    for (const auto& Case : Cases)
        EXPECT_THROW(Case(), Exception);
    // A failing write changes no cell.
    for (std::uint32_t a = 0x1000; a < 0x1010; ++a)
        EXPECT_EQ(Image.Cell(a), Unwritten);
    try {
        (void)Image.ByteAt(0x2000);
    } catch (const Exception& E) {
        // The message gives the address and the image range in hexadecimal, with the range end
        // inclusive.
        EXPECT_STREQ(E.what(), "Address 0x2000 is outside the image 0x1000..0x100F");
    }
}

// Unlike the destination, the source range is not clipped: reading 8 cells from a 4-byte source
// raises.
TEST(BinaryImage, CopyFromSourceOutsideRaises) {
    TBinaryImage Source(0, 4);
    TBinaryImage Target(0, 8);
    EXPECT_THROW(Target.CopyFrom(0, &Source, 0, 8), Exception);
}

} // namespace
