// Sessions with a block backup: what is saved and when, what success and failure do with it,
// and restores, against the simulated panel.

#include "FlashTestSupport.h"
#include "MemoryBackup.h"

#include "core/Exception.h"

#include <algorithm>
#include <set>
#include <thread>

using namespace flashtest;
using namespace std::chrono_literals;

namespace {

// Block 6 partly (below the image), block 7 whole, block 8 partly (above it).
constexpr std::uint32_t ImageStart = 0xF9000;
constexpr std::uint32_t ImageEnd = 0xFC7FF;

struct TBackupRig {
    explicit TBackupRig(const std::vector<std::uint8_t>& Contents, TSimOptions Options = {}) {
        Options.BusyScale = FastBusy;
        Sim = std::make_unique<TSimRig>(Options);
        Sim->Panel->SetFlash(Contents);
        Sim->Flash->SetSoftwareIDs({FlashIDText(Contents), "FF-FF-FF-FF-FF-FF-FF"});
        Sim->Flash->SetBlockBackup(&Backup);
        Image = PatternImage(ImageStart, ImageEnd, 2);
    }
    std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& Outside) const {
        std::vector<std::uint8_t> Flash = Outside;
        for (std::uint32_t A = ImageStart; A <= ImageEnd; ++A)
            Flash[A - TM16CDevice::FlashStart] = Image->ByteAt(A);
        return Flash;
    }

    TMemoryBackup Backup;
    std::unique_ptr<TSimRig> Sim;
    std::unique_ptr<TBinaryImage> Image;
};

std::vector<std::int32_t> CellsOf(const std::vector<std::uint8_t>& Flash, std::uint32_t Start,
                                  std::uint32_t End) {
    return {Flash.begin() + (Start - TM16CDevice::FlashStart),
            Flash.begin() + (End + 1 - TM16CDevice::FlashStart)};
}

} // namespace

TEST(FlashBackup, EachPartlyCoveredBlockIsSavedBeforeItsEraseAndDiscardedAfterSuccess) {
    const auto Original = PatternFlash(1);
    TBackupRig Rig(Original);
    Rig.Sim->Flash->SetBaud(cb38400);
    std::vector<std::pair<std::uint32_t, std::size_t>> Saves; // block, erases before it
    Rig.Backup.OnSave = [&](const TBinaryImage& Block) {
        Saves.emplace_back(Block.StartAddress(), Rig.Sim->Panel->Counters().ErasedBlocks.size());
    };
    const auto Before = std::chrono::system_clock::now();
    Rig.Sim->Run(Rig.Image.get());
    EXPECT_TRUE(Rig.Sim->Reports.Boxes().empty()) << Rig.Sim->Reports.Boxes().front();

    // Block 6 before any erase; block 8 after those of blocks 6 and 7; block 7 not at all.
    EXPECT_EQ(Saves,
              (std::vector<std::pair<std::uint32_t, std::size_t>>{{0xF8000, 0}, {0xFC000, 2}}));
    EXPECT_EQ(Rig.Sim->Panel->Counters().ErasedBlocks,
              (std::vector<std::uint32_t>{0xF8000, 0xFA000, 0xFC000, 0xFC000, 0xFC000}));
    EXPECT_EQ(Rig.Backup.Discards(), 1);
    EXPECT_TRUE(Rig.Backup.Blocks().empty());
    EXPECT_TRUE(Rig.Sim->Panel->Flash() == Rig.Expected(Original));

    const TBackupFacts Facts = Rig.Backup.Facts();
    EXPECT_GE(Facts.Time, Before - 1s);
    EXPECT_LE(Facts.Time, std::chrono::system_clock::now());
    EXPECT_EQ(Facts.Port, "COM1");
    EXPECT_EQ(Facts.Device, Rig.Sim->Panel->SlavePath());
    EXPECT_EQ(Facts.Speed, 38400u);
    EXPECT_EQ(Facts.BootVersion, "VER.1.00");
    EXPECT_EQ(Facts.AcceptedID, FlashIDText(Original));
    EXPECT_TRUE(Facts.ImageFiles.empty());
    EXPECT_EQ(Facts.RangeStart, ImageStart);
    EXPECT_EQ(Facts.RangeEnd, ImageEnd);
}

