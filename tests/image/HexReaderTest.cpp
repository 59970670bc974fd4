// ParseHexLine, LoadFromFile, LoadFromHexFile.
#include "TestFiles.h"
#include "core/Exception.h"
#include "image/BinaryImage.h"
#include "tests/job/EndlessPipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace px80test;

namespace {

// Compared against raw cells, which keep unwritten apart from a written 0xFF.
constexpr std::int32_t Unwritten = TBinaryImage::UnwrittenCell;

// Loads Text as a file named "f.hex" into a fresh image; returns the message or "" on success.
std::string LoadText(const TTempDir& Dir, const std::string& Text, TBinaryImage& Image,
                     std::string* FileName = nullptr) {
    const std::string Name = Dir.Write("f.hex", Text);
    if (FileName)
        *FileName = Name;
    try {
        Image.LoadFromHexFile(Name);
    } catch (const Exception& E) {
        const std::string Message = E.what();
        // Report with the folder taken out, so expectations read "f.hex - Line 1 ...".
        return Message.rfind(Dir.Path() + "/", 0) == 0 ? Message.substr(Dir.Path().size() + 1)
                                                       : Message;
    }
    // An empty string means LoadFromHexFile returned without throwing.
    return "";
}

// --- ParseHexLine ------------------------------------------------------------------------

TEST(ParseHexLine, DataRecord) {
    // Trimming removes the leading blanks and the CR LF. The fields are length 03, offset 0030,
    // type 00, data 02 33 7A and checksum 1E. 03+30+02+33+7A = 0xE2, and 0xE2 + 0x1E wraps to 0,
    // so the sum is valid and the type 0 comes back.
    std::string Line = "  :0300300002337A1E\r\n";
    std::uint8_t Buffer[RecordBufferSize];
    std::uint16_t Offset = 0;
    std::uint8_t Length = 0;
    EXPECT_EQ(ParseHexLine(Line, Buffer, Offset, Length), 0);
    EXPECT_EQ(Line, ":0300300002337A1E") << "the line is replaced by its trimmed form";
    EXPECT_EQ(Offset, 0x0030);
    EXPECT_EQ(Length, 3);
    EXPECT_EQ(Buffer[0], 0x02);
    EXPECT_EQ(Buffer[1], 0x33);
    EXPECT_EQ(Buffer[2], 0x7A);
}

// A well-formed line whose bytes sum to zero returns its record type, whatever it is. A wrong sum
// gives -2 and any malformed line gives -1. Malformed wins over checksum, as the non-hex line with
// a wrong checksum shows.
TEST(ParseHexLine, Results) {
    // Colon plus 2 * (1 length + 2 offset + 1 type + 255 data + 1 checksum) = 521 characters.
    // Inserting one more pair makes 523, past the limit.
    const std::string Long255 = Record(0, 0x1234, TBytes(255, 0xA5));
    std::string TooLong = Long255; // 521 characters plus one more pair: 523
    TooLong.insert(9, "00");
    struct TCase {
        const char* Name;
        std::string Line;
        int Result;
    };
    const TCase Cases[] = {
        {"end of file", ":00000001FF", 1},
        {"end of file lower case", ":00000001ff", 1},
        {"lower-case digits", ":0300300002337a1e", 0},
        {"extended segment", ":02000002F0000C", 2},
        {"extended linear", ":02000004000FEB", 4},
        {"start segment", ":0400000300003800C1", 3},
        {"start linear", ":04000005000000CD2A", 5},
        {"unknown type", Record(0xAB, 0, {1, 2}), 0xAB},
        {"255 data bytes, 521 characters", Long255, 0},
        {"tab and control characters trimmed", "\t\x01:00000001FF\x1f \r", 1},
        {"wrong checksum", ":0300300002337A1F", -2},
        {"wrong checksum of end record", ":00000001FE", -2},
        {"no colon", "0300300002337A1E", -1},
        {"other mark", ";0300300002337A1E", -1},
        {"10 characters", ":000000010", -1},
        {"even length", ":0300300002337A1E0", -1},
        {"empty", "", -1},
        {"only blanks", "   \t  ", -1},
        {"colon only", ":", -1},
        {"non-hex character", ":0300300002337G1E", -1},
        {"non-hex and wrong checksum", ":0300300002337G1F", -1},
        {"blank inside", ":03003000 2337A1E", -1},
        {"sign inside", ":03003000-2337A1E", -1},
        {"longer than 521 characters", TooLong, -1},
        // The length byte claims 4 data bytes, the line carries 3; the checksum still sums
        // to zero.
        {"length claims more than the line carries", ":0400300002337A1D", -1},
        {"length 255 with nothing after the type", ":FF00000001", -1},
    };
    // The buffer is RecordBufferSize plus 16 guard bytes of 0xEE. Every parse, even a failing one,
    // must leave the guards intact, so no record writes past RecordBufferSize.
    for (const auto& Case : Cases) {
        std::string Line = Case.Line;
        std::uint8_t Buffer[RecordBufferSize + 16];
        std::memset(Buffer, 0xEE, sizeof Buffer);
        std::uint16_t Offset = 0;
        std::uint8_t Length = 0;
        EXPECT_EQ(ParseHexLine(Line, Buffer, Offset, Length), Case.Result) << Case.Name;
        for (std::size_t i = RecordBufferSize; i < sizeof Buffer; ++i)
            ASSERT_EQ(Buffer[i], 0xEE) << Case.Name << ": record buffer overrun";
    }
}

// The checksum is the last byte and covers every byte on the line: 01+AA+BB+9A = 0x200, low byte
// 0. The length field only limits how many data bytes are copied.
TEST(ParseHexLine, FewerDataBytesThanTheLineCarriesAreTakenFromTheFront) {
    // Length 1, but two data bytes before the checksum: only the first counts.
    std::string Line = ":01000000AABB9A";
    std::uint8_t Buffer[RecordBufferSize];
    std::uint16_t Offset = 0;
    std::uint8_t Length = 0;
    ASSERT_EQ(ParseHexLine(Line, Buffer, Offset, Length), 0);
    EXPECT_EQ(Length, 1);
    EXPECT_EQ(Buffer[0], 0xAA);
}

// --- LoadFromHexFile: messages --------------------------------------------------------------

struct TLoadCase {
    const char* Name;
    std::string Text;
    std::string Message; // "" when the load succeeds
};

// Each case expects the first error message. Lines are counted from 1 and include every line read,
// also extended address and start records.
TEST(LoadFromHexFile, Messages) {
    const std::string End = EndRecord() + "\n";
    // D's offsets are added to the base from the last extended address record. With no such record
    // the base is 0, below this image at 0xA0000.
    const std::string D = Record(0, 0x0000, {1, 2, 3}) + "\n";    // at SegmentBase + 0
    const std::string Linear = Record(4, 0, {0x00, 0x0A}) + "\n"; // 0xA0000
    // Linear 00 09 with offset 0xFFFF gives 0x9FFFF, one below the image, and linear 00 10 gives
    // 0x100000, one above. Linear 00 0F with three bytes at 0xFFFE reaches 0x100000 on its last
    // byte. Segment A000 shifted left four bits gives 0xA0000 again, so offset 1 hits a byte D
    // wrote. Writing the same value again still counts as overwriting, and nothing after the end
    // record is read.
    const TLoadCase Cases[] = {
        {"only an end record", End, ""},
        {"data then end", Linear + D + End, ""},
        {"no end record", Linear + D, "f.hex - Failed to locate end record marker"},
        {"empty file", "", "f.hex - Failed to locate end record marker"},
        {"only line ends", "\n\n", "f.hex - Line 1 is not a valid record"},
        {"checksum on the third line", Linear + D + Record(0, 0x10, {4, 5}, 1) + "\n" + End,
         "f.hex - Line 3 has an invalid checksum"},
        {"lines before an extended address record count",
         Record(5, 0, {0, 0, 0, 0}) + "\n" + Record(3, 0, {0, 0, 0, 0}) + "\n" + Linear + "bad\n" +
             End,
         "f.hex - Line 4 is not a valid record"},
        {"no colon", Linear + "0300300002337A1E\n" + End, "f.hex - Line 2 is not a valid record"},
        {"ten characters", Linear + ":000000010\n" + End, "f.hex - Line 2 is not a valid record"},
        {"even length", Linear + ":0300300002337A1E0\n" + End,
         "f.hex - Line 2 is not a valid record"},
        {"blank line", Linear + "   \n" + End, "f.hex - Line 2 is not a valid record"},
        {"non-hex", Linear + ":0300300002337X1E\n" + End, "f.hex - Line 2 is not a valid record"},
        {"too long", Linear + ":" + std::string(522, '0') + "\n" + End,
         "f.hex - Line 2 is not a valid record"},
        {"short data", Linear + ":0400300002337A1D\n" + End,
         "f.hex - Line 2 is not a valid record"},
        {"below the image", Record(4, 0, {0x00, 0x09}) + "\n" + Record(0, 0xFFFF, {1}) + "\n" + End,
         "f.hex - Line 2 has an invalid address range"},
        {"above the image", Record(4, 0, {0x00, 0x10}) + "\n" + Record(0, 0x0000, {1}) + "\n" + End,
         "f.hex - Line 2 has an invalid address range"},
        {"record running over the top",
         Record(4, 0, {0x00, 0x0F}) + "\n" + Record(0, 0xFFFE, {1, 2, 3}) + "\n" + End,
         "f.hex - Line 2 has an invalid address range"},
        {"no extended address: below", D + End, "f.hex - Line 1 has an invalid address range"},
        {"overwrite", Linear + D + Record(0, 0x0002, {9}) + "\n" + End,
         "f.hex - Line 3 has overwritten existing data"},
        {"overwrite by a segment alias",
         Linear + D + Record(2, 0, {0xA0, 0x00}) + "\n" + Record(0, 0x0001, {9}) + "\n" + End,
         "f.hex - Line 4 has overwritten existing data"},
        {"overwrite with the same value", Linear + D + D + End,
         "f.hex - Line 3 has overwritten existing data"},
        {"nothing after the end record is looked at", Linear + D + End + "garbage\n" + D, ""},
        {"data after the end record has no effect", Linear + End + D, ""},
        {"first failure wins", Linear + "x\n" + ":00000001FE\n",
         "f.hex - Line 2 is not a valid record"},
    };
    for (const auto& Case : Cases) {
        TTempDir Dir;
        TBinaryImage Image(0xA0000, 0x60000);
        EXPECT_EQ(LoadText(Dir, Case.Text, Image), Case.Message) << Case.Name;
    }
}

// The message begins with the name exactly as passed, "./" included, not a normalized path.
TEST(LoadFromHexFile, MessagesCarryTheFileNameAsPassed) {
    TTempDir Dir;
    Dir.Write("bad.hex", ":00000001FE\n");
    const std::string Relative = Dir.Path() + "/./bad.hex";
    TBinaryImage Image(0, 0x100);
    try {
        Image.LoadFromHexFile(Relative);
        FAIL();
    } catch (const Exception& E) {
        EXPECT_EQ(std::string(E.what()), Relative + " - Line 1 has an invalid checksum");
    }
}

// A missing file, a folder and an empty name each give "Cannot open file " followed by the name.
TEST(LoadFromHexFile, CannotOpen) {
    TTempDir Dir;
    const std::string Missing = Dir.File("missing.hex");
    const std::string Cases[] = {Missing, Dir.Path(), ""};
    for (const auto& Name : Cases) {
        TBinaryImage Image(0, 0x100);
        try {
            Image.LoadFromHexFile(Name);
            FAIL() << Name;
        } catch (const Exception& E) {
            EXPECT_EQ(std::string(E.what()), "Cannot open file " + Name);
        }
    }
}

// Four bytes at 0xE: 0xE and 0xF are stored before 0x10 falls outside the 16-byte image. The load
// stops in mid-record with those two bytes kept and HighestAddress at 0xF.
TEST(LoadFromHexFile, BytesBeforeTheFailingOneAreStored) {
    TTempDir Dir;
    TBinaryImage Image(0x0, 0x10);
    const std::string Text = Record(0, 0x000E, {1, 2, 3, 4}) + "\n" + EndRecord() + "\n";
    EXPECT_EQ(LoadText(Dir, Text, Image), "f.hex - Line 1 has an invalid address range");
    EXPECT_EQ(Image.Cell(0xE), 1);
    EXPECT_EQ(Image.Cell(0xF), 2);
    EXPECT_EQ(Image.HighestAddress(), 0xFu);
}

// --- LoadFromHexFile: what is stored where ---------------------------------------------------

TEST(LoadFromHexFile, ExtendedAddressRecords) {
    struct TCase {
        const char* Name;
        std::string Extended;
    };
    const TCase Cases[] = {
        {"linear 00 0F", Record(4, 0, {0x00, 0x0F})},
        {"segment F0 00", Record(2, 0, {0xF0, 0x00})},
        {"lower-case digits", ":02000004000feb"},
    };
    for (const auto& Case : Cases) {
        TTempDir Dir;
        TBinaryImage Image(0xA0000, 0x60000);
        const std::string Text =
            Case.Extended + "\n" + Record(0, 0x1234, {0x11, 0x22}) + "\n" + EndRecord() + "\n";
        ASSERT_EQ(LoadText(Dir, Text, Image), "") << Case.Name;
        EXPECT_EQ(Image.Cell(0xF1234), 0x11) << Case.Name;
        EXPECT_EQ(Image.Cell(0xF1235), 0x22) << Case.Name;
        EXPECT_EQ(Image.HighestAddress(), 0xF1235u) << Case.Name;
    }
}

// Each extended record sets the base outright. After linear 0x0B then segment 0xC000 the base is
// 0xC0000, not their sum, and the later linear 0x0A moves it to 0xA0000. HighestAddress keeps the
// larger 0xC0010.
TEST(LoadFromHexFile, SegmentBaseIsReplacedNotAdded) {
    TTempDir Dir;
    TBinaryImage Image(0xA0000, 0x60000);
    const std::string Text = Record(4, 0, {0x00, 0x0B}) + "\n" + Record(2, 0, {0xC0, 0x00}) + "\n" +
                             Record(0, 0x10, {7}) + "\n" + Record(4, 0, {0x00, 0x0A}) + "\n" +
                             Record(0, 0x10, {8}) + "\n" + EndRecord() + "\n";
    ASSERT_EQ(LoadText(Dir, Text, Image), "");
    EXPECT_EQ(Image.Cell(0xC0010), 7);
    EXPECT_EQ(Image.Cell(0xA0010), 8);
    EXPECT_EQ(Image.Cell(0xB0010), Unwritten);
    EXPECT_EQ(Image.HighestAddress(), 0xC0010u) << "the highest, not the last";
}

// The 16-bit offset is added to the base at full width. The third and fourth bytes of a record at
// 0xFFFE land at 0xB0000 and 0xB0001 rather than wrapping back to 0xA0000.
TEST(LoadFromHexFile, OffsetDoesNotWrapInsideItsSegment) {
    TTempDir Dir;
    TBinaryImage Image(0xA0000, 0x60000);
    const std::string Text = Record(4, 0, {0x00, 0x0A}) + "\n" + Record(0, 0xFFFE, {1, 2, 3, 4}) +
                             "\n" + EndRecord() + "\n";
    ASSERT_EQ(LoadText(Dir, Text, Image), "");
    EXPECT_EQ(Image.Cell(0xAFFFE), 1);
    EXPECT_EQ(Image.Cell(0xB0001), 4);
    EXPECT_EQ(Image.Cell(0xA0000), Unwritten);
}

TEST(LoadFromHexFile, LineEnds) {
    const std::string A = Record(0, 0x0, {0xA1});
    const std::string B = Record(0, 0x1, {0xB2});
    const std::string E = EndRecord();
    struct TCase {
        const char* Name;
        std::string Text;
        std::string Message;
    };
    const TCase Cases[] = {
        {"LF", A + "\n" + B + "\n" + E + "\n", ""},
        {"CR LF", A + "\r\n" + B + "\r\n" + E + "\r\n", ""},
        {"CR", A + "\r" + B + "\r" + E + "\r", ""},
        {"mixed", A + "\r\n" + B + "\r" + E + "\n", ""},
        {"no final line end", A + "\n" + B + "\n" + E, ""},
        {"blanks around", "  " + A + "  \n\t" + B + " \r\n" + E + "   ", ""},
        {"CR CR makes an empty line", A + "\r\r" + B + "\n" + E,
         "f.hex - Line 2 is not a valid record"},
        {"LF CR makes an empty line", A + "\n\r" + B + "\n" + E,
         "f.hex - Line 2 is not a valid record"},
        {"NUL ends the text", A + "\n" + B + "\n" + E + "\n" + std::string(1, '\0') + "junk", ""},
        {"NUL before the end record", A + "\n" + B + "\n" + std::string(1, '\0') + E + "\n",
         "f.hex - Failed to locate end record marker"},
        {"NUL inside a line", A + "\n" + B.substr(0, 5) + std::string(1, '\0') + B.substr(5),
         "f.hex - Line 2 is not a valid record"},
    };
    for (const auto& Case : Cases) {
        TTempDir Dir;
        TBinaryImage Image(0, 0x10);
        ASSERT_EQ(LoadText(Dir, Case.Text, Image), Case.Message) << Case.Name;
        if (Case.Message.empty()) {
            EXPECT_EQ(Image.Cell(0), 0xA1) << Case.Name;
            EXPECT_EQ(Image.Cell(1), 0xB2) << Case.Name;
        }
    }
}

// Start records of types 3 and 5, type 6 and type 0xFF are read and skipped, so only the data
// record stores a byte.
TEST(LoadFromHexFile, IgnoredRecordTypes) {
    TTempDir Dir;
    TBinaryImage Image(0, 0x100);
    const std::string Text = Record(3, 0, {0x12, 0x34, 0x56, 0x78}) + "\n" +
                             Record(5, 0, {0x00, 0x00, 0x00, 0x80}) + "\n" +
                             Record(6, 0x10, {1, 2}) + "\n" + Record(0xFF, 0, {}) + "\n" +
                             Record(0, 0x20, {0x42}) + "\n" + EndRecord() + "\n";
    ASSERT_EQ(LoadText(Dir, Text, Image), "");
    for (std::uint32_t a = 0; a < 0x100; ++a)
        EXPECT_EQ(Image.Cell(a), a == 0x20 ? 0x42 : Unwritten) << a;
}

// HighestAddress starts at the image start, 0x100, and rises to the last byte of each data record
// above it. An empty data record raises nothing, and a stored 0xFF counts like any other byte.
TEST(LoadFromHexFile, HighestAddress) {
    struct TCase {
        const char* Name;
        std::string Text;
        std::uint32_t Highest;
    };
    const TCase Cases[] = {
        {"no data", EndRecord(), 0x100},
        {"empty data record", Record(0, 0x180, {}) + "\n" + EndRecord(), 0x100},
        {"data at the start only", Record(0, 0x100, {5}) + "\n" + EndRecord(), 0x100},
        {"highest byte of a record", Record(0, 0x110, {1, 2, 3}) + "\n" + EndRecord(), 0x112},
        {"top of the image",
         Record(0, 0x1FF, {1}) + "\n" + Record(0, 0x100, {2}) + "\n" + EndRecord(), 0x1FF},
        {"written 0xFF counts", Record(0, 0x150, {0xFF, 0xFF}) + "\n" + EndRecord(), 0x151},
    };
    for (const auto& Case : Cases) {
        TTempDir Dir;
        TBinaryImage Image(0x100, 0x100);
        ASSERT_EQ(LoadText(Dir, Case.Text, Image), "") << Case.Name;
        EXPECT_EQ(Image.HighestAddress(), Case.Highest) << Case.Name;
    }
}

// ClearRange marks cells unwritten but leaves HighestAddress where the load put it.
TEST(LoadFromHexFile, WrittenFFIsDataAndClearRangeDoesNotLowerHighestAddress) {
    TTempDir Dir;
    TBinaryImage Image(0, 0x100);
    ASSERT_EQ(LoadText(Dir, Record(0, 0x80, {0xFF}) + "\n" + EndRecord(), Image), "");
    EXPECT_EQ(Image.Cell(0x80), 0xFF);
    Image.ClearRange(0, 0x100);
    EXPECT_EQ(Image.Cell(0x80), Unwritten);
    EXPECT_EQ(Image.HighestAddress(), 0x80u);
}

// Fills the whole 0x60000-byte image with records of up to 255 bytes and CR LF ends. The pattern a
// * 7 + (a >> 8) makes neighbouring cells and pages differ, so a misplaced record shows.
TEST(LoadFromHexFile, LargestRecordAndManyLines) {
    TTempDir Dir;
    TBinaryImage Image(0xA0000, 0x60000);
    TByteMap Bytes;
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a)
        Bytes[a] = static_cast<std::uint8_t>(a * 7 + (a >> 8));
    ASSERT_EQ(LoadText(Dir, HexText(Bytes, 255, "\r\n"), Image), "");
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a)
        ASSERT_EQ(Image.Cell(a), Bytes[a]) << std::hex << a;
    EXPECT_EQ(Image.HighestAddress(), 0xFFFFFu);
}

