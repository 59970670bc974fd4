/*
 * Checks the command-line helpers that turn user text into values: error messages, line speeds,
 * port names, addresses, address ranges and software IDs. It also checks the Intel HEX writer: how
 * it splits records, its output for an empty image, a round trip through LoadFromHexFile, and the
 * message it gives when the file cannot be written. Each image spans 0xA0000 to 0xFFFFF (0x60000
 * cells).
 */
#include "cli/ErrorText.h"
#include "cli/ExitCodes.h"
#include "cli/system/OutputFile.h"
#include "image/AddressText.h"
#include "image/SoftwareIds.h"
#include "line/PortChoice.h"

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace clitest;

namespace {

// A full stop is added after a letter, a digit or a slash. Text that already ends in a stop, a
// blank, a dash or "!" is left as it is, and so is the empty string.
TEST(CliSupport, GeneralErrorTextAddsAFullStopAfterLettersAndDigits) {
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"Language is empty", "Language is empty."},
        {"Cannot open file x.hex", "Cannot open file x.hex."},
        {"Line 3", "Line 3."},
        {"No default language in place.", "No default language in place."},
        {"Language data area overwritten !", "Language data area overwritten !"},
        {"ends in a blank ", "ends in a blank "},
        {"ends in a dash -", "ends in a dash -"},
        {"ends in a slash/", "ends in a slash/."},
        {"", ""},
    };
    for (const auto& [Message, Shown] : Cases)
        EXPECT_EQ(GeneralErrorText(Message), Shown) << Message;
}

TEST(CliSupport, Speeds) {
    EXPECT_EQ(ParseBaud("9600"), cb9600);
    EXPECT_EQ(ParseBaud("19200"), cb19200);
    EXPECT_EQ(ParseBaud("38400"), cb38400);
    EXPECT_EQ(ParseBaud("57600"), cb57600);
    EXPECT_EQ(ParseBaud("115200"), cb115200);
    // Only the five exact decimal speeds are accepted, so an unsupported speed, a trailing blank,
    // a hex form or a prefix is rejected.
    for (const char* Bad : {"", "4800", "38400 ", "0x9600", "960", "cb9600"})
        EXPECT_FALSE(ParseBaud(Bad)) << Bad;
}

TEST(CliSupport, Ports) {
    // COM1 to COM8 map in order onto ports 0 to 7 and leave DevicePath empty.
    for (int i = 0; i < 8; ++i) {
        const auto Port = ParsePort("COM" + std::to_string(i + 1));
        ASSERT_TRUE(Port);
        EXPECT_EQ(Port->Port, static_cast<TCommPort>(i));
        EXPECT_EQ(Port->DevicePath, "");
    }
    EXPECT_EQ(ParsePort("com3")->Port, spCOM3);
    // A path given as a port is kept whole in DevicePath.
    EXPECT_EQ(ParsePort("/dev/ttyUSB0")->DevicePath, "/dev/ttyUSB0");
    EXPECT_EQ(ParsePort("./link")->DevicePath, "./link");
    for (const char* Bad : {"", "COM0", "COM9", "COM10", "COM", "ttyS0", "1"})
        EXPECT_FALSE(ParsePort(Bad)) << Bad;
}

TEST(CliSupport, AddressesAndRanges) {
    EXPECT_EQ(ParseAddress("0xA0000"), 0xA0000u);
    EXPECT_EQ(ParseAddress("0Xfffff"), 0xFFFFFu);
    EXPECT_EQ(ParseAddress("F8000"), 0xF8000u);
    EXPECT_EQ(ParseAddress("FFFFFFFF"), 0xFFFFFFFFu);
    // Hex digits are read with or without a 0x prefix, up to 32 bits. A bare prefix, a 33-bit
    // value, a sign or a trailing blank fails.
    for (const char* Bad : {"", "0x", "0x100000000", "G", "-1", "0xA0000 "})
        EXPECT_FALSE(ParseAddress(Bad)) << Bad;
    const auto Range = ParseRange("0xF8000-0xF9FFF");
    ASSERT_TRUE(Range);
    EXPECT_EQ(Range->first, 0xF8000u);
    EXPECT_EQ(Range->second, 0xF9FFFu);
    // A range needs exactly one dash between two valid addresses.
    for (const char* Bad : {"0xF8000", "0xF8000-", "-0xF9FFF", "0xF8000--0xF9FFF", "a-b-c"})
        EXPECT_FALSE(ParseRange(Bad)) << Bad;
}

