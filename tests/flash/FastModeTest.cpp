// Fast mode against a panel that answers status while busy and loses anything else that comes
// meanwhile: a host that does not wait for the device fails there loudly.

#include "FlashTestSupport.h"

#include <set>

using namespace flashtest;
using namespace std::chrono_literals;

namespace {

const std::string PanelID = "A3-5C-19-2E-00-07-01";
const TSoftwareIDBytes PanelIDBytes{0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x01};

TSimOptions StrictPanel() {
    TSimOptions Options = TSimRig::FastOptions();
    Options.BusyStatus = TBusyStatus::Answer;
    Options.BusyInput = TBusyInput::Drop;
    return Options;
}

void Blank(TBinaryImage& Image, std::uint32_t Page) {
    for (std::uint32_t A = Page; A < Page + 256; ++A)
        Image.Cell(A) = TBinaryImage::UnwrittenCell;
}

// Pages of the panel's counters that were programmed.
std::set<std::uint32_t> Programmed(const TSimCounters& C) {
    std::set<std::uint32_t> Pages;
    for (const auto& [Page, Count] : C.PagePrograms)
        Pages.insert(Page);
    return Pages;
}

struct TDownloadCase {
    const char* Name;
    std::uint32_t Start;
    std::uint32_t End;
};

} // namespace

TEST(FastMode, DownloadsHoldTheImageWithNoByteSentWhileBusy) {
    const TDownloadCase Cases[] = {
        {"whole flash", 0xA0000, 0xFFFFF},
        // Blocks 1 and 2 partly covered: read back, erased one by one, restored.
        {"range", 0xB1200, 0xC7FFF},
    };
    for (const TDownloadCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::uint64_t Paused[2] = {0, 0};
        for (const bool Fast : {false, true}) {
            SCOPED_TRACE(Fast ? "fast" : "standard");
            TSimOptions Options = StrictPanel();
            Options.ID = PanelIDBytes;
            Options.KeepTranscript = true;
            TSimRig Rig(Options);
            std::vector<std::uint8_t> Seeded = PatternFlash(7);
            for (std::size_t I = 0; I < PanelIDBytes.size(); ++I)
                Seeded[TM16CDevice::IDAddresses[I] - TM16CDevice::FlashStart] = PanelIDBytes[I];
            Rig.Panel->SetFlash(Seeded);
            Rig.Flash->SetSoftwareIDs({PanelID});
            Rig.Flash->SetFastMode(Fast);

            auto Image = PatternImage(Case.Start, Case.End, 3);
            Blank(*Image, 0xC0000); // left out in fast mode: its block is erased first
            Rig.Flash->Thread()->ResetStatistics();
            Rig.Run(Image.get(), 240000);
            Paused[Fast] = Rig.Flash->Thread()->Pacing().PausedMicroseconds();

            EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 5, 6, 7}));
            ASSERT_TRUE(Rig.Reports.Boxes().empty()) << Rig.Reports.Boxes().front();
            const TSimCounters C = Rig.Panel->Counters();
            // A byte that came while the panel was busy is lost, and the transcript says so.
            EXPECT_EQ(C.BytesLost, 0u);
            for (const TTranscriptEntry& E : Rig.Panel->Transcript())
                ASSERT_FALSE(E.Lost) << "byte " << int(E.Value) << " sent while busy";

            const auto After = Rig.Panel->Flash();
            for (std::uint32_t A = 0xA0000; A <= 0xFFFFF; ++A) {
                const std::uint8_t Expected =
                    Image->Contains(A) ? Image->ByteAt(A) : Seeded[A - 0xA0000];
                ASSERT_EQ(FlashAt(After, A), Expected) << std::hex << A;
            }
            const std::uint32_t WorkStart = Case.Start & ~0xFFFFu;
            const std::uint32_t WorkPages = ((Case.End | 0xFFFF) + 1 - WorkStart) / 256;
            EXPECT_EQ(C.PagePrograms.count(0xC0000), Fast ? 0u : 1u);
            EXPECT_EQ(Rig.Flash->PagesProgrammed(), WorkPages - (Fast ? 1 : 0));
            EXPECT_EQ(Rig.Flash->PagesVerified(), WorkPages);
            EXPECT_EQ(Rig.Bar.Position(), 100);
        }
        // Fast mode asks for no pause of the standard dialogue: what remains are the baud
        // switch's and those between status reads of a busy panel.
        EXPECT_LT(Paused[true] * 20, Paused[false]);
    }
}

