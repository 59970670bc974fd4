// verify --job of a job with unit data: each panel is compared with the image it was given, its
// own value read from its cells and the checksum word adjusted for that value.
#include "tests/cli/CliTestSupport.h"

#include "image/UnitData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace clitest;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t ValueAddress = 0xD4000; // unwritten by the example program
constexpr std::uint32_t ChecksumAddress = 0xFEFFE;

bool Has(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

std::vector<std::uint8_t> U32Bytes(std::uint32_t Value) {
    return {static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8),
            static_cast<std::uint8_t>(Value >> 16), static_cast<std::uint8_t>(Value >> 24)};
}

std::vector<std::uint8_t> WordBytes(std::uint16_t Word) {
    return {static_cast<std::uint8_t>(Word), static_cast<std::uint8_t>(Word >> 8)};
}

// A whole-image job of the example program with a u32le counter from 1000 under the checksum
// word; its records and pool in a SQLite file of Dir.
std::string MakeJob(const TTempDir& Dir) {
    fs::copy_file(Example("program.hex"), Dir / "program.hex");
    const std::string Job = Dir / "unit.px80job";
    const TRunResult Made =
        RunCli({"job", "create", "-o", Job, "--database", "sqlite:" + Dir / "records.db",
                "--unit-data-address", "0xD4000", "--unit-data-format", "u32le",
                "--unit-data-start", "1000", Dir / "program.hex"});
    EXPECT_EQ(Made.ExitCode, 0) << Made.Err;
    return Job;
}

TEST(CliUnitDataVerify, APanelIsComparedWithItsOwnValueAndTheChecksumWordAdjustedForIt) {
    TTempDir Dir;
    const std::string Job = MakeJob(Dir);
    auto Panel = StartPanel();
    TRunOptions Options;
    Options.StateHome = Dir / "state";
    const TRunResult Flashed =
        RunCliFast({"flash", "--job", Job, "--port", Panel->SlavePath()}, Options);
    ASSERT_EQ(Flashed.ExitCode, 0) << Flashed.Out << Flashed.Err;
    ASSERT_TRUE(Has(Flashed.Out, "Unit data: 1000")) << Flashed.Out;
    const std::vector<std::uint8_t> Programmed = Panel->Flash();
    const std::unique_ptr<TBinaryImage> Image = BuildImage(Dir / "program.hex");
    const auto ImageChecksum = static_cast<std::uint16_t>(Image->ByteAt(ChecksumAddress) |
                                                          Image->ByteAt(ChecksumAddress + 1) << 8);

    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Value; // written at the value's cells; empty: as programmed
        bool Adjust;                     // the checksum word made right for Value
        int Exit;
        std::vector<std::string> Said;
    };
    const std::vector<TCase> Cases = {
        {"as programmed", {}, false, 0, {"Verifying Flash Device...OK", "Unit data: 1000"}},
        // Another panel of the same job: its own value, its own checksum word.
        {"another value", U32Bytes(1234567), true, 0, {"Unit data: 1234567"}},
        // A value cell changed behind the checksum word's back.
        {"a changed cell", U32Bytes(1001), false, 1, {"0xFEFFE: panel "}},
        // No value at all, the rest as the plain image: it must hold one.
        {"unwritten cells",
         {0xFF, 0xFF, 0xFF, 0xFF},
         false,
         1,
         {"0xD4000-0xD4003: the unit data's cells are unwritten (FF): the panel holds no unit "
          "value"}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Panel->SetFlash(Programmed);
        if (Case.Name == std::string("unwritten cells"))
            Panel->WriteFlash(ChecksumAddress, WordBytes(ImageChecksum));
        if (!Case.Value.empty())
            Panel->WriteFlash(ValueAddress, Case.Value);
        if (Case.Adjust)
            Panel->WriteFlash(ChecksumAddress,
                              WordBytes(AdjustedChecksum(ImageChecksum, ValueAddress, Case.Value)));
        Panel->Reset();
        const TRunResult Verified =
            RunCliFast({"verify", "--job", Job, "--port", Panel->SlavePath()}, Options);
        EXPECT_EQ(Verified.ExitCode, Case.Exit) << Verified.Out << Verified.Err;
        for (const std::string& Said : Case.Said)
            EXPECT_TRUE(Has(Verified.Out + Verified.Err, Said)) << Verified.Out << Verified.Err;
    }
}

} // namespace
