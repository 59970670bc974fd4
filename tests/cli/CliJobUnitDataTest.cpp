// Unit data in job create and job show: what can be checked before any port opens is, and each
// refusal names the cell or the line (exit 2).

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace clitest;

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

// The example program leaves 0xD4000..0xD7FFF and 0xFF000..0xFFDFF unwritten; its languages
// reach down to 0xF8DC0 with padding at 0xFC28E; its table uses slots 0 and 1.
TEST(CliJobUnitData, CreateRefusesUnsafeCellsAndValuesNamingThem) {
    TTempDir Dir;
    fs::copy_file(Example("program.hex"), Dir / "program.hex");
    const std::string Block = BlockFile(Dir); // 0xFA000..0xFBFFF, every cell written
    WriteFile(Dir / "macs.txt", "# lot 4\n00:1A:2B:3C:4D:5E\n\n00-1A-2B-3C-4D-5F\n");
    WriteFile(Dir / "short.txt", "00:1A:2B:3C:4D:5E\n# x\n00:1A:2B:3C:4D\n");

    fs::copy_file(Example("english.hex"), Dir / "english.hex");
    const std::vector<std::string> Program = {Dir / "program.hex"};
    // English alone is placed at 0xFC290: the merge cleared the program's languages below it.
    const std::vector<std::string> Merged = {Dir / "program.hex", Dir / "english.hex"};
    const std::vector<std::string> Ranged = {"--range", "0xF0000-0xFBFFF", Block};
    struct TCase {
        std::vector<std::string> Options;
        const std::vector<std::string>* Files;
        std::string Error; // empty: made
    };
    const TCase Cases[] = {
        {{"--unit-data-address", "0xD4000", "--unit-data-format", "u32le", "--unit-data-start",
          "1"},
         &Program,
         ""},
        {{"--unit-data-address", "FF100", "--unit-data-format", "bytes:6", "--unit-data-file",
          Dir / "macs.txt"},
         &Program,
         ""},
        {{"--unit-data-address", "0xA0000", "--unit-data-format", "u16le", "--unit-data-start",
          "1"},
         &Program,
         "0xA0000 already holds data of the image"},
        {{"--unit-data-address", "0xFFFDF", "--unit-data-format", "u16le", "--unit-data-start",
          "1"},
         &Program,
         "0xFFFDF is a software ID cell"},
        {{"--unit-data-address", "0xFFFDC", "--unit-data-format", "u16le", "--unit-data-start",
          "1"},
         &Program,
         "0xFFFDC is in the fixed vector table"},
        {{"--unit-data-address", "0xFC28E", "--unit-data-format", "u16le", "--unit-data-start",
          "1"},
         &Program,
         "0xFC28E is in the language area"},
        {{"--unit-data-address", "0xFEFE8", "--unit-data-format", "u16le", "--unit-data-start",
          "1"},
         &Program,
         "0xFEFE8 is in the language table"},
        {{"--unit-data-address", "0xF8DC0", "--unit-data-format", "u16le", "--unit-data-start",
          "1"},
         &Merged,
         "0xF8DC0 is in the language area (0xF8DC0-0xFEFDF)"},
        {{"--unit-data-address", "0xD4000", "--unit-data-format", "ascii:6", "--unit-data-start",
          "1", "--unit-data-end", "999999"},
         &Merged,
         ""},
        {{"--unit-data-address", "0xF0000", "--unit-data-format", "u16le", "--unit-data-start",
          "1"},
         &Ranged,
         "0xF0000 is covered by the image checksum word"},
        {{"--unit-data-address", "0xEFFFF", "--unit-data-format", "u16le", "--unit-data-start",
          "1"},
         &Ranged,
         "0xEFFFF lies outside what the job programs (0xF0000-0xFBFFF)"},
        {{"--unit-data-address", "0xD4000", "--unit-data-format", "u16le", "--unit-data-start", "1",
          "--unit-data-end", "65536"},
         &Program,
         "--unit-data-end: '65536' does not fit u16le"},
        {{"--unit-data-address", "0xD4000", "--unit-data-format", "bytes:6", "--unit-data-file",
          Dir / "short.txt"},
         &Program,
         Dir / "short.txt:3: '00:1A:2B:3C:4D' is 5 bytes"},
        {{"--unit-data-address", "0xD4000", "--unit-data-format", "u16le", "--unit-data-start", "1",
          "--unit-data-file", Dir / "macs.txt"},
         &Program,
         "never both"},
        {{"--unit-data-address", "0xD4000", "--unit-data-format", "u16le", "--unit-data-start", "1",
          "--no-database"},
         &Program,
         "--no-database leaves the unit data no database"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Options[1] + " " + Case.Error);
        const std::string Job = Dir / "unit.px80job";
        fs::remove(Job);
        const TRunResult Made =
            RunCli(Join(Join({"job", "create", "-o", Job}, Case.Options), *Case.Files));
        if (Case.Error.empty()) {
            EXPECT_EQ(Made.ExitCode, 0) << Made.Err;
            const TRunResult Shown = RunCli({"job", "show", Job});
            EXPECT_EQ(Shown.ExitCode, 0) << Shown.Err;
            EXPECT_TRUE(Has(Shown.Out, "Image: ok\nUnitData: ")) << Shown.Out;
            EXPECT_TRUE(Has(Shown.Out, "UnitData: SQLite serves one PC only: a job with unit data "
                                       "that more than one PC runs must name a PostgreSQL "
                                       "database (Database=)\n"))
                << Shown.Out;
            continue;
        }
        EXPECT_EQ(Made.ExitCode, 2) << Made.Out;
        EXPECT_TRUE(Has(Made.Err, Case.Error)) << Made.Err;
        EXPECT_FALSE(fs::exists(Job));
    }
}

