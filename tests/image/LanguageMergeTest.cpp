// Language merging.
#include "image/LanguageMerge.h"
#include "TestFiles.h"
#include "core/Exception.h"
#include "image/BinaryImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace px80test;

namespace {

// Cells that no file wrote hold this value; the tests use it to check that areas were cleared or
// left as gaps.
constexpr std::int32_t Unwritten = TBinaryImage::UnwrittenCell;
using TList = std::vector<std::string>;

// Stacks blocks below the table as MergeLanguage does, filling slots 0.., and returns the
// placement addresses.
std::vector<std::uint32_t> PlaceLanguages(TByteMap& Program, const std::vector<TBytes>& Blocks) {
    // Each block goes at (previous placement - its size) rounded down to 16 bytes, and slot i
    // receives that address. For example, a 0x21-byte block under 0xFEFE0 gives 0xFEFBF & ~0xF =
    // 0xFEFB0.
    std::vector<std::uint32_t> Placed;
    std::uint32_t Placement = LanguageTableAddress;
    for (std::size_t i = 0; i < Blocks.size(); ++i) {
        // The cast keeps the subtraction in 32 bits before the mask; the mask leaves up to 15
        // unwritten bytes between a block's end and the placement above it.
        Placement = static_cast<std::uint32_t>(Placement - Blocks[i].size()) & ~0xFu;
        Put(Program, Placement, Blocks[i]);
        PutLong(Program, LanguageTableAddress + 4 * static_cast<std::uint32_t>(i), Placement);
        Placed.push_back(Placement);
    }
    return Placed;
}

// A program with code at 0xA0000.. and 0xF0000.., a default language with bounds 3..5 and
// a checksum word that is deliberately wrong (0x1234).
TByteMap BaseProgram(const std::string& Lower = "3", const std::string& Upper = "5") {
    TByteMap Program;
    // The two ranges carry different patterns (a and ~a), so later checks such as 0xF00FF == 0x00
    // and 0xA00FF == 0xFF notice if either range is disturbed.
    for (std::uint32_t a = 0; a < 0x100; ++a) {
        Program[0xA0000 + a] = static_cast<std::uint8_t>(a);
        Program[0xF0000 + a] = static_cast<std::uint8_t>(~a);
    }
    // Slot 0 gets a 0x120-byte default language with the given bounds; the Upper argument is the
    // software level that the compatibility tests vary.
    PlaceLanguages(Program, {LanguageBlock(Lower, Upper, 0x120)});
    // The bytes 0x34, 0x12 read back as the word 0x1234, so a test can tell whether the load
    // recomputed the checksum.
    Put(Program, ChecksumAddress, {0x34, 0x12});
    return Program;
}

// The checksum word as the merge defines it, computed independently.
std::uint16_t ReferenceChecksum(const TBinaryImage& Image) {
    // Each word from 0xA0000 to 0xFEFFC adds 0xFFFF - word modulo 0x10000, and 1 is subtracted at
    // the end. A range of all unwritten words, each read as 0xFFFF, sums to 0 and gives 0xFFFF. A
    // single word 0x0001 adds 0xFFFE and gives 0xFFFD. The checksum word itself and everything
    // above it are excluded.
    unsigned Sum = 0;
    for (std::uint32_t a = 0xA0000; a < 0xFEFFE; a += 2)
        Sum = (Sum + 0xFFFF - Image.ReadWord(a, 0)) & 0xFFFF;
    return static_cast<std::uint16_t>((Sum - 1) & 0xFFFF);
}

// Holds the temporary folder, log and image that LoadImage fills. One TLoad may serve several Run
// calls, each of which replaces or resets Image.
struct TLoad {
    TTempDir Dir;
    TLogLines Log;
    std::unique_ptr<TBinaryImage> Image;