TEST(FastMode, BlankPagesAreLeftOutOnlyInBlocksThisSessionErased) {
    struct TCase {
        const char* Name;
        bool Fast;
        bool Erase;
        std::uint32_t Start;
        std::uint32_t End;
        std::set<std::uint32_t> Expected; // pages programmed
    };
    // Block 0xF8000..0xF9FFF. The image leaves 0xF8000 and 0xF9F00 blank; the panel holds data
    // at 0xF9E00 only, the rest of it is blank.
    std::set<std::uint32_t> AllButTwo;
    std::set<std::uint32_t> All;
    for (std::uint32_t P = 0xF8000; P < 0xFA000; P += 256) {
        All.insert(P);
        if (P != 0xF8000 && P != 0xF9F00)
            AllButTwo.insert(P);
    }
    std::set<std::uint32_t> PartlyCovered{0xF9E00};
    for (std::uint32_t P = 0xF8100; P < 0xF9000; P += 256)
        PartlyCovered.insert(P);
    const TCase Cases[] = {
        {"fast, block erased", true, true, 0xF8000, 0xF9FFF, AllButTwo},
        {"standard", false, true, 0xF8000, 0xF9FFF, All},
        {"fast, nothing erased", true, false, 0xF8000, 0xF9FFF, All},
        // Read back: the blank pages outside the image are left out too, the one holding
        // data is written back.
        {"fast, partly covered", true, true, 0xF8000, 0xF8FFF, PartlyCovered},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSimRig Rig(StrictPanel());
        std::vector<std::uint8_t> Panel(TM16CDevice::FlashSize, 0xFF);
        for (std::uint32_t A = 0xF9E00; A < 0xF9F00; ++A)
            Panel[A - TM16CDevice::FlashStart] = 0x5A;
        if (!Case.Erase) // programming can only clear bits: the pages start blank
            std::fill(Panel.begin() + (0xF9E00 - TM16CDevice::FlashStart),
                      Panel.begin() + (0xF9F00 - TM16CDevice::FlashStart), 0xFF);
        Rig.Panel->SetFlash(Panel);
        Rig.Flash->SetFastMode(Case.Fast);
        if (!Case.Erase)
            Rig.Flash->SetFlashOptions({ofProgram, ofVerify});
        auto Image = PatternImage(Case.Start, Case.End, 5);
        Blank(*Image, 0xF8000);
        if (Image->Contains(0xF9F00))
            Blank(*Image, 0xF9F00);
        Rig.Run(Image.get());

        ASSERT_TRUE(Rig.Reports.Boxes().empty()) << Rig.Reports.Boxes().front();
        const TSimCounters C = Rig.Panel->Counters();
        EXPECT_EQ(Programmed(C), Case.Expected);
        EXPECT_EQ(Rig.Flash->PagesProgrammed(), Case.Expected.size());
        EXPECT_EQ(C.BytesLost, 0u);
        // Verify reads every page all the same.
        EXPECT_EQ(Rig.Flash->PagesVerified(), 32u);
        const auto After = Rig.Panel->Flash();
        for (std::uint32_t A = 0xF8000; A < 0xFA000; ++A) {
            const std::uint8_t Expected =
                Image->Contains(A) ? Image->ByteAt(A) : Panel[A - TM16CDevice::FlashStart];
            ASSERT_EQ(FlashAt(After, A), Expected) << std::hex << A;
        }
    }
}