// --- LoadFromFile with another line parser -----------------------------------------------

int Results[8];
// Indexes Results and counts the lines given to ScriptedParser. Each case resets it to 0.
int LineCount;

// Passed to LoadFromFile in place of ParseHexLine. It ignores the text, returns the next scripted
// result and always reports one byte at offset 0x10 from a buffer starting 00 0A. A type 4 result
// sets base 0xA0000, and a type 0 result stores 0x00 at 0xA0010.
int ScriptedParser(std::string& Line, std::uint8_t* Buffer, std::uint16_t& Offset,
                   std::uint8_t& Length) {
    const int Result = Results[LineCount++];
    Line.clear();
    Buffer[0] = 0x00;
    Buffer[1] = 0x0A;
    Offset = 0x10;
    Length = 1;
    return Result;
}

// LoadFromFile turns -2 into the checksum message, and any other negative or a value above 255
// into the invalid-record message. With {4, 0, 7} the type 7 record is skipped and the file ends
// with no end record.
TEST(LoadFromFile, InterpretsTheParsersResults) {
    struct TCase {
        const char* Name;
        std::vector<int> Results;
        std::string Message;
    };
    const TCase Cases[] = {
        {"-2", {-2}, "f.hex - Line 1 has an invalid checksum"},
        {"-1", {4, -1}, "f.hex - Line 2 is not a valid record"},
        {"other negative", {-7}, "f.hex - Line 1 is not a valid record"},
        {"above 255", {256}, "f.hex - Line 1 is not a valid record"},
        {"linear then data then end", {4, 0, 1}, ""},
        {"no end", {4, 0, 7}, "f.hex - Failed to locate end record marker"},
    };
    for (const auto& Case : Cases) {
        TTempDir Dir;
        const std::string Name = Dir.Write("f.hex", "a\nb\nc\n");
        // Results holds eight entries, more than any case's list.
        std::copy(Case.Results.begin(), Case.Results.end(), Results);
        LineCount = 0;
        TBinaryImage Image(0xA0000, 0x100);
        std::string Message;
        try {
            Image.LoadFromFile(Name, ScriptedParser);
        } catch (const Exception& E) {
            // The message starts with the full path, and removing the folder and its slash leaves
            // "f.hex - ...".
            Message = std::string(E.what()).substr(Dir.Path().size() + 1);
        }
        EXPECT_EQ(Message, Case.Message) << Case.Name;
        if (Case.Message.empty()) {
            // Type 4 took 00 0A from the buffer; type 0 stored Buffer[0] at 0xA0010.
            EXPECT_EQ(Image.Cell(0xA0010), 0x00);
        }
    }
}

} // namespace

