// px80flash-cli verify against the simulated panel: it reads, compares and names the
// differences, and never erases or programs.
#include "cli/system/OutputFile.h"

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

using namespace clitest;

namespace {

std::vector<std::string> SessionLines(const std::string& Last) {
    return {"Initialising Communications Interface...Complete",
            "M16C Flash Version String - VER.1.00", "Verifying Software ID...matched OK", Last};
}

std::string DifferenceLine(std::uint32_t Address, std::uint8_t Panel, std::uint8_t File) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "0x%X: panel %02X, file %02X", Address, Panel, File);
    return Text;
}

TEST(CliVerify, MatchingPanelReadsEveryPageOnceAndChangesNothing) {
    auto Panel = StartPanel();
    const std::vector<std::uint8_t> Before = Panel->Flash();
    const TRunResult R =
        RunCliFast({"verify", "--port", Panel->SlavePath(), Example("old_program.hex")});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    std::vector<std::string> Expected{"Reading old_program.hex"};
    for (const std::string& Line : SessionLines("Verifying Flash Device...OK"))
        Expected.push_back(Line);
    EXPECT_EQ(Lines(R.Out), Expected);
    const TSimCounters Counters = Panel->Counters();
    EXPECT_TRUE(Counters.ErasedBlocks.empty());
    EXPECT_TRUE(Counters.PagePrograms.empty());
    EXPECT_EQ(Counters.PageReads.size(), 0x600u);
    for (const auto& [Page, Reads] : Counters.PageReads)
        EXPECT_EQ(Reads, 1) << std::hex << Page;
    EXPECT_TRUE(Panel->Flash() == Before);
}

struct TDifferenceCase {
    const char* Name;
    // The addresses of the window whose byte in the file differs from the panel's.
    std::vector<std::uint32_t> Changes;
    std::size_t Shown; // difference lines printed
    std::string Hint;  // the line after "Verify Failed", if any
};

void PrintTo(const TDifferenceCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class CliVerifyDifferences : public testing::TestWithParam<TDifferenceCase> {};

TEST_P(CliVerifyDifferences, NameTheFirstSixteenAndExit1) {
    const TDifferenceCase& Case = GetParam();
    constexpr std::uint32_t Start = 0xFFE00;
    constexpr std::uint32_t End = 0xFFFFF;
    TTempDir Dir;
    auto Panel = StartPanel();
    const std::vector<std::uint8_t> Flash = Panel->Flash();
    auto PanelByte = [&Flash](std::uint32_t a) { return Flash[a - 0xA0000]; };

    // The panel's own bytes, with the case's changes.
    TBinaryImage File(Start, End - Start + 1);
    for (std::uint32_t a = Start; a <= End; ++a)
        File.Cell(a) = PanelByte(a);
    std::vector<std::string> Differences;
    for (const std::uint32_t a : Case.Changes) {
        File.Cell(a) = PanelByte(a) ^ 0x5A;
        if (Differences.size() < 16)
            Differences.push_back(DifferenceLine(a, PanelByte(a), File.ByteAt(a)));
    }
    WriteIntelHexFile(File, Dir / "window.hex");

    const TRunResult R =
        RunCli({"verify", "--range", "0xFFE00-0xFFFFF", "--id", "11-22-33-44-55-66-77", "--id",
                ExampleID, "--port", Panel->SlavePath(), Dir / "window.hex"});
    EXPECT_EQ(R.ExitCode, 1);
    std::vector<std::string> Expected = SessionLines("Verifying Flash Device...");
    Expected.insert(Expected.end(), Differences.begin(), Differences.end());
    EXPECT_EQ(Lines(R.Out), Expected);
    EXPECT_EQ(Differences.size(), Case.Shown);
    std::vector<std::string> Err{"Verify Failed"};
    if (!Case.Hint.empty())
        Err.push_back(Case.Hint);
    EXPECT_EQ(Lines(R.Err), Err);
    EXPECT_TRUE(Panel->Counters().ErasedBlocks.empty());
    EXPECT_TRUE(Panel->Counters().PagePrograms.empty());
    EXPECT_TRUE(Panel->Flash() == Flash);
}

std::vector<std::uint32_t> Seventeen() {
    std::vector<std::uint32_t> Changes;
    for (std::uint32_t a = 0xFFF00; a < 0xFFF00 + 17 * 3; a += 3)
        Changes.push_back(a);
    return Changes;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CliVerifyDifferences,
    testing::Values(TDifferenceCase{"OneByte", {0xFFE10}, 1, ""},
                    TDifferenceCase{"LastByteOfTheWindow", {0xFFE00, 0xFFFFF}, 2, ""},
                    TDifferenceCase{"SeventeenBytes", Seventeen(), 16,
                                    "hint: 17 bytes differ; the first 16 are shown"}),
    [](const testing::TestParamInfo<TDifferenceCase>& Info) { return Info.param.Name; });

TEST(CliVerify, UnwrittenCellsOfTheFileCountAsFF) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const std::vector<std::uint8_t> Flash = Panel->Flash();
    // One record in the middle of a window the panel has no FF in.
    std::uint32_t Start = 0;
    for (std::uint32_t Page = 0xA0000; Page < 0x100000 && !Start; Page += 0x100) {
        bool Full = true;
        for (std::uint32_t a = Page; a < Page + 0x100 && Full; ++a)
            Full = Flash[a - 0xA0000] != 0xFF;
        if (Full)
            Start = Page;
    }
    ASSERT_NE(Start, 0u) << "no page without FF on the panel";
    TBinaryImage File(Start, 0x100);
    File.Cell(Start + 0x80) = Flash[Start + 0x80 - 0xA0000];
    WriteIntelHexFile(File, Dir / "one.hex");
    char Range[32];
    std::snprintf(Range, sizeof Range, "0x%X-0x%X", Start, Start + 0xFF);
    const TRunResult R = RunCli({"verify", "--range", Range, "--id", ExampleID, "--port",
                                 Panel->SlavePath(), Dir / "one.hex"});
    EXPECT_EQ(R.ExitCode, 1);
    const std::vector<std::string> Out = Lines(R.Out);
    ASSERT_EQ(Out.size(), 4u + 16u) << R.Out;
    EXPECT_EQ(Out[3], "Verifying Flash Device...");
    EXPECT_EQ(Out[4], DifferenceLine(Start, Flash[Start - 0xA0000], 0xFF));
    EXPECT_EQ(Lines(R.Err),
              (std::vector<std::string>{"Verify Failed",
                                        "hint: 255 bytes differ; the first 16 are shown"}));
}

} // namespace
