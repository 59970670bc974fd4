// The supported-ID table, ImageID and the lookup.
#include "image/SoftwareIds.h"
#include "image/BinaryImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TList = std::vector<std::string>;

void WriteID(TBinaryImage& Image, const std::vector<int>& Bytes) {
    for (std::size_t i = 0; i < Bytes.size(); ++i)
        if (Bytes[i] >= 0)
            Image.Cell(SoftwareIdAddresses[i]) = Bytes[i];
}

// The table is pinned item for item: five lines, each a comma-separated list whose first item is
// ErasedDeviceID, holding 3, 3, 2, 2 and 2 items. Every item is 20 characters long: seven
// two-digit hex bytes joined by six dashes.
TEST(SoftwareIds, TableIsExactlyAsDesigned) {
    const TList Expected = {
        "FF-FF-FF-FF-FF-FF-FF,A3-5C-19-2E-00-07-00,C1-2F-92-4C-14-54-31",
        "FF-FF-FF-FF-FF-FF-FF,F0-0B-33-1C-65-45-58,A3-5C-19-2E-52-00-6B",
        "FF-FF-FF-FF-FF-FF-FF,C4-4E-56-35-62-55-47",
        "FF-FF-FF-FF-FF-FF-FF,A3-5C-19-77-0D-00-6B",
        "FF-FF-FF-FF-FF-FF-FF,D1-0A-86-40-73-65-57",
    };
    EXPECT_EQ(SupportedSoftwareIDs, Expected);
    // A two-item line with no blanks is 20 + 1 + 20 = 41 characters, so the third line has nothing
    // around its comma.
    EXPECT_EQ(SupportedSoftwareIDs[2].size(), 41u);
    const std::size_t Counts[] = {3, 3, 2, 2, 2};
    for (std::size_t i = 0; i < SupportedSoftwareIDs.size(); ++i) {
        const TList IDs = SplitSoftwareIDs(SupportedSoftwareIDs[i]);
        EXPECT_EQ(IDs.size(), Counts[i]);
        EXPECT_EQ(IDs[0], ErasedDeviceID);
        for (const auto& ID : IDs)
            EXPECT_EQ(ID.size(), 20u);
    }
}

// The seven ID cells are not evenly spaced. They step by 4, except that 0xFFFE3 to 0xFFFEB steps
// by 8.
TEST(SoftwareIds, Addresses) {
    const std::array<std::uint32_t, 7> Expected = {0xFFFDF, 0xFFFE3, 0xFFFEB, 0xFFFEF,
                                                   0xFFFF3, 0xFFFF7, 0xFFFFB};
    EXPECT_EQ(SoftwareIdAddresses, Expected);
}

// These are the exact texts shown when an image's ID matches no line of the table.
TEST(SoftwareIds, Messages) {
    EXPECT_EQ(UnknownSoftwareIDMessage, "Unable to match Software to known ID list");
    EXPECT_EQ(UnknownSoftwareIDTitle, "Data Error");
}

// Each case writes an ID into a fresh image. It then checks three things: the dash-joined text
// that ImageID reads, the table line that FindSoftwareIDs reports, and the items of that line.
TEST(SoftwareIds, ImageIDAndLine) {
    struct TCase {
        const char* Name;
        std::vector<int> Bytes; // -1: not written
        std::string ID;
        // Line is a zero-based index into SupportedSoftwareIDs, or -1 when no line holds the ID.
        int Line;
        // These are the items that FindSoftwareIDs returns. On a miss they are still the last
        // line's items, which is why the unmatched cases expect Line5.
        TList IDs;
    };
    const TList Line1 = {"FF-FF-FF-FF-FF-FF-FF", "A3-5C-19-2E-00-07-00", "C1-2F-92-4C-14-54-31"};
    const TList Line2 = {"FF-FF-FF-FF-FF-FF-FF", "F0-0B-33-1C-65-45-58", "A3-5C-19-2E-52-00-6B"};
    const TList Line4 = {"FF-FF-FF-FF-FF-FF-FF", "A3-5C-19-77-0D-00-6B"};
    const TList Line5 = {"FF-FF-FF-FF-FF-FF-FF", "D1-0A-86-40-73-65-57"};
    const TCase Cases[] = {
        {"line 4", {0xA3, 0x5C, 0x19, 0x77, 0x0D, 0x00, 0x6B}, "A3-5C-19-77-0D-00-6B", 3, Line4},
        {"line 1", {0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x00}, "A3-5C-19-2E-00-07-00", 0, Line1},
        {"third ID of line 2",
         {0xA3, 0x5C, 0x19, 0x2E, 0x52, 0x00, 0x6B},
         "A3-5C-19-2E-52-00-6B",
         1,
         Line2},
        {"line 5", {0xD1, 0x0A, 0x86, 0x40, 0x73, 0x65, 0x57}, "D1-0A-86-40-73-65-57", 4, Line5},
        {"not written", {}, "FF-FF-FF-FF-FF-FF-FF", 0, Line1},
        {"written FF",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "FF-FF-FF-FF-FF-FF-FF",
         0,
         Line1},
        {"partly written", {0xA3, 0x5C, 0x19, 0x77, -1, -1, -1}, "A3-5C-19-77-FF-FF-FF", -1, Line5},
        {"leading zero", {7, 0, 1, 2, 3, 4, 5}, "07-00-01-02-03-04-05", -1, Line5},
    };
    for (const auto& Case : Cases) {
        // Each case gets a new image so that no earlier case's cells carry over.
        TBinaryImage Image(0xA0000, 0x60000);
        WriteID(Image, Case.Bytes);
        EXPECT_EQ(ImageID(Image), Case.ID) << Case.Name;
        const TSoftwareIDMatch Match = FindSoftwareIDs(ImageID(Image));
        EXPECT_EQ(Match.Line, Case.Line) << Case.Name;
        // Found() must agree with Line >= 0 on every case.
        EXPECT_EQ(Match.Found(), Case.Line >= 0) << Case.Name;
        EXPECT_EQ(Match.IDs, Case.IDs) << Case.Name;
    }
}

