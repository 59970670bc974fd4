// Downloads with their backup in files, against the simulated panel: a failure leaves the
// backup on disk, and a restore from it finishes the job and removes it.

#include "tests/flash/FlashTestSupport.h"

#include "store/BackupStore.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace flashtest;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t ImageStart = 0xF9000;
constexpr std::uint32_t ImageEnd = 0xFC7FF;

std::vector<std::uint8_t> WithImage(std::vector<std::uint8_t> Flash, const TBinaryImage& Image) {
    for (std::uint32_t A = Image.StartAddress(); A <= Image.EndAddress(); ++A)
        Flash[A - TM16CDevice::FlashStart] = Image.ByteAt(A);
    return Flash;
}

} // namespace

TEST(BackupFiles, FailedDownloadLeavesTheBackupAndItsRestoreFinishesTheJob) {
    TTempDir Dir;
    const std::string Folder = Dir.File("backups");
    const auto Original = PatternFlash(1);
    auto Image = PatternImage(ImageStart, ImageEnd, 2);
    std::string Json;
    {
        // Programming fails on the lowest page: both partly covered blocks are erased.
        TSimOptions Options = TSimRig::FastOptions();
        Options.ProgramErrorPage = 0xF8000;
        TSimRig Rig(Options);
        Rig.Panel->SetFlash(Original);
        Rig.Flash->SetSoftwareIDs({FlashIDText(Original)});
        TFileBackup Backup(Folder);
        Backup.SetImageFiles({"program.hex"});
        Rig.Flash->SetBlockBackup(&Backup);
        Rig.Run(Image.get());
        ASSERT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{"Programming failed"});
        ASSERT_TRUE(Backup.Exists());
        Json = Backup.JsonPath();
        const TBackupInfo Info = ReadBackup(Json);
        EXPECT_EQ(Info.Blocks, (std::vector<TBackupBlock>{{0xF8000, 0xF9FFF}, {0xFC000, 0xFFFFF}}));
        EXPECT_EQ(Info.ImageFiles, std::vector<std::string>{"program.hex"});
        EXPECT_EQ(Info.AcceptedID, FlashIDText(Original));
        EXPECT_EQ(Info.Device, Rig.Panel->SlavePath());
        EXPECT_TRUE(Info.SameRange(ImageStart, ImageEnd));
        EXPECT_NE(Rig.Panel->Flash(), WithImage(Original, *Image));

        // The same panel, healthy now, restored from the backup on disk.
        TSimRig Retry;
        Retry.Panel->SetFlash(Rig.Panel->Flash());
        Retry.Flash->SetSoftwareIDs({FlashIDText(Original), "FF-FF-FF-FF-FF-FF-FF"});
        const auto Restore = TFileBackup::Load(Json);
        Retry.Flash->SetBlockBackup(Restore.get());
        Retry.Run(Image.get());
        EXPECT_TRUE(Retry.Reports.Boxes().empty()) << Retry.Reports.Boxes().front();
        EXPECT_TRUE(Retry.Panel->Flash() == WithImage(Original, *Image));
        EXPECT_FALSE(Restore->Exists());
    }
    EXPECT_TRUE(ListBackups(Folder).empty());
    EXPECT_TRUE(fs::is_empty(Folder)) << "nothing left behind";
}

TEST(BackupFiles, SuccessfulDownloadLeavesNoBackup) {
    TTempDir Dir;
    const auto Original = PatternFlash(1);
    auto Image = PatternImage(ImageStart, ImageEnd, 2);
    TSimRig Rig;
    Rig.Panel->SetFlash(Original);
    Rig.Flash->SetSoftwareIDs({FlashIDText(Original)});
    TFileBackup Backup(Dir.File("backups"));
    Rig.Flash->SetBlockBackup(&Backup);
    Rig.Run(Image.get());
    EXPECT_TRUE(Rig.Reports.Boxes().empty()) << Rig.Reports.Boxes().front();
    EXPECT_TRUE(Rig.Panel->Flash() == WithImage(Original, *Image));
    EXPECT_FALSE(Backup.Exists());
    EXPECT_TRUE(ListBackups(Dir.File("backups")).empty());
}

// Another panel connected for the restore: refused before anything is erased, and the backup
// stays for the panel it belongs to.
TEST(BackupFiles, RestoreOntoAnotherPanelIsRefusedAndKeepsTheBackup) {
    TTempDir Dir;
    const auto Original = PatternFlash(1);
    auto Image = PatternImage(ImageStart, ImageEnd, 2);
    std::string Json;
    {
        TFileBackup Backup(Dir.File("backups"));
        TBinaryImage Six(0xF8000, 0x2000);
        for (std::uint32_t A = 0xF8000; A < 0xFA000; ++A)
            Six.Cell(A) = FlashAt(Original, A);
        TBackupFacts Facts;
        Facts.RangeStart = ImageStart;
        Facts.RangeEnd = ImageEnd;
        Backup.SaveBlock(Facts, Six);
        Json = Backup.JsonPath();
    }
    const auto Other = PatternFlash(5);
    TSimRig Rig;
    Rig.Panel->SetFlash(Other);
    Rig.Flash->SetSoftwareIDs({FlashIDText(Other)});
    const auto Restore = TFileBackup::Load(Json);
    Rig.Flash->SetBlockBackup(Restore.get());
    Rig.Run(Image.get());
    ASSERT_EQ(Rig.Reports.Boxes().size(), 1u);
    EXPECT_EQ(Rig.Reports.Boxes()[0].rfind(
                  "The panel does not match the backup: block 0xF8000..0xF9FFF differs at 0x", 0),
              0u)
        << Rig.Reports.Boxes()[0];
    EXPECT_TRUE(Rig.Panel->Counters().ErasedBlocks.empty());
    EXPECT_TRUE(Rig.Panel->Flash() == Other);
    EXPECT_TRUE(Restore->Exists());
    EXPECT_EQ(ListBackups(Dir.File("backups")).size(), 1u);
}
