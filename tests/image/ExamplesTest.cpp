// The committed example files: what the demo, the command line and the benchmarks rely on.
#include "TestFiles.h"
#include "core/Exception.h"
#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"
#include "image/SoftwareIds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace px80test;

namespace {

using TList = std::vector<std::string>;

// PX80_EXAMPLES_DIR is a macro naming the folder that holds the committed example files.
const std::string Examples = PX80_EXAMPLES_DIR;

std::string Example(const std::string& Name) {
    return Examples + "/" + Name;
}

// The order of these seven names matches the Lower and Upper arrays below and the order of entries
// in the language table after loading.
const TList Compatible = {"english.hex", "german.hex", "french.hex", "spanish.hex",
                          "italian.hex", "dutch.hex",  "polish.hex"};

// Builds full paths for the languages and hands them with the program to LoadImage. LoadImage
// fills Image and adds one "Reading <name>" line to Log for each file. A failure surfaces as
// Exception.
std::unique_ptr<TBinaryImage> Load(const std::string& Program, const TList& Languages,
                                   TLogLines& Log) {
    std::unique_ptr<TBinaryImage> Image;
    TList Files;
    for (const auto& Name : Languages)
        Files.push_back(Example(Name));
    LoadImage(Example(Program), Files, Image, Log);
    return Image;
}

// Runs UpdateChecksum on a fresh copy, so the image under test keeps its stored word. Comparing
// that word with this result shows whether it is already correct. The copy starts empty, so
// CopyFrom meets no written cell.
std::uint16_t StoredChecksumAfterUpdate(const TBinaryImage& Image) {
    TBinaryImage Copy(Image.StartAddress(), Image.Size());
    Copy.CopyFrom(Copy.StartAddress(), &Image, Image.StartAddress(), Image.Size());
    UpdateChecksum(Copy);
    return Copy.ReadWord(ChecksumAddress, 0);
}

TEST(Examples, ProgramAsRead) {
    TLogLines Log;
    const auto Image = Load("program.hex", {}, Log);
    ASSERT_TRUE(Image);
    EXPECT_EQ(Log.Lines, TList{"Reading program.hex"});
    EXPECT_EQ(ImageID(*Image), "A3-5C-19-77-0D-00-6B");
    const TSoftwareIDMatch Match = FindSoftwareIDs(ImageID(*Image));
    EXPECT_EQ(Match.Line, 3);
    EXPECT_EQ(Match.IDs, (TList{"FF-FF-FF-FF-FF-FF-FF", "A3-5C-19-77-0D-00-6B"}));
    const TLanguageBounds Default = ReadLanguageBounds(*Image, LanguageTableAddress);
    EXPECT_EQ(Default.LowerBound, 3u);
    EXPECT_EQ(Default.UpperBound, 5u) << "software level 5";
    const TLanguageBounds Second = ReadLanguageBounds(*Image, LanguageTableAddress + 4);
    EXPECT_EQ(Second.LowerBound, 4u);
    EXPECT_EQ(Second.UpperBound, 6u);
    EXPECT_EQ(Image->ReadLong(LanguageTableAddress + 8, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Image->ReadWord(ChecksumAddress, 0), StoredChecksumAfterUpdate(*Image))
        << "the program file carries a correct checksum word";
    EXPECT_EQ(Image->HighestAddress(), 0xFFFFFu);

    // A few hundred KB over several flash blocks, some of them only partly covered.
    std::size_t Written = 0;
    // Six counters, one per 64 KiB block from 0xA0000. (a - 0xA0000) >> 16 maps 0xB1234 to 1 and
    // 0xFFFFF to 5, so blocks 0 and 1 must be full while blocks 3 and 5 are partly written.
    std::vector<std::size_t> PerBlock(6);
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a)
        if (Image->Cell(a) != TBinaryImage::UnwrittenCell) {
            ++Written;
            ++PerBlock[(a - 0xA0000) >> 16];
        }
    EXPECT_GT(Written, 200u * 1024);
    EXPECT_EQ(PerBlock[0], 0x10000u);
    EXPECT_EQ(PerBlock[1], 0x10000u);
    EXPECT_GT(PerBlock[3], 0u);
    EXPECT_LT(PerBlock[3], 0x10000u);
    EXPECT_GT(PerBlock[5], 0u);
    EXPECT_LT(PerBlock[5], 0x10000u);
}

// After seven languages are merged, the pointers read from the table must fall strictly, starting
// below LanguageTableAddress itself, and stay 16-byte aligned. Each entry's bounds must match its
// file, and the stored checksum must still match what UpdateChecksum computes.
TEST(Examples, ProgramWithSevenLanguages) {
    TLogLines Log;
    const auto Image = Load("program.hex", Compatible, Log);
    ASSERT_TRUE(Image);
    TList Expected = {"Reading program.hex"};
    for (const auto& Name : Compatible)
        Expected.push_back("Reading " + Name);
    EXPECT_EQ(Log.Lines, Expected);
    const std::uint32_t Lower[] = {3, 4, 5, 1, 5, 2, 5};
    const std::uint32_t Upper[] = {5, 6, 5, 5, 9, 7, 12};
    std::uint32_t Previous = LanguageTableAddress;
    for (std::uint32_t i = 0; i < 7; ++i) {
        const std::uint32_t P = Image->ReadLong(LanguageTableAddress + 4 * i, 0);
        EXPECT_LT(P, Previous);
        EXPECT_EQ(P % 16, 0u);
        Previous = P;
        const TLanguageBounds Bounds = ReadLanguageBounds(*Image, LanguageTableAddress + 4 * i);
        EXPECT_EQ(Bounds.LowerBound, Lower[i]) << Compatible[i];
        EXPECT_EQ(Bounds.UpperBound, Upper[i]) << Compatible[i];
    }
    EXPECT_EQ(Image->ReadWord(ChecksumAddress, 0), StoredChecksumAfterUpdate(*Image));
    EXPECT_EQ(ImageID(*Image), "A3-5C-19-77-0D-00-6B");
    EXPECT_EQ(Image->Cell(0xFEFFC), TBinaryImage::UnwrittenCell);
}

// Each compatible language loads alone. The incompatible file raises only after its "Reading" line
// is logged, yet it loads as a HEX file by itself, so the refusal comes from the compatibility
// check, not from parsing.
TEST(Examples, EachLanguageAloneAndTheIncompatibleOne) {
    for (const auto& Name : Compatible) {
        TLogLines Log;
        EXPECT_TRUE(Load("program.hex", {Name}, Log)) << Name;
    }
    TLogLines Log;
    std::unique_ptr<TBinaryImage> Image;
    try {
        Image = Load("program.hex", {"english.hex", "incompatible.hex"}, Log);
        FAIL();
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "Last language is incompatible with software");
    }
    EXPECT_EQ(Log.Lines.back(), "Reading incompatible.hex");
    TBinaryImage Language(0, LanguageImageSize);
    Language.LoadFromHexFile(Example("incompatible.hex"));
    EXPECT_GT(Language.HighestAddress(), 0u);
}