TEST(CliSupport, SoftwareIDTexts) {
    EXPECT_TRUE(IsSoftwareIDText("FF-FF-FF-FF-FF-FF-FF"));
    EXPECT_TRUE(IsSoftwareIDText("a3-5c-19-77-0d-00-6b"));
    // Seven two-digit hex groups joined by dashes, in either case. Any other count, separator or
    // group width fails.
    for (const char* Bad : {"", "FF-FF-FF-FF-FF-FF", "FF-FF-FF-FF-FF-FF-FF-FF",
                            "FF:FF:FF:FF:FF:FF:FF", "GG-FF-FF-FF-FF-FF-FF", "FFF-F-FF-FF-FF-FF-FF"})
        EXPECT_FALSE(IsSoftwareIDText(Bad)) << Bad;
}

TEST(IntelHexOutput, RecordsOfAtMost32BytesWithLinearAddressRecords) {
    // The run 0xAFFF5..0xB002F gives three records: 11 bytes at FFF5 that stop at the segment's
    // top, then 32 bytes at 0000 and the last 16 at 0020. Each new segment is preceded by an 04
    // record (000A, then 000B).
    TBinaryImage Image(0xA0000, 0x60000);
    // A run that starts off a 32-byte boundary and crosses a 64 KB segment boundary.
    for (std::uint32_t a = 0xAFFF5; a < 0xB0030; ++a)
        Image.Cell(a) = static_cast<std::int32_t>(a & 0xFF);
    // A lone byte in the last segment gets its own 04 record (000F). Cells never set produce no
    // records.
    Image.Cell(0xFFFFF) = 0x12;
    const std::vector<std::string> Expected = {
        ":02000004000AF0",
        ":0BFFF500F5F6F7F8F9FAFBFCFDFEFF43",
        ":02000004000BEF",
        ":20000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FF0",
        ":10002000202122232425262728292A2B2C2D2E2F58",
        ":02000004000FEB",
        ":01FFFF0012EF",
        ":00000001FF",
    };
    EXPECT_EQ(Lines(IntelHexText(Image)), Expected);
}

TEST(IntelHexOutput, AnEmptyImageIsTheEndRecordAlone) {
    TBinaryImage Image(0xA0000, 0x60000);
    // With no cell set, only the end record and its line end are written.
    EXPECT_EQ(IntelHexText(Image), ":00000001FF\n");
}

// A program merged with a language is written and read back, and then every cell in the span is
// compared, unset ones included.
TEST(IntelHexOutput, ReadsBackAsTheSameImage) {
    TTempDir Dir;
    const auto Image = BuildImage(Example("program.hex"), {Example("french.hex")});
    WriteIntelHexFile(*Image, Dir / "out.hex");
    TBinaryImage Again(0xA0000, 0x60000);
    Again.LoadFromHexFile(Dir / "out.hex");
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a)
        ASSERT_EQ(Again.Cell(a), Image->Cell(a)) << std::hex << a;
}

// Writing into a folder that does not exist must throw, with the file's name in the message.
TEST(IntelHexOutput, AFileThatCannotBeWrittenIsReported) {
    TBinaryImage Image(0xA0000, 0x60000);
    TTempDir Dir;
    const std::string Name = Dir / "missing-folder/out.hex";
    try {
        WriteIntelHexFile(Image, Name);
        FAIL() << "no exception";
    } catch (const std::exception& Error) {
        EXPECT_EQ(std::string(Error.what()), "Unable to write to " + Name);
    }
}

} // namespace
