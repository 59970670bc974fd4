// A backup written by an earlier build of this program (data/px80-backup-*.json and .hex, made
// by a download that failed after erasing): it reads back with every fact, its digest checks,
// it loads for a restore, and written again it is the same text.

#include "tests/core/TempFolder.h"

#include "image/BinaryImage.h"
#include "store/BackupStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

const std::string OldBase = "px80-backup-20261213-113114-168-17196";

std::string ReadAll(const std::string& Path) {
    std::ifstream File(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// The old backup's two files copied into Folder; the JSON file's path.
std::string CopyOldBackup(const TTempFolder& Folder) {
    for (const char* Extension : {".json", ".hex"})
        std::filesystem::copy_file(PX80_STORE_TEST_DATA "/" + OldBase + Extension,
                                   Folder.Path(OldBase + Extension));
    return Folder.Path(OldBase + ".json");
}

} // namespace

TEST(BackupCompat, EarlierBackupReadsBackWithEveryFact) {
    TTempFolder Folder;
    const std::string Json = CopyOldBackup(Folder);
    const TBackupInfo Info = ReadBackup(Json);
    EXPECT_EQ(Info.Time, "2026-12-13T11:31:14+01:00");
    EXPECT_EQ(Info.Port, "/tmp/i19a_fx/pan\xE9l"); // kept as bytes: not UTF-8
    EXPECT_EQ(Info.Device, "/tmp/i19a_fx/pan\xE9l");
    EXPECT_EQ(Info.Speed, 57600u);
    EXPECT_EQ(Info.BootVersion, "VER.1.00");
    EXPECT_EQ(Info.AcceptedID, "A3-5C-19-77-0D-00-6B");
    EXPECT_EQ(Info.ImageFiles, std::vector<std::string>{"/tmp/i19a_fx/pr\xC3\xB3gram.hex"});
    EXPECT_EQ(Info.RangeStart, 0xF9000u);
    EXPECT_EQ(Info.RangeEnd, 0xFC7FFu);
    EXPECT_EQ(Info.Blocks, (std::vector<TBackupBlock>{{0xF8000, 0xF9FFF}, {0xFC000, 0xFFFFF}}));
    EXPECT_EQ(Info.Sha256, "cabaad92386aac15f7a1d6d8bd267c8893ce005f43d1340e5133a9197175db7e");

    const std::vector<TBackupInfo> Listed = ListBackups(Folder.Path());
    ASSERT_EQ(Listed.size(), 1u);
    EXPECT_EQ(Listed[0].Problem, "");
    EXPECT_EQ(BackupsForRange(Listed, 0xF9000, 0xFC7FF).size(), 1u);
}

TEST(BackupCompat, EarlierBackupLoadsItsBytesForARestore) {
    TTempFolder Folder;
    const std::string Json = CopyOldBackup(Folder);
    TBinaryImage Saved(0xA0000, 0x60000);
    Saved.LoadFromHexFile(Folder.Path(OldBase + ".hex"));

    const auto Backup = TFileBackup::Load(Json);
    EXPECT_EQ(Backup->HeldBlocks(), (std::vector<std::uint32_t>{0xF8000, 0xFC000}));
    for (const auto& [Start, Size] :
         {std::pair<std::uint32_t, std::uint32_t>{0xF8000, 0x2000}, {0xFC000, 0x4000}}) {
        TBinaryImage Block(Start, Size);
        ASSERT_TRUE(Backup->HeldBlock(Block));
        for (std::uint32_t A = Start; A < Start + Size; ++A)
            ASSERT_EQ(Block.Cell(A), Saved.Cell(A)) << std::hex << A;
    }
    // A restore that succeeds removes it, as it removes a backup of this build.
    Backup->Discard();
    EXPECT_EQ(Backup->DiscardError(), "");
    EXPECT_TRUE(Folder.Entries().empty());
}

// Written again, the JSON file is the same text: key order, indentation, numbers, address and
// hex forms, the closing line break.
TEST(BackupCompat, WrittenAgainTheJsonIsTheSameText) {
    TTempFolder Folder;
    const std::string Json = CopyOldBackup(Folder);
    const std::string Old = ReadAll(Json);
    EXPECT_EQ(BackupJsonText(ReadBackup(Json)), Old);

    // With one more block saved, it stays readable by the same rules and holds all three.
    const auto Backup = TFileBackup::Load(Json);
    TBackupFacts Facts;
    TBinaryImage Block(0xFA000, 0x2000);
    for (std::uint32_t A = 0xFA000; A < 0xFC000; ++A)
        Block.Cell(A) = static_cast<std::uint8_t>(A * 7);
    Backup->SaveBlock(Facts, Block);
    const TBackupInfo Grown = ReadBackup(Json);
    EXPECT_EQ(Grown.Port, "/tmp/i19a_fx/pan\xE9l");
    EXPECT_EQ(Grown.Time, "2026-12-13T11:31:14+01:00");
    EXPECT_EQ(Grown.Blocks.size(), 3u);
    const std::string New = ReadAll(Json);
    EXPECT_EQ(New.substr(0, New.find("\"blocks\"")), Old.substr(0, Old.find("\"blocks\"")));
}