    std::string Program(const TByteMap& Bytes, const std::string& Name = "program.hex") {
        return Dir.Write(Name, HexText(Bytes));
    }
    std::string Language(const std::string& Name, const TBytes& Block) {
        return Dir.Write(Name, LanguageHex(Block));
    }
    // Runs LoadImage; returns "" or the message with the folder taken out.
    std::string Run(const std::string& ProgramFile, const TList& Languages) {
        try {
            // Only Exception is caught; any other exception leaves Run and fails the test.
            LoadImage(ProgramFile, Languages, Image, Log);
        } catch (const Exception& E) {
            std::string Message = E.what();
            // Every occurrence of "<folder>/" is cut out, so expected messages can name bare
            // files, as in "Cannot open file missing.hex".
            for (std::size_t At; (At = Message.find(Dir.Path() + "/")) != std::string::npos;)
                Message.erase(At, Dir.Path().size() + 1);
            return Message;
        }
        return "";
    }
};

// --- ExtractName -------------------------------------------------------------------------

TEST(ExtractName, TakesThePartAfterTheLastSeparator) {
    // Both '/' and '\' count as separators, even mixed in one path. A trailing separator or an
    // empty path gives an empty name.
    const std::pair<std::string, std::string> Cases[] = {
        {"program.hex", "program.hex"},
        {"/home/op/fw/program.hex", "program.hex"},
        {"fw/program.hex", "program.hex"},
        {"C:\\Firmware\\PX80\\german.hex", "german.hex"},
        {"C:\\Firmware/PX80\\german.hex", "german.hex"},
        {"/mnt/c\\dir/french.hex", "french.hex"},
        {"folder/", ""},
        {"", ""},
    };
    for (const auto& [Path, Name] : Cases)
        EXPECT_EQ(ExtractName(Path), Name) << Path;
}

// --- LoadImage ---------------------------------------------------------------------------

TEST(LoadImage, WithoutLanguagesTheImageIsTheProgramFileAsRead) {
    TLoad L;
    const TByteMap Bytes = BaseProgram();
    const std::string File = L.Program(Bytes);
    // After the run the log holds only the new "Reading" line, which shows that LoadImage clears
    // the log before writing to it.
    L.Log.Append("old line");
    ASSERT_EQ(L.Run(File, {}), "");
    ASSERT_TRUE(L.Image);
    EXPECT_EQ(L.Log.Lines, TList{"Reading program.hex"});
    EXPECT_EQ(L.Image->StartAddress(), ProgramImageStart);
    EXPECT_EQ(L.Image->Size(), ProgramImageSize);
    // A plain load of the same file into the same window is the reference; with no languages every
    // cell must match it.
    TBinaryImage Direct(0xA0000, 0x60000);
    Direct.LoadFromHexFile(File);
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a)
        ASSERT_EQ(L.Image->Cell(a), Direct.Cell(a)) << std::hex << a;
    // The deliberately wrong 0x1234 survives, so without languages the checksum word is not
    // rewritten.
    EXPECT_EQ(L.Image->ReadWord(ChecksumAddress, 0), 0x1234) << "checksum not recomputed";
    // HighestAddress reports the highest byte the program file holds.
    EXPECT_EQ(L.Image->HighestAddress(), 0xFEFFFu);
}

TEST(LoadImage, NoDefaultLanguage) {
    struct TCase {
        const char* Name;
        std::function<void(TByteMap&)> Change;
        TList Languages;
    };
    // Erasing the four bytes leaves slot 0 unwritten, which counts as having no default language.
    auto NoSlot0 = [](TByteMap& P) {
        for (std::uint32_t i = 0; i < 4; ++i)
            P.erase(LanguageTableAddress + i);
    };
    const TCase Cases[] = {
        {"no slot 0, no languages", NoSlot0, {}},
        {"no slot 0, one language", NoSlot0, {"english.hex"}},
        {"slot 0 written FF FF FF FF",
         [](TByteMap& P) { PutLong(P, LanguageTableAddress, ~0u); },
         {}},
        {"only slot 1 filled",
         [&](TByteMap& P) {
             // The slot 0 pointer is read low byte first before slot 0 is erased and is then moved
             // to slot 1, so a language exists but not in slot 0.
             const std::uint32_t Block = static_cast<std::uint32_t>(P[LanguageTableAddress]) |
                                         P[LanguageTableAddress + 1] << 8 |
                                         P[LanguageTableAddress + 2] << 16 |
                                         P[LanguageTableAddress + 3] << 24;
             NoSlot0(P);
             PutLong(P, LanguageTableAddress + 4, Block);
         },
         {"english.hex"}},
    };
    for (const auto& Case : Cases) {
        TLoad L;
        TByteMap Bytes = BaseProgram();
        Case.Change(Bytes);
        TList Languages;
        for (const auto& Name : Case.Languages)
            Languages.push_back(L.Language(Name, LanguageBlock("3", "5")));
        L.Image = std::make_unique<TBinaryImage>(0, 16); // the window's previous image
        EXPECT_EQ(L.Run(L.Program(Bytes), Languages), "No default language in place.") << Case.Name;
        // A failed load resets Image to null even though it held an image before.
        EXPECT_FALSE(L.Image) << Case.Name;
        // Only the program line is logged although language files were listed, so the
        // default-language check runs before any language file is read.
        EXPECT_EQ(L.Log.Lines, TList{"Reading program.hex"}) << Case.Name;
    }
}