// Cells around the ID addresses are zeroed first, yet the text holds only the written bytes. So
// ImageID reads each byte from its own address rather than from a contiguous run.
TEST(SoftwareIds, ImageIDReadsOnlyTheIDAddresses) {
    TBinaryImage Image(0xA0000, 0x60000);
    for (std::uint32_t a = 0xFFFDC; a <= 0xFFFFF; ++a)
        Image.Cell(a) = 0x00;
    WriteID(Image, {0xA3, 0x5C, 0x19, 0x77, 0x0D, 0x00, 0x6B});
    EXPECT_EQ(ImageID(Image), "A3-5C-19-77-0D-00-6B");
}

// Items are compared whole, regardless of letter case. A dropped last digit or a trailing blank
// misses, and the empty string matches nothing. The erased ID sits in every line, so the first
// line, 0, wins.
TEST(SoftwareIds, LookupIgnoresLetterCaseAndComparesWholeItems) {
    EXPECT_EQ(FindSoftwareIDs("a3-5c-19-77-0d-00-6b").Line, 3);
    EXPECT_EQ(FindSoftwareIDs("ff-ff-ff-ff-ff-ff-ff").Line, 0);
    EXPECT_EQ(FindSoftwareIDs("A3-5C-19-77-0D-00-6").Line, -1) << "no prefix match";
    EXPECT_EQ(FindSoftwareIDs("A3-5C-19-77-0D-00-6B ").Line, -1);
    EXPECT_EQ(FindSoftwareIDs("").Line, -1);
    EXPECT_TRUE(SameSoftwareID("c4-4E-56-35-62-55-47", "C4-4e-56-35-62-55-47"));
    EXPECT_FALSE(SameSoftwareID("C4-4E-56-35-62-55-47", "C4-4E-56-35-62-55-48"));
}

TEST(SoftwareIds, OtherTables) {
    const TList Empty;
    const TSoftwareIDMatch None = FindSoftwareIDs("FF-FF-FF-FF-FF-FF-FF", Empty);
    EXPECT_FALSE(None.Found());
    EXPECT_TRUE(None.IDs.empty());
    const TList Table = {"A, B", "C ,D,E", "F"};
    EXPECT_EQ(FindSoftwareIDs("b", Table).Line, 0);
    EXPECT_EQ(FindSoftwareIDs("E", Table).IDs, (TList{"C", "D", "E"}));
    const TSoftwareIDMatch Miss = FindSoftwareIDs("G", Table);
    EXPECT_EQ(Miss.Line, -1);
    EXPECT_EQ(Miss.IDs, TList{"F"}) << "the last line's items stay";
}

// Commas separate items and blanks around them are trimmed. A blank-only line yields no items. A
// space or tab between two words also separates them. An empty or blank-only piece between commas,
// or at either end, is kept as an empty item.
TEST(SoftwareIds, Split) {
    struct TCase {
        std::string Line;
        TList Items;
    };
    const TCase Cases[] = {
        {"", {}},
        {"   ", {}},
        {"A", {"A"}},
        {"A,B", {"A", "B"}},
        {"A,B,C", {"A", "B", "C"}},
        {"A B", {"A", "B"}},
        {" A , B ", {"A", "B"}},
        {"A,,B", {"A", "", "B"}},
        {"A, ,B", {"A", "", "B"}},
        {"A,", {"A", ""}},
        {",A", {"", "A"}},
        {"A\tB", {"A", "B"}},
    };
    // The input is quoted in the failure message so that leading and trailing blanks stay visible.
    for (const auto& Case : Cases)
        EXPECT_EQ(SplitSoftwareIDs(Case.Line), Case.Items) << "\"" << Case.Line << "\"";
}

} // namespace