// old_program.hex has the same ID as program.hex but ends its default bounds at 4 and differs in
// more than 100000 cells of 0xA0000..0xFFFFF.
TEST(Examples, OldProgram) {
    TLogLines Log;
    const auto Old = Load("old_program.hex", {}, Log);
    const auto New = Load("program.hex", {}, Log);
    ASSERT_TRUE(Old && New);
    EXPECT_EQ(ImageID(*Old), ImageID(*New));
    EXPECT_EQ(ReadLanguageBounds(*Old, LanguageTableAddress).UpperBound, 4u);
    EXPECT_EQ(Old->ReadWord(ChecksumAddress, 0), StoredChecksumAfterUpdate(*Old));
    std::size_t Different = 0;
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a)
        Different += Old->Cell(a) != New->Cell(a);
    EXPECT_GT(Different, 100000u);
}

// Each language file, loaded into an image at address 0, must write address 0 and reach past
// 0x1000.
TEST(Examples, LanguageFilesStartAtZeroAndFitTheirImage) {
    TList All = Compatible;
    All.push_back("incompatible.hex");
    for (const auto& Name : All) {
        TBinaryImage Language(0, LanguageImageSize);
        Language.LoadFromHexFile(Example(Name));
        EXPECT_NE(Language.Cell(0), TBinaryImage::UnwrittenCell) << Name;
        EXPECT_GT(Language.HighestAddress(), 0x1000u) << Name;
    }
}

// Runs make_examples.py into a temporary folder and compares each output byte for byte with the
// committed file. The test is skipped where python3 cannot be started.
TEST(Examples, AreWhatTheScriptMakes) {
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 not installed";
    TTempDir Dir;
    const std::string Command =
        "python3 '" + Example("make_examples.py") + "' '" + Dir.Path() + "' >/dev/null";
    ASSERT_EQ(std::system(Command.c_str()), 0);
    TList All = Compatible;
    All.insert(All.end(), {"incompatible.hex", "program.hex", "old_program.hex"});
    for (const auto& Name : All) {
        std::ifstream A(Example(Name), std::ios::binary);
        std::ifstream B(Dir.File(Name), std::ios::binary);
        // An unopened stream reads as an empty string, which the check that the committed text is
        // not empty catches.
        const std::string Committed((std::istreambuf_iterator<char>(A)), {});
        const std::string Made((std::istreambuf_iterator<char>(B)), {});
        EXPECT_FALSE(Committed.empty()) << Name;
        EXPECT_TRUE(Committed == Made) << Name << " differs from what make_examples.py writes";
    }
}

} // namespace