TEST(LoadImage, OneLanguageIsPlacedBelowTheTableOn16ByteBoundary) {
    // Block sizes h + 1, from a multiple of 16 to the largest block.
    const std::size_t Sizes[] = {16, 17, 0x12, 0x31F, 0x320, 0x7FFF, 0x8000};
    for (const std::size_t Size : Sizes) {
        TLoad L;
        const TBytes Block = LanguageBlock("1", "9", Size, static_cast<std::uint8_t>(Size));
        const std::string English = L.Language("english.hex", Block);
        ASSERT_EQ(L.Run(L.Program(BaseProgram()), {English}), "") << Size;
        // For example, Size 17 gives 0xFEFCF & ~0xF = 0xFEFC0, Size 16 lands exactly at 0xFEFD0,
        // and Size 0x8000 gives 0xF6FE0.
        const std::uint32_t Expected =
            static_cast<std::uint32_t>(0xFEFE0 - Size) & ~std::uint32_t{0xF};
        EXPECT_EQ(L.Image->ReadLong(LanguageTableAddress, 0), Expected) << Size;
        // The table holds the placement low byte first.
        for (std::uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(L.Image->Cell(LanguageTableAddress + i),
                      static_cast<std::int32_t>(Expected >> 8 * i & 0xFF));
        // The six remaining slots read as 0xFFFFFFFF after one language is merged.
        for (std::uint32_t Slot = 1; Slot < 7; ++Slot)
            EXPECT_EQ(L.Image->ReadLong(LanguageTableAddress + 4 * Slot, 0), 0xFFFFFFFFu);
        for (std::size_t i = 0; i < Size; ++i)
            ASSERT_EQ(L.Image->Cell(Expected + static_cast<std::uint32_t>(i)), Block[i]) << Size;
        // The alignment gap between the block's end and the table stays unwritten, e.g.
        // 0xFEFD1..0xFEFDF for Size 17.
        for (std::uint32_t a = Expected + static_cast<std::uint32_t>(Size); a < 0xFEFE0; ++a)
            ASSERT_EQ(L.Image->Cell(a), Unwritten) << "padding " << Size;
        // With a language merged, the checksum word is recomputed over the final image.
        EXPECT_EQ(L.Image->ReadWord(ChecksumAddress, 0), ReferenceChecksum(*L.Image));
        EXPECT_EQ(L.Log.Lines, (TList{"Reading program.hex", "Reading english.hex"}));
    }
}

TEST(LoadImage, LanguagesAreStackedInListOrder) {
    TLoad L;
    std::vector<TBytes> Blocks;
    TList Files;
    TList Expected = {"Reading program.hex"};
    for (int i = 0; i < 7; ++i) {
        // The sizes 0x101 + 0x35 * i are all odd, so every placement is rounded down. The lower
        // bounds 0..5 with upper bound 5 all accept the base program's level 5.
        Blocks.push_back(LanguageBlock(std::to_string(i % 6), "5", 0x101 + 0x35 * i,
                                       static_cast<std::uint8_t>(i)));
        const std::string Name = "lang" + std::to_string(i) + ".hex";
        Files.push_back(L.Language(Name, Blocks.back()));
        Expected.push_back("Reading " + Name);
    }
    ASSERT_EQ(L.Run(L.Program(BaseProgram()), Files), "");
    EXPECT_EQ(L.Log.Lines, Expected);
    std::uint32_t Placement = LanguageTableAddress;
    for (std::uint32_t i = 0; i < 7; ++i) {
        const std::uint32_t Previous = Placement;
        Placement = static_cast<std::uint32_t>(Placement - Blocks[i].size()) & ~0xFu;
        EXPECT_EQ(L.Image->ReadLong(LanguageTableAddress + 4 * i, 0), Placement);
        EXPECT_EQ(Placement % 16, 0u);
        for (std::size_t k = 0; k < Blocks[i].size(); ++k)
            ASSERT_EQ(L.Image->Cell(Placement + static_cast<std::uint32_t>(k)), Blocks[i][k]);
        // Between each block's end and the previous placement nothing is left, including the
        // removed default language that once lay below the table.
        for (std::uint32_t a = Placement + static_cast<std::uint32_t>(Blocks[i].size());
             a < Previous; ++a)
            ASSERT_EQ(L.Image->Cell(a), Unwritten);
        // The bounds are read back through the slot, so each slot must point to its own block.
        const TLanguageBounds Bounds = ReadLanguageBounds(*L.Image, LanguageTableAddress + 4 * i);
        EXPECT_EQ(Bounds.LowerBound, i % 6);
        EXPECT_EQ(Bounds.UpperBound, 5u);
    }
    // Program data below and above the language area are unchanged.
    EXPECT_EQ(L.Image->Cell(0xF00FF), 0x00);
    EXPECT_EQ(L.Image->Cell(0xA00FF), 0xFF);
    EXPECT_EQ(L.Image->ReadWord(ChecksumAddress, 0), ReferenceChecksum(*L.Image));
}

TEST(LoadImage, TheSameFileTwice) {
    TLoad L;
    const std::string English = L.Language("english.hex", LanguageBlock("3", "5", 0x40));
    ASSERT_EQ(L.Run(L.Program(BaseProgram()), {English, English}), "");
    // The same file listed twice is merged twice: a 0x40-byte block at 0xFEFE0 - 0x40 = 0xFEFA0,
    // then at 0xFEF60.
    EXPECT_EQ(L.Image->ReadLong(0xFEFE0, 0), 0xFEFA0u);
    EXPECT_EQ(L.Image->ReadLong(0xFEFE4, 0), 0xFEF60u);
}

TEST(LoadImage, RemovesEveryLanguageOfTheProgram) {
    TLoad L;
    TByteMap Bytes = BaseProgram();
    // Replace the default language by three built-in ones, slot 2 empty, slot 3 filled.
    for (std::uint32_t a = 0xFE000; a < 0xFF000; ++a)
        Bytes.erase(a);
    const auto Placed =
        PlaceLanguages(Bytes, {LanguageBlock("3", "5", 0x100), LanguageBlock("3", "5", 0x80),
                               LanguageBlock("3", "5", 0x90)});
    // Slot 2 is left unwritten and the third block's address moves to slot 3, so removal must skip
    // an empty slot and still reach the one after it. The third block lies lowest, at 0xFEDD0.
    for (std::uint32_t i = 0; i < 4; ++i) {
        Bytes.erase(LanguageTableAddress + 8 + i);
        Bytes[LanguageTableAddress + 12 + i] = static_cast<std::uint8_t>(Placed[2] >> 8 * i);
    }
    // These 0x3C bytes end right at the lowest language and must survive its removal.
    for (std::uint32_t a = 0xFE000; a < Placed[2]; ++a)
        Bytes[a] = 0x3C; // program data right below the lowest language
    Put(Bytes, LanguageTableAddress + 28, {0x55, 0xAA}); // the two bytes after the table
    Put(Bytes, ChecksumAddress, {0x34, 0x12});
    const std::string Small = L.Language("small.hex", LanguageBlock("5", "5", 0x20));
    ASSERT_EQ(L.Run(L.Program(Bytes), {Small}), "");
    // A 0x20-byte block placed under 0xFEFE0 gives 0xFEFC0.
    const std::uint32_t Placement = 0xFEFC0;
    EXPECT_EQ(L.Image->ReadLong(LanguageTableAddress, 0), Placement);
    // Everything from the lowest old language up to the new placement is unwritten, so all three
    // old languages and the gaps between them were cleared.
    for (std::uint32_t a = Placed[2]; a < Placement; ++a)
        ASSERT_EQ(L.Image->Cell(a), Unwritten) << std::hex << a;
    // Slots 1 to 6 and the two bytes after the table, set to 0x55 0xAA above, end up unwritten.
    for (std::uint32_t a = 0xFEFE4; a < 0xFEFFE; ++a)
        EXPECT_EQ(L.Image->Cell(a), Unwritten) << std::hex << a;
    // The byte just below the lowest old language still holds program data.
    EXPECT_NE(L.Image->Cell(Placed[2] - 1), Unwritten) << "nothing below the lowest language";
    EXPECT_EQ(L.Image->ReadWord(ChecksumAddress, 0), ReferenceChecksum(*L.Image));
}

TEST(LoadImage, LanguageIsEmpty) {
    struct TCase {
        const char* Name;
        std::string Text;
    };
    const TCase Cases[] = {
        {"only a byte at address 0", Record(0, 0, {0x42}) + "\n" + EndRecord() + "\n"},
        {"no data at all", EndRecord() + "\n"},
        {"an empty data record", Record(0, 0x100, {}) + "\n" + EndRecord() + "\n"},
    };
    for (const auto& Case : Cases) {
        TLoad L;
        const std::string English = L.Language("english.hex", LanguageBlock("3", "5"));
        const std::string Empty = L.Dir.Write("empty.hex", Case.Text);
        // Each text gives "Language is empty", including a file whose only data is one byte.
        EXPECT_EQ(L.Run(L.Program(BaseProgram()), {English, Empty}), "Language is empty")
            << Case.Name;
        EXPECT_FALSE(L.Image);
        // The log ends with the empty file, so english.hex was read first and the failure comes
        // from the second entry.
        EXPECT_EQ(L.Log.Lines.back(), "Reading empty.hex");
    }
}

TEST(LoadImage, LanguageDataAreaOverwritten) {
    struct TCase {
        const char* Name;
        std::uint32_t CodeTop; // program data from 0xFE000 up to, not including, this address
        std::uint8_t CodeValue;
        std::size_t Size; // of the language
        bool Fits;
    };
    // With CodeTop 0xFEEE0, a 0x100-byte block is placed exactly at 0xFEEE0 and fits, while 0x101
    // bytes give 0xFEEDF & ~0xF = 0xFEED0 and collide. Program bytes count as data whatever their
    // value, 0xFF and 0 included. With CodeTop 0xFEEE8, a 0xF8-byte block rounds from 0xFEEE8 down
    // to 0xFEEE0 and collides. With CodeTop 0xFEEE0 the same block fits.
    const TCase Cases[] = {
        {"fits exactly", 0xFEFE0 - 0x100, 0x12, 0x100, true},
        {"one byte too many", 0xFEFE0 - 0x100, 0x12, 0x101, false},
        {"0xFF filled by the program is data", 0xFEFE0 - 0x100, 0xFF, 0x101, false},
        {"0 filled by the program is data", 0xFEFE0 - 0x100, 0x00, 0x101, false},
        {"rounding down runs into data", 0xFEFE0 - 0xF8, 0x12, 0xF8, false},
        {"aligned just above the data", 0xFEFE0 - 0x100, 0x12, 0xF8, true},
    };
    for (const auto& Case : Cases) {
        TLoad L;
        TByteMap Bytes;
        for (std::uint32_t a = 0xFE000; a < Case.CodeTop; ++a)
            Bytes[a] = Case.CodeValue;
        // The default language sits right above the program data; removing it frees
        // CodeTop .. 0xFEFDF.
        PutLong(Bytes, LanguageTableAddress, Case.CodeTop);
        // The header holds two word offsets from the block start, 4 and 6, to the zero-terminated
        // bound strings "3" and "5".
        Put(Bytes, Case.CodeTop, {4, 0, 6, 0, '3', 0, '5', 0});
        const std::string Big = L.Language("big.hex", LanguageBlock("3", "5", Case.Size));
        EXPECT_EQ(L.Run(L.Program(Bytes), {Big}),
                  Case.Fits ? "" : "Language data area overwritten !")
            << Case.Name;
        // An image exists only when the block fits.
        EXPECT_EQ(static_cast<bool>(L.Image), Case.Fits) << Case.Name;
    }
}

TEST(LoadImage, OverlapIsFoundBeforeCompatibility) {
    TLoad L;
    TByteMap Bytes = BaseProgram();
    // The bounds 9..9 do not accept the program's level 5, and the 0x8000-byte block at 0xF6FE0
    // reaches the zeros written below. The reported error is the overlap, so the data-area check
    // comes first.
    const std::string Big = L.Language("big.hex", LanguageBlock("9", "9", 0x8000));
    for (std::uint32_t a = 0xF0000; a < 0xFE000; ++a)
        Bytes[a] = 0;
    EXPECT_EQ(L.Run(L.Program(Bytes), {Big}), "Language data area overwritten !");
}

TEST(LoadImage, SourceGapsOverProgramDataStillCollide) {
    // A language whose unwritten middle lies over program data: CopyFrom checks every
    // destination cell, written in the source or not.
    TLoad L;
    TByteMap Bytes = BaseProgram();
    TByteMap Language;
    Put(Language, 0, LanguageBlock("3", "5", 0x10));
    Language[0x2FF] = 0x77; // highest address 0x2FF: the block spans 0x300 bytes
    const std::string Gappy = L.Dir.Write("gappy.hex", HexText(Language));
    // The language is placed at 0xFEFE0 - 0x300 = 0xFECE0, and its unwritten gap covers 0xFEDE0,
    // where this program byte lies.
    Bytes[0xFEFE0 - 0x200] = 0x00; // below the default language, inside the gap
    EXPECT_EQ(L.Run(L.Program(Bytes), {Gappy}), "Language data area overwritten !");
}

TEST(LoadImage, Compatibility) {
    struct TCase {
        std::string ProgramUpper; // the software level
        std::string Lower, Upper; // of the language
        bool Accepted;
    };
    // A language is accepted when the program's level lies within Lower..Upper. The bounds are
    // compared as numbers, so 10 fits 9..10 but not 2..9. A range with Lower above Upper accepts
    // nothing, and the largest 32-bit value still works.
    const TCase Cases[] = {
        {"2", "3", "5", false},  {"3", "3", "5", true},
        {"4", "3", "5", true},   {"5", "3", "5", true},
        {"6", "3", "5", false},  {"10", "9", "10", true},
        {"10", "2", "9", false}, {"0", "0", "0", true},
        {"5", "5", "3", false},  {"4294967295", "0", "4294967295", true},
    };
    for (const auto& Case : Cases) {
        TLoad L;
        const std::string Language = L.Language("lang.hex", LanguageBlock(Case.Lower, Case.Upper));
        EXPECT_EQ(L.Run(L.Program(BaseProgram("1", Case.ProgramUpper)), {Language}),
                  Case.Accepted ? "" : "Last language is incompatible with software")
            << Case.ProgramUpper << " in " << Case.Lower << ".." << Case.Upper;
    }
}

TEST(LoadImage, TheLastLanguageNamesTheFailure) {
    TLoad L;
    const std::string Good = L.Language("good.hex", LanguageBlock("5", "5"));
    const std::string Bad = L.Language("bad.hex", LanguageBlock("6", "8"));
    // Each language is checked as it is merged, so loading stops at bad.hex and the third entry is
    // never read, as the log shows.
    EXPECT_EQ(L.Run(L.Program(BaseProgram()), {Good, Bad, Good}),
              "Last language is incompatible with software");
    EXPECT_EQ(L.Log.Lines, (TList{"Reading program.hex", "Reading good.hex", "Reading bad.hex"}));
    EXPECT_FALSE(L.Image);
}

TEST(LoadImage, ReaderFailuresPassOnWithTheFullName) {
    struct TCase {
        const char* Name;
        bool InProgram;
        std::string Text;
        std::string Message;
    };
    // Reader errors come back as the file name, " - " and the reader's message; a language file
    // may use only addresses 0..0x7FFF.
    const TCase Cases[] = {
        {"program without end record", true, Record(4, 0, {0x00, 0x0A}) + "\n" + Record(0, 0, {1}),
         "program.hex - Failed to locate end record marker"},
        {"language checksum", false, Record(0, 0, {1, 2}, 1) + "\n" + EndRecord(),
         "lang.hex - Line 1 has an invalid checksum"},
        {"language above 0x7FFF", false, Record(0, 0x8000, {1}) + "\n" + EndRecord(),
         "lang.hex - Line 1 has an invalid address range"},
        {"language overwrite", false,
         Record(0, 0, {1, 2}) + "\n" + Record(0, 1, {3}) + "\n" + EndRecord(),
         "lang.hex - Line 2 has overwritten existing data"},
        {"language not a record", false, "hello\n", "lang.hex - Line 1 is not a valid record"},
    };
    for (const auto& Case : Cases) {
        TLoad L;
        // The bad text goes into whichever file the case tests; in program cases lang.hex gets the
        // same text but the load fails before it is reached.
        const std::string Program =
            Case.InProgram ? L.Dir.Write("program.hex", Case.Text) : L.Program(BaseProgram());
        const std::string Language = L.Dir.Write("lang.hex", Case.Text);
        EXPECT_EQ(L.Run(Program, {Language}), Case.Message) << Case.Name;
        EXPECT_FALSE(L.Image);
    }
    TLoad L;
    // The "Reading" line is logged before the open fails.
    EXPECT_EQ(L.Run(L.Dir.File("missing.hex"), {}), "Cannot open file missing.hex");
    EXPECT_EQ(L.Log.Lines, TList{"Reading missing.hex"});
    const std::string Program = L.Program(BaseProgram());
    EXPECT_EQ(L.Run(Program, {L.Dir.File("nolang.hex")}), "Cannot open file nolang.hex");
    EXPECT_EQ(L.Log.Lines, (TList{"Reading program.hex", "Reading nolang.hex"}));
}

TEST(LoadImage, TooManyLanguages) {
    TLoad L;
    const std::string Language = L.Language("lang.hex", LanguageBlock("5", "5"));
    // Eight files for a seven-slot table are refused.
    EXPECT_EQ(L.Run(L.Program(BaseProgram()), TList(8, Language)),
              "Too many language files: the language table holds 7");
    EXPECT_FALSE(L.Image);
}

TEST(LoadImage, AFailedLoadLeavesNoImageAndASuccessfulOneReplacesIt) {
    TLoad L;
    const std::string Program = L.Program(BaseProgram());
    ASSERT_EQ(L.Run(Program, {}), "");
    const TBinaryImage* First = L.Image.get();
    ASSERT_TRUE(First);
    ASSERT_EQ(L.Run(Program, {}), "");
    ASSERT_TRUE(L.Image);
    // A failed load after two successful ones leaves no image, not the last good one.
    EXPECT_EQ(L.Run(L.Dir.File("missing.hex"), {}), "Cannot open file missing.hex");
    EXPECT_FALSE(L.Image);
}

TEST(LoadImage, BadTablesAreRefusedWithoutReadingOutsideTheImage) {
    struct TCase {
        const char* Name;
        std::uint32_t Pointer; // slot 0
        TBytes Header;         // at the pointer, when inside
        std::uint32_t Slot1;   // ~0u: none
        std::string Message;
    };
    const TBytes Good = {4, 0, 6, 0, '3', 0, '5', 0};
    // 0x9FFFF lies one below the image. At 0xFFFFE only two of the four header bytes fit. A
    // lower-bound offset of 0xFFFF leads past the end. An upper-bound offset of 0x0100 gives
    // 0x100000, one past 0xFFFFF. An upper-bound offset of 0xF8 reaches the '7's, which run to the
    // end with no terminating zero.
    const TCase Cases[] = {
        {"pointer far outside",
         0x12345678,
         {},
         ~0u,
         "Language table points outside the program image"},
        {"pointer below the image",
         0x9FFFF,
         {},
         ~0u,
         "Language table points outside the program image"},
        {"header runs over the end",
         0xFFFFE,
         {},
         ~0u,
         "Language table points outside the program image"},
        {"lower bound offset outside",
         0xFFF00,
         {0xFF, 0xFF, 6, 0},
         ~0u,
         "Language header points outside the program image"},
        {"upper bound offset outside",
         0xFFF00,
         {4, 0, 0x00, 0x01, '3', 0},
         ~0u,
         "Language header points outside the program image"},
        {"bound without a zero byte",
         0xFFF00,
         {4, 0, 0xF8, 0x00, '3', 0},
         ~0u,
         "Language bound runs to the end of the program image"},
        {"slot 1 outside", 0xFE000, Good, 0x200000,
         "Language table points outside the program image"},
    };
    for (const auto& Case : Cases) {
        TLoad L;
        TByteMap Bytes = BaseProgram();
        PutLong(Bytes, LanguageTableAddress, Case.Pointer);
        // A header is written only where the pointer lies inside the image; the out-of-range cases
        // leave it empty.
        if (!Case.Header.empty())
            Put(Bytes, Case.Pointer, Case.Header);
        if (Case.Slot1 != ~0u)
            PutLong(Bytes, LanguageTableAddress + 4, Case.Slot1);
        // Bytes up to the end of the image hold no zero: 0xFFFF8..0xFFFFF.
        for (std::uint32_t a = 0xFFFF8; a <= 0xFFFFF; ++a)
            Bytes[a] = '7';
        const std::string Language = L.Language("lang.hex", LanguageBlock("3", "5"));
        // A language is listed only in the slot 1 case; the slot 0 checks fire even when no
        // language is given.
        const TList Languages = Case.Slot1 != ~0u ? TList{Language} : TList{};
        EXPECT_EQ(L.Run(L.Program(Bytes), Languages), Case.Message) << Case.Name;
        EXPECT_FALSE(L.Image);
    }
}

// --- The operations one by one -----------------------------------------------------------

TEST(ReadLanguageBounds, Numbers) {
    struct TCase {
        std::vector<std::int32_t> Lower; // cells, the terminating 0 included
        std::uint32_t Value;
    };
    // Each cell adds its value minus '0' to ten times the running value in 32-bit arithmetic, with
    // no digit check, until a zero cell. "1A" gives 10 + 17 = 27, an empty string gives 0, and
    // 4294967296 wraps to 0. An unwritten cell goes through the same arithmetic.
    const TCase Cases[] = {
        {{'0', 0}, 0},
        {{'4', '2', 0}, 42},
        {{0}, 0},
        {{'0', '0', '7', 0}, 7},
        {{'4', '2', '9', '4', '9', '6', '7', '2', '9', '5', 0}, 4294967295u},
        {{'4', '2', '9', '4', '9', '6', '7', '2', '9', '6', 0}, 0}, // wraps around
        {{'1', 'A', 0}, 27},                                        // 'A' - '0' = 17
        {{'1', ' ', 0}, 10 + static_cast<std::uint32_t>(' ' - '0')},
        {{'1', Unwritten, 0}, 10 + (0xFFFFFFFFu - 0x30)},
    };
    for (const auto& Case : Cases) {
        TBinaryImage Image(0xA0000, 0x60000);
        // Slot 0xFEFE0 points to a header at 0xF0000 whose offsets 0x10 and 0x40 lead to the lower
        // bound at 0xF0010 and to "9" at 0xF0040.
        Image.WriteLong(0xFEFE0, 0xF0000, 0);
        Image.WriteWord(0xF0000, 0x10, 0);
        Image.WriteWord(0xF0002, 0x40, 0);
        for (std::size_t i = 0; i < Case.Lower.size(); ++i)
            Image.Cell(0xF0010 + static_cast<std::uint32_t>(i)) = Case.Lower[i];
        Image.Cell(0xF0040) = '9';
        Image.Cell(0xF0041) = 0;
        const TLanguageBounds Bounds = ReadLanguageBounds(Image, 0xFEFE0);
        EXPECT_EQ(Bounds.LowerBound, Case.Value);
        EXPECT_EQ(Bounds.UpperBound, 9u);
    }
}

TEST(ReadLanguageBounds, OtherSlotsAndBothStringsAtOneOffset) {
    TBinaryImage Image(0xA0000, 0x60000);
    Image.WriteLong(0xFEFE8, 0xB0000, 0);
    Image.WriteWord(0xB0000, 4, 0);
    // Both offsets are 4, so the two bounds read the same string. Slot 0xFEFE0 is never written,
    // so reading it throws.
    Image.WriteWord(0xB0002, 4, 0);
    Image.Cell(0xB0004) = '6';
    Image.Cell(0xB0005) = 0;
    const TLanguageBounds Bounds = ReadLanguageBounds(Image, 0xFEFE8);
    EXPECT_EQ(Bounds.LowerBound, 6u);
    EXPECT_EQ(Bounds.UpperBound, 6u);
    EXPECT_THROW(ReadLanguageBounds(Image, 0xFEFE0), Exception);
}

TEST(RemoveLanguages, ClearsFromTheLowestLanguageUpToTheTable) {
    TBinaryImage Image(0xA0000, 0x60000);
    for (std::uint32_t a = 0xFD000; a < 0xFF000; ++a)
        Image.Cell(a) = 0x11;
    Image.WriteLong(0xFEFE0, 0xFE800, 0);
    Image.WriteLong(0xFEFE4, 0xFE000, 0);
    Image.ClearRange(0xFEFE8, 4);         // slot 2 empty: skipped
    Image.WriteLong(0xFEFEC, 0xFE400, 0); // above the previous one: clears nothing itself
    Image.WriteLong(0xFEFF0, 0xFDF00, 0); // then from 0xFDF00 up to 0xFE400
    Image.ClearRange(0xFEFF4, 8);
    // The lowest pointer is 0xFDF00, from slot 4, so the clearing runs from 0xFDF00 up to 0xFEFFE;
    // 0xFD000..0xFDEFF keeps its 0x11.
    RemoveLanguages(Image, 0xFEFE0);
    for (std::uint32_t a = 0xFD000; a < 0xFF000; ++a) {
        // The slots and the two bytes after the table are cleared; the checksum word and
        // what lies above it stay.
        const bool Cleared = a >= 0xFDF00 && a < 0xFEFFE;
        ASSERT_EQ(Image.Cell(a), Cleared ? Unwritten : 0x11) << std::hex << a;
    }
}

TEST(RemoveLanguages, PointersAtOrAboveTheTableAreRefusedBeforeAnythingIsCleared) {
    struct TCase {
        const char* Name;
        std::vector<std::uint32_t> Slots; // from slot 0; ~0u: none
    };
    const TCase Cases[] = {
        // Slot 2's clear would run from 0xF8DC0 up to 0xFFFFB: table, checksum, vectors, ID.
        {"slot 1 near the top", {0xFE000, 0xFFFFC, 0xF8DC0}},
        {"slot 1 at the table", {0xFE000, 0xFEFE0, 0xF8DC0}},
        {"slot 1 on the checksum word", {0xFE000, 0xFEFFE, 0xF8DC0}},
        {"default language at the table", {0xFEFE0, 0xF8DC0}},
        {"last slot above, after an empty one", {0xFE000, ~0u, 0xFD000, ~0u, ~0u, ~0u, 0xFF000}},
    };
    for (const auto& Case : Cases) {
        TBinaryImage Image(0xA0000, 0x60000);
        for (std::uint32_t a = 0xF8000; a <= 0xFFFFF; ++a)
            Image.Cell(a) = 0x11;
        for (std::uint32_t i = 0; i < 7; ++i) {
            const std::uint32_t P = i < Case.Slots.size() ? Case.Slots[i] : ~0u;
            if (P == ~0u)
                Image.ClearRange(0xFEFE0 + 4 * i, 4);
            else
                Image.WriteLong(0xFEFE0 + 4 * i, P, 0);
        }
        // The snapshot covers every cell, so the later comparison proves that nothing was cleared,
        // not even in part, before the bad slot was found.
        const std::vector<std::int32_t> Before(Image.Cells(), Image.Cells() + 0x60000);
        try {
            RemoveLanguages(Image, 0xFEFE0);
            ADD_FAILURE() << Case.Name;
        } catch (const Exception& E) {
            EXPECT_STREQ(E.what(), "Language table points at or above the language table")
                << Case.Name;
        }
        for (std::uint32_t a = 0xF8000; a <= 0xFFFFF; ++a)
            ASSERT_EQ(Image.Cell(a), Before[a - 0xA0000]) << Case.Name << " " << std::hex << a;
    }
}

TEST(LoadImage, ALanguageTablePointingAboveItselfIsRefused) {
    TLoad L;
    TByteMap Bytes = BaseProgram();
    // Slot 1 points above the table, and slot 2's low pointer would otherwise widen the clearing;
    // with languages listed this is refused.
    PutLong(Bytes, LanguageTableAddress + 4, 0xFFFFC);
    PutLong(Bytes, LanguageTableAddress + 8, 0xF8DC0);
    const std::string Language = L.Language("lang.hex", LanguageBlock("3", "5"));
    EXPECT_EQ(L.Run(L.Program(Bytes), {Language}),
              "Language table points at or above the language table");
    EXPECT_FALSE(L.Image);
    // Without languages nothing is cleared, and the program is taken as it is.
    EXPECT_EQ(L.Run(L.Program(Bytes), {}), "");
    ASSERT_TRUE(L.Image);
}

TEST(RemoveLanguages, NoDefaultLanguage) {
    TBinaryImage Image(0xA0000, 0x60000);
    Image.WriteLong(0xFEFE4, 0xFE000, 0);
    try {
        // Slot 0 is empty but slot 1 is filled; this is the same failure LoadImage reports.
        RemoveLanguages(Image, 0xFEFE0);
        FAIL();
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "No default language in place.");
    }
}