TEST(CliJobUnitData, ShowChecksWhatAJobHoldsAndSaysWhatItIs) {
    TTempDir Dir;
    fs::copy_file(Example("program.hex"), Dir / "program.hex");
    WriteFile(Dir / "macs.txt", "00:1A:2B:3C:4D:5E\n00:1A:2B:3C:4D:5F\n");
    const std::string Job = Dir / "line.px80job";
    const TRunResult Made = RunCli(
        {"job", "create", "-o", Job, "--database", "postgresql://px80@db.plant/line3",
         "--unit-data-address", "0xFF100", "--unit-data-format", "bytes:6", "--unit-data-counter",
         "MACs", "--unit-data-file", Dir / "macs.txt", Dir / "program.hex"});
    ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
    const std::string Text = ReadFile(Job);
    EXPECT_TRUE(Has(Text, "UnitData.Address=0xFF100\nUnitData.Format=bytes:6\n"
                          "UnitData.Counter=MACs\nUnitData.File=macs.txt\nUnitData.File.SHA256="))
        << Text;
    TRunResult Shown = RunCli({"job", "show", Job});
    EXPECT_EQ(Shown.ExitCode, 0) << Shown.Err;
    EXPECT_TRUE(Has(Shown.Out, "UnitData.File: " + Dir / "macs.txt" + ": ok\n")) << Shown.Out;
    EXPECT_TRUE(Has(Shown.Out, "UnitData: bytes:6 at 0xFF100-0xFF105, pool 'MACs': 2 values "
                               "from macs.txt: ok\n"))
        << Shown.Out;
    EXPECT_FALSE(Has(Shown.Out, "SQLite")) << Shown.Out; // a PostgreSQL job

    // A job edited by hand: each refusal names the cell (exit 2).
    struct TCase {
        std::string From, To, Error;
        int Exit;
    };
    const TCase Cases[] = {
        {"UnitData.Address=0xFF100", "UnitData.Address=0xA0010",
         ": UnitData.Address: 0xA0010 already holds data of the image", 2},
        {"UnitData.Address=0xFF100", "UnitData.Address=0xFFFEB",
         ": UnitData.Address: 0xFFFEB is a software ID cell", 2},
        {"UnitData.Format=bytes:6", "UnitData.Format=u16le",
         ": UnitData.File: " + Dir / "macs.txt:1: '00:1A:2B:3C:4D:5E' is not a decimal number", 2},
        {"UnitData.Format=bytes:6", "UnitData.Format=bytes:7", "is 6 bytes: bytes:7 takes 7", 2},
        {"Database=postgresql://px80@db.plant/line3", "Database=off",
         "Database=off leaves the unit data no database", 2},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.To);
        std::string Edited = Text;
        ASSERT_TRUE(Has(Edited, Case.From));
        Edited.replace(Edited.find(Case.From), Case.From.size(), Case.To);
        WriteFile(Dir / "edited.px80job", Edited);
        Shown = RunCli({"job", "show", Dir / "edited.px80job"});
        EXPECT_EQ(Shown.ExitCode, Case.Exit) << Shown.Out;
        EXPECT_TRUE(Has(Shown.Err, Case.Error)) << Shown.Err;
    }

    // A list file changed since the job was made: like any input, exit 1.
    WriteFile(Dir / "macs.txt", "00:1A:2B:3C:4D:60\n");
    Shown = RunCli({"job", "show", Job});
    EXPECT_EQ(Shown.ExitCode, 1) << Shown.Err;
    EXPECT_TRUE(Has(Shown.Out, "UnitData.File: " + Dir / "macs.txt has changed")) << Shown.Out;
}

} // namespace