TEST(FlashBackup, BlockBlankOutsideTheImageIsNotSaved) {
    // Block 6 holds data, block 8 is blank outside the image (its inside is not).
    auto Original = std::vector<std::uint8_t>(TM16CDevice::FlashSize, 0xFF);
    const auto Pattern = PatternFlash(3);
    for (std::uint32_t A = 0xF8000; A < 0xFC800; ++A)
        Original[A - TM16CDevice::FlashStart] = Pattern[A - TM16CDevice::FlashStart];
    TBackupRig Rig(Original);
    Rig.Sim->Flash->SetFlashOptions({ofErase}); // stop after the erase: the backup stays
    Rig.Sim->Run(Rig.Image.get());
    EXPECT_TRUE(Rig.Sim->Reports.Boxes().empty());
    const auto Blocks = Rig.Backup.Blocks();
    ASSERT_EQ(Blocks.size(), 1u);
    EXPECT_EQ(Blocks.begin()->first, 0xF8000u);
    EXPECT_EQ(Blocks.begin()->second, CellsOf(Original, 0xF8000, 0xF9FFF));
    EXPECT_EQ(Rig.Backup.Discards(), 0) << "nothing was programmed back";
}

TEST(FlashBackup, FailureAndStopKeepTheBackup) {
    for (const bool Stop : {false, true}) {
        SCOPED_TRACE(Stop ? "Stop while programming" : "program failure");
        const auto Original = PatternFlash(1);
        TSimOptions Options;
        if (!Stop)
            Options.ProgramErrorPage = 0xF9000;
        TBackupRig Rig(Original, Options);
        if (Stop)
            Rig.Sim->Flash->SetOnFlashProgressEvent([&](TComponent*, TFlashProgress P) {
                if (P == fpErased)
                    Rig.Sim->Flash->AbortFlash();
            });
        Rig.Sim->Run(Rig.Image.get());
        EXPECT_EQ(Rig.Sim->Reports.Boxes(), Stop ? std::vector<std::string>{}
                                                 : std::vector<std::string>{"Programming failed"});
        EXPECT_EQ(Rig.Backup.Discards(), 0);
        const auto Blocks = Rig.Backup.Blocks();
        ASSERT_EQ(Blocks.size(), 2u);
        EXPECT_EQ(Blocks.at(0xF8000), CellsOf(Original, 0xF8000, 0xF9FFF));
        EXPECT_EQ(Blocks.at(0xFC000), CellsOf(Original, 0xFC000, 0xFFFFF));
    }
}

TEST(FlashBackup, BackupThatCannotBeWrittenStopsBeforeTheErase) {
    const auto Original = PatternFlash(1);
    TBackupRig Rig(Original);
    Rig.Backup.SaveFailure = "Cannot write the backup: No space left on device";
    Rig.Sim->Run(Rig.Image.get());
    EXPECT_EQ(Rig.Sim->Reports.Boxes(),
              std::vector<std::string>{"Cannot write the backup: No space left on device"});
    EXPECT_TRUE(Rig.Sim->Panel->Counters().ErasedBlocks.empty());
    EXPECT_TRUE(Rig.Sim->Panel->Flash() == Original);
}