TEST(MergeLanguage, AdvancesPlacementAndSlot) {
    TTempDir Dir;
    TLogLines Log;
    TBinaryImage Image(0xA0000, 0x60000);
    const std::string File = Dir.Write("a.hex", LanguageHex(LanguageBlock("1", "3", 0x21)));
    std::uint32_t Placement = 0xFEFE0;
    std::uint32_t Slot = 0xFEFE0;
    // A 0x21-byte block gives 0xFEFE0 - 0x21 = 0xFEFBF, rounded down to 0xFEFB0, and the slot
    // advances by 4. The second merge gives 0xFEF8F, rounded down to 0xFEF80.
    MergeLanguage(Image, File, Placement, Slot, 2, Log);
    EXPECT_EQ(Placement, 0xFEFB0u);
    EXPECT_EQ(Slot, 0xFEFE4u);
    MergeLanguage(Image, File, Placement, Slot, 3, Log);
    EXPECT_EQ(Placement, 0xFEF80u);
    EXPECT_EQ(Slot, 0xFEFE8u);
    EXPECT_EQ(Log.Lines, (TList{"Reading a.hex", "Reading a.hex"}));
    // The image is empty apart from the merged blocks, and HighestAddress stays at its start
    // address.
    EXPECT_EQ(Image.HighestAddress(), 0xA0000u) << "merging does not raise HighestAddress";
}