// --- ReadProgramFile: only regular files, and never more than a program file can hold --------

// A named pipe fed without end, a folder and a missing file are refused at once; a file past the
// limit is refused whole, without reading it, whether the limit is the HEX reader's or one given.
TEST(ReadProgramFile, OnlyRegularFilesOfSaneSizeAreRead) {
    // The pipe never reaches end of file, so reading it would not finish; the expected NotRegular
    // shows it is refused before any read.
    TTempDir Dir;
    TEndlessPipe Pipe(Dir.File("pipe.hex"));
    std::filesystem::create_directory(Dir.File("folder.hex"));
    const std::string Ten = Dir.Write("ten.hex", "0123456789");
    // huge.hex is a single ':' extended by resize_file to MaxHexFileBytes + 1 bytes, which makes
    // it large without writing its contents.
    std::ofstream(Dir.File("huge.hex")).put(':');
    std::filesystem::resize_file(Dir.File("huge.hex"), MaxHexFileBytes + 1);
    const struct {
        std::string Name;
        std::uint64_t Limit;
        TFileRead Result;
    } Cases[] = {
        {Pipe.Path(), MaxHexFileBytes, TFileRead::NotRegular},
        {Dir.File("folder.hex"), MaxHexFileBytes, TFileRead::NotRegular},
        {Dir.File("missing.hex"), MaxHexFileBytes, TFileRead::CannotOpen},
        {Dir.File("huge.hex"), MaxHexFileBytes, TFileRead::TooLarge},
        {Ten, 9, TFileRead::TooLarge},
        {Ten, 10, TFileRead::Read},
    };
    // Bytes starts with leftover text. Every refusal must leave it empty, and success must replace
    // it with exactly the file's contents. The ten-byte file shows the limit is inclusive: it
    // passes at 10 and fails at 9.
    for (const auto& Case : Cases) {
        std::string Bytes = "left over";
        EXPECT_EQ(ReadProgramFile(Case.Name, Bytes, Case.Limit), Case.Result) << Case.Name;
        EXPECT_EQ(Bytes, Case.Result == TFileRead::Read ? "0123456789" : "") << Case.Name;
    }
}

// A program file larger than any Intel HEX file of the flash is refused with the reason, not
// read to its end.
TEST(LoadFromHexFile, AFileLargerThanAnyProgramIsRefused) {
    // The refusal comes from the size check before parsing, and the message still starts with the
    // name as passed.
    TTempDir Dir;
    const std::string Name = Dir.File("huge.hex");
    std::ofstream(Name).put(':');
    std::filesystem::resize_file(Name, MaxHexFileBytes + 1);
    TBinaryImage Image(0xA0000, 0x60000);
    try {
        Image.LoadFromHexFile(Name);
        FAIL();
    } catch (const Exception& E) {
        EXPECT_EQ(std::string(E.what()),
                  Name + " - Too large for an Intel HEX file of the flash (more than 64 MiB)");
    }
}