// A restore of a panel left half-done: every held block is read back and compared before the
// first erase, and the backup's bytes go back outside the image.
TEST(FlashBackup, RestoreComparesEveryHeldBlockBeforeTheFirstErase) {
    const auto Original = PatternFlash(1);
    // What a failed session left: both partly covered blocks erased, block 8 partly
    // programmed back (its top page), block 7 erased.
    auto Left = Original;
    for (std::uint32_t A = 0xF8000; A < 0x100000; ++A)
        Left[A - TM16CDevice::FlashStart] = 0xFF;
    for (std::uint32_t A = 0xFFF00; A < 0x100000; ++A)
        Left[A - TM16CDevice::FlashStart] = Original[A - TM16CDevice::FlashStart];
    TBackupRig Rig(Left);
    Rig.Backup.Hold(0xF8000, CellsOf(Original, 0xF8000, 0xF9FFF));
    Rig.Backup.Hold(0xFC000, CellsOf(Original, 0xFC000, 0xFFFFF));
    Rig.Sim->Flash->SetSoftwareIDs({FlashIDText(Original), "FF-FF-FF-FF-FF-FF-FF"});
    Rig.Sim->Run(Rig.Image.get());
    EXPECT_TRUE(Rig.Sim->Reports.Boxes().empty()) << Rig.Sim->Reports.Boxes().front();
    EXPECT_TRUE(Rig.Sim->Panel->Flash() == Rig.Expected(Original));
    EXPECT_EQ(Rig.Backup.Saves(), 0) << "held blocks are not saved again";
    EXPECT_EQ(Rig.Backup.Discards(), 1);

    // Both held blocks' reads come before the first erase.
    const auto Commands = Rig.Sim->Panel->Counters().Commands;
    const auto FirstErase = std::find_if(Commands.begin(), Commands.end(),
                                         [](const auto& C) { return C.Code == 0x20; });
    std::set<std::uint32_t> ReadBeforeErase;
    for (auto C = Commands.begin(); C != FirstErase; ++C)
        if (C->Code == 0xFF)
            ReadBeforeErase.insert(C->Address);
    for (std::uint32_t Page = 0xF8000; Page < 0xFA000; Page += 256)
        EXPECT_TRUE(ReadBeforeErase.count(Page)) << std::hex << Page;
    for (std::uint32_t Page = 0xFC000; Page < 0x100000; Page += 256)
        EXPECT_TRUE(ReadBeforeErase.count(Page)) << std::hex << Page;
}

// Erasing only sets bits and programming only clears them: a block erase or page program cut
// short leaves each preserved cell between the saved byte and FF. That is still the panel the
// backup was made from; a cell with a bit cleared that the backup has set is not.
TEST(FlashBackup, RestoreTakesCellsBetweenTheBackupAndBlank) {
    struct TCase {
        const char* Name;
        std::uint8_t (*Left)(std::uint8_t Saved, std::uint32_t Address);
        bool Accept;              // what AcceptMismatch answers
        bool Restored;            // the backup's bytes end up on the panel
        std::uint32_t Mismatched; // cells the backup does not explain
    };
    const TCase Cases[] = {
        {"HalfProgrammedPage",
         [](std::uint8_t Saved, std::uint32_t A) {
             return static_cast<std::uint8_t>(A < 0xF8100 ? Saved | 0xF0 : 0xFF);
         },
         false, true, 0},
        {"HalfErasedBlock",
         [](std::uint8_t Saved, std::uint32_t) { return static_cast<std::uint8_t>(Saved | 0x0F); },
         false, true, 0},
        {"OneBitClearedTooMany",
         [](std::uint8_t Saved, std::uint32_t A) {
             return static_cast<std::uint8_t>(A == 0xF8123 ? Saved & ~0x40 : Saved);
         },
         false, false, 0},
        {"OtherPanelForced",
         [](std::uint8_t Saved, std::uint32_t) { return static_cast<std::uint8_t>(~Saved); }, true,
         true, 0},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        auto Original = PatternFlash(1);
        // Bytes with bits to clear, so that every case has something to tell apart.
        for (std::uint32_t A = 0xF8000; A < 0xF9000; ++A)
            Original[A - TM16CDevice::FlashStart] = static_cast<std::uint8_t>(0x5A ^ (A & 0x0F));
        auto Left = Original;
        for (std::uint32_t A = 0xF8000; A < 0xF9000; ++A)
            Left[A - TM16CDevice::FlashStart] = Case.Left(Original[A - TM16CDevice::FlashStart], A);
        TBackupRig Rig(Left);
        Rig.Sim->Flash->SetSoftwareIDs({FlashIDText(Original), "FF-FF-FF-FF-FF-FF-FF"});
        Rig.Backup.Hold(0xF8000, CellsOf(Original, 0xF8000, 0xF9FFF));
        Rig.Backup.Hold(0xFC000, CellsOf(Original, 0xFC000, 0xFFFFF));
        Rig.Backup.AcceptMismatches = Case.Accept;
        Rig.Sim->Run(Rig.Image.get());
        if (Case.Restored) {
            EXPECT_TRUE(Rig.Sim->Reports.Boxes().empty()) << Rig.Sim->Reports.Boxes().front();
            EXPECT_TRUE(Rig.Sim->Panel->Flash() == Rig.Expected(Original));
        } else {
            ASSERT_EQ(Rig.Sim->Reports.Boxes().size(), 1u);
            EXPECT_EQ(Rig.Sim->Reports.Boxes().front(),
                      "The panel does not match the backup: block 0xF8000..0xF9FFF differs at "
                      "0xF8123 (panel 19, backup 59). It is not the panel the backup was made "
                      "from, or it has changed since; nothing was erased");
            EXPECT_TRUE(Rig.Sim->Panel->Counters().ErasedBlocks.empty());
        }
        if (Case.Accept) {
            // Every cell of the first 4 KB differs, in block 0xF8000 only.
            ASSERT_EQ(Rig.Backup.Mismatches.size(), 1u);
            EXPECT_EQ(Rig.Backup.Mismatches[0].Cells, 0x1000u);
            EXPECT_EQ(Rig.Backup.Mismatches[0].Blocks, std::vector<std::uint32_t>{0xF8000});
        } else if (!Case.Restored) {
            ASSERT_EQ(Rig.Backup.Mismatches.size(), 1u);
            EXPECT_EQ(Rig.Backup.Mismatches[0].Cells, 1u);
        } else {
            EXPECT_TRUE(Rig.Backup.Mismatches.empty());
        }
    }
}