TEST(UpdateChecksum, Values) {
    TBinaryImage Empty(0xA0000, 0x60000);
    UpdateChecksum(Empty);
    EXPECT_EQ(Empty.ReadWord(ChecksumAddress, 0), 0xFFFF);

    TBinaryImage One(0xA0000, 0x60000);
    One.WriteWord(0xA0000, 0x0001, 0);
    UpdateChecksum(One);
    // The one word 0x0001 adds 0xFFFE, so the result is 0xFFFE - 1 = 0xFFFD.
    EXPECT_EQ(One.ReadWord(ChecksumAddress, 0), 0xFFFD);

    TBinaryImage Top(0xA0000, 0x60000);
    Top.WriteWord(0xFEFFC, 0x0000, 0);         // the last word that counts
    Top.WriteWord(ChecksumAddress, 0x0000, 0); // does not count
    Top.Cell(0xFF000) = 0;                     // above: does not count
    UpdateChecksum(Top);
    // Only the word at 0xFEFFC adds 0xFFFF, so the result is 0xFFFF - 1 = 0xFFFE.
    EXPECT_EQ(Top.ReadWord(ChecksumAddress, 0), 0xFFFE);

    TBinaryImage Odd(0xA0000, 0x60000);
    Odd.Cell(0xA0001) = 0x00; // word 0x00FF with the unwritten low byte as FF
    UpdateChecksum(Odd);
    // The word is 0x00FF, which adds 0xFF00, so the result is 0xFEFF.
    EXPECT_EQ(Odd.ReadWord(ChecksumAddress, 0), static_cast<std::uint16_t>(0xFF00 - 1));

    TBinaryImage Random(0xA0000, 0x60000);
    std::uint32_t Seed = 12345;
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a) {
        Seed = Seed * 1103515245 + 12345;
        // A cell is written only when the top two bits of Seed are not both zero, about three
        // cells in four, so unwritten cells and half-written words are scattered through the
        // range.
        if (Seed >> 30)
            Random.Cell(a) = static_cast<std::int32_t>(Seed >> 16 & 0xFF);
    }
    UpdateChecksum(Random);
    EXPECT_EQ(Random.ReadWord(ChecksumAddress, 0), ReferenceChecksum(Random));
}

TEST(UpdateChecksum, NeedsTheProgramRange) {
    // This image ends at 0xA00FF, far below the checksum word, so the update throws.
    TBinaryImage Small(0xA0000, 0x100);
    EXPECT_THROW(UpdateChecksum(Small), Exception);
}

} // namespace