TEST(FastMode, ErrorBitsFailTheSessionAsInTheStandardOne) {
    struct TCase {
        const char* Name;
        bool EraseError;
        std::string Box;
    };
    const TCase Cases[] = {{"erase error", true, "Erase Failed"},
                           {"program error", false, "Programming failed"}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::vector<TFlashProgress> StagesOf[2];
        std::uint32_t ProgrammedOf[2] = {0, 0};
        for (const bool Fast : {false, true}) {
            SCOPED_TRACE(Fast ? "fast" : "standard");
            TSimOptions Options = StrictPanel();
            if (Case.EraseError)
                Options.EraseError = true;
            else
                Options.ProgramErrorPage = 0xF9000;
            TSimRig Rig(Options);
            Rig.Flash->SetFastMode(Fast);
            auto Image = PatternImage(0xF8000, 0xF9FFF, 6);
            Rig.Run(Image.get());
            EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{Case.Box});
            EXPECT_FALSE(Rig.Flash->FailureCausedByAbort());
            StagesOf[Fast] = Rig.Reports.StagesCopy();
            ProgrammedOf[Fast] = Rig.Flash->PagesProgrammed();
        }
        EXPECT_EQ(StagesOf[true], StagesOf[false]);
        EXPECT_EQ(ProgrammedOf[true], ProgrammedOf[false]);
    }
}

TEST(FastMode, PanelWithout115200ContinuesAt57600) {
    struct TCase {
        const char* Name;
        bool Knows115200;
        int WrongEchoes;
        bool Fallback;
        std::string Box; // empty: success
        TCommBaud Speed;
        bool Notice;
    };
    const TCase Cases[] = {
        {"knows 115200", true, 0, true, "", cb115200, false},
        {"ignores B4", false, 0, true, "", cb57600, true},
        {"ignores B4, no fall-back", false, 0, false, "Unable to set baud - Restart CPU", cb115200,
         false},
        {"wrong echo to B4", true, 1000, true, "Unable to set baud - Restart CPU", cb115200, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSimOptions Options = StrictPanel();
        Options.Knows115200 = Case.Knows115200;
        Options.WrongBaudEchoes = Case.WrongEchoes;
        TSimRig Rig(Options);
        std::vector<std::string> Notices;
        Rig.Flash->SetOnFlashNotice(
            [&Notices](TComponent*, const std::string& Text) { Notices.push_back(Text); });
        Rig.Flash->SetFastMode(true);
        Rig.Flash->SetBaud(cb115200);
        Rig.Flash->SetSpeedFallback(Case.Fallback);
        auto Image = PatternImage(0xFC000, 0xFFFFF, 8);
        Rig.Run(Image.get());

        if (Case.Box.empty()) {
            ASSERT_TRUE(Rig.Reports.Boxes().empty()) << Rig.Reports.Boxes().front();
            EXPECT_EQ(Rig.Panel->DeviceBaud(), static_cast<std::uint32_t>(BaudRateOf(Case.Speed)));
            EXPECT_EQ(Rig.Flash->SessionBaud(), Case.Speed);
        } else {
            EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{Case.Box});
        }
        EXPECT_EQ(Notices, Case.Notice ? std::vector<std::string>{"115200 bit/s not supported by "
                                                                  "this panel; using 57600"}
                                       : std::vector<std::string>{});
    }
}

TEST(FastMode, StopDuringAStatusPoll) {
    TSimOptions Options = StrictPanel();
    Options.BusyScale = 1;
    Options.EraseTimePer64K = std::chrono::minutes(10); // far beyond the busy limit
    TSimRig Rig(Options);
    Rig.Flash->SetFastMode(true);
    auto Image = PatternImage(0xF8000, 0xF9FFF, 9);
    Rig.Flash->FlashDevice(Image.get());
    ASSERT_TRUE(Rig.Reports.WaitForStage(fpIDChecked, 30s));
    // Into the erase's poll: a few status requests after the erase command.
    const auto StatusAfterErase = [&Rig] {
        int Count = -1;
        for (const TCommandRecord& R : Rig.Panel->Counters().Commands) {
            if (R.Code == 0x20)
                Count = 0;
            else if (R.Code == 0x70 && Count >= 0)
                ++Count;
        }
        return Count;
    };
    for (int I = 0; I < 3000 && StatusAfterErase() < 3; ++I)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(StatusAfterErase(), 3);
    Rig.Flash->AbortFlash();
    ASSERT_TRUE(Rig.Flash->WaitIdle(20000)) << "the stop did not end the poll";
    EXPECT_TRUE(Rig.Flash->FailureCausedByAbort());
    EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{"Erase Failed"});
    EXPECT_TRUE(CommandAddresses(Rig.Panel->Counters(), 0x41).empty());
    EXPECT_EQ(Rig.Panel->Counters().BytesLost, 0u);
}