// A stop that comes while the backup of a verified download is being removed has nothing left
// to stop: the session keeps its success.
TEST(FlashBackup, StopWhileTheBackupIsRemovedKeepsTheSuccess) {
    const auto Original = PatternFlash(1);
    TBackupRig Rig(Original);
    Rig.Backup.OnDiscard = [&] {
        Rig.Sim->Flash->AbortFlash();
        std::this_thread::sleep_for(20ms);
    };
    Rig.Sim->Run(Rig.Image.get());
    EXPECT_TRUE(Rig.Sim->Reports.Boxes().empty());
    EXPECT_EQ(Rig.Backup.Discards(), 1);
    ASSERT_FALSE(Rig.Sim->Reports.StagesCopy().empty());
    EXPECT_EQ(Rig.Sim->Reports.StagesCopy().back(), fpVerified);
    EXPECT_TRUE(Rig.Sim->Panel->Flash() == Rig.Expected(Original));
}

TEST(FlashBackup, RestoreRefusesABackupOfBlocksTheDownloadDoesNotWriteBack) {
    const auto Original = PatternFlash(1);
    TBackupRig Rig(Original);
    Rig.Backup.Hold(0xE0000, CellsOf(Original, 0xE0000, 0xEFFFF));
    Rig.Sim->Run(Rig.Image.get());
    EXPECT_EQ(Rig.Sim->Reports.Boxes(),
              std::vector<std::string>{"The backup holds block 0xE0000..0xEFFFF, which this "
                                       "download does not write back; nothing was erased"});
    EXPECT_TRUE(Rig.Sim->Panel->Counters().ErasedBlocks.empty());
    EXPECT_EQ(Rig.Backup.Blocks().size(), 1u);
}

// A byte garbled once while a preserved page is read back: the next read does not agree with
// it, and the device ends with its own byte.
TEST(FlashBackup, ByteCorruptedOnceInReadBackIsCaught) {
    const auto Original = PatternFlash(1);
    TSimOptions Options;
    Options.BadReadPage = 0xF8300;
    Options.BadReadCount = 1;
    Options.BadReadOffset = 77;
    TBackupRig Rig(Original, Options);
    Rig.Sim->Run(Rig.Image.get());
    EXPECT_TRUE(Rig.Sim->Reports.Boxes().empty()) << Rig.Sim->Reports.Boxes().front();
    EXPECT_TRUE(Rig.Sim->Panel->Flash() == Rig.Expected(Original));
    // Three reads back (garbled, right, right again), one verify.
    EXPECT_EQ(Rig.Sim->Panel->Counters().PageReads.at(0xF8300), 4);
}
