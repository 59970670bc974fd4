// A backup that an earlier build of this program left (tests/store/data): --restore finishes
// the job with it on a blank panel, and removes it.

#include "tests/cli/CliTestSupport.h"

#include "image/BinaryImage.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace clitest;

TEST(CliOldBackup, RestoreFinishesTheJobOfAnEarlierBuildsBackup) {
    TTempDir Dir;
    TRunOptions Run;
    Run.StateHome = Dir / "state";
    const std::string Base = "px80-backup-20261213-113114-168-17196";
    std::filesystem::create_directory(Dir / "backups");
    for (const std::string& Name :
         {Base + ".json", Base + ".hex", std::string("range-program.hex")})
        std::filesystem::copy_file(PX80_STORE_TEST_DATA "/" + Name,
                                   (Name.rfind("px80", 0) == 0 ? Dir / "backups" : Dir.Path()) +
                                       "/" + Name);

    TBinaryImage Saved(0xA0000, 0x60000), Window(0xA0000, 0x60000);
    Saved.LoadFromHexFile(Dir / ("backups/" + Base + ".hex"));
    Window.LoadFromHexFile(Dir / "range-program.hex");

    auto Blank = StartPanel({}, "");
    const TRunResult R = RunCliFast(
        {"flash", "--range", "0xF9000-0xFC7FF", "--id", "A3-5C-19-77-0D-00-6B", "--id",
         "FF-FF-FF-FF-FF-FF-FF", "--port", Blank->SlavePath(), "--backup-dir", Dir / "backups",
         "--restore", Dir / ("backups/" + Base + ".json"), Dir / "range-program.hex"},
        Run);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    const std::vector<std::uint8_t> Flash = Blank->Flash();
    for (std::uint32_t A = 0xF8000; A <= 0xFFFFF; ++A) {
        const bool InWindow = A >= 0xF9000 && A <= 0xFC7FF;
        const std::int32_t Expected = InWindow ? Window.Cell(A) : Saved.Cell(A);
        ASSERT_NE(Expected, TBinaryImage::UnwrittenCell) << std::hex << A;
        ASSERT_EQ(Flash[A - 0xA0000], Expected) << std::hex << A;
    }
    EXPECT_TRUE(std::filesystem::is_empty(Dir / "backups")) << "the backup is removed";
}
