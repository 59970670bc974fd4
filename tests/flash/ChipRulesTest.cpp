// What the chip's documentation asks of the boot-loader exchanges beyond their bare bytes, one
// row per rule, each against the simulated panel over a pseudo-terminal; rows that touch blocks
// run on both block layouts.

#include "FlashTestSupport.h"

#include <algorithm>
#include <atomic>

using namespace flashtest;
using namespace std::chrono_literals;

namespace {

struct TRuleCase {
    const char* Name = "";
    std::vector<TFlashLayout> Layouts;
    std::function<void(TSimOptions&)> Panel;
    std::uint32_t Start = 0, End = 0; // the image
    TFlashOptions Options{ofErase, ofProgram, ofVerify};
    std::string Failure; // the error box; empty: the session succeeds
    // Abort when the progress bar moves for the first time after a block erase of Block.
    std::optional<std::uint32_t> StopAfterErasing;
    double PauseScale = FastPauses;
    double TimeoutScale = FastTimeouts;
    // Further checks, given the flash before the session and the image.
    std::function<void(TSimRig&, const std::vector<std::uint8_t>&, const TBinaryImage&)> Check;
};

const std::vector<TFlashLayout> BothLayouts{TFlashLayout::Classic, TFlashLayout::SplitTop};
const std::vector<TFlashLayout> ClassicOnly{TFlashLayout::Classic};

TRuleCase Rule(const char* Name, std::vector<TFlashLayout> Layouts,
               std::function<void(TSimOptions&)> Panel, std::uint32_t Start, std::uint32_t End) {
    TRuleCase R;
    R.Name = Name;
    R.Layouts = std::move(Layouts);
    R.Panel = std::move(Panel);
    R.Start = Start;
    R.End = End;
    return R;
}

std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& Before,
                                   const TBinaryImage& Image) {
    std::vector<std::uint8_t> Flash = Before;
    for (std::uint32_t A = Image.StartAddress(); A <= Image.EndAddress(); ++A)
        Flash[A - TM16CDevice::FlashStart] = Image.ByteAt(A);
    return Flash;
}

std::vector<TRuleCase> Rules() {
    std::vector<TRuleCase> Rules;
    {
        // A status reply that comes after its read timed out arrives before the next request;
        // taken for that request's answer, it would hide the failure of the last page when
        // nothing verifies it. 70 goes out 25 ms after the page, its read waits from 45 to
        // 55 ms; the device answers at 65 ms, before the next request at 75 ms.
        TRuleCase R = Rule(
            "LateStatusReplyIsNotTakenForTheNext", ClassicOnly,
            [](TSimOptions& O) {
                O.BusyScale = 1.0;
                O.PageProgramTime = std::chrono::microseconds(65'000);
                O.EraseTimePer64K = std::chrono::microseconds(40'000);
                O.ProgramErrorPage = 0xFA000; // the last page programmed
            },
            0xFA000, 0xFBFFF);
        R.Options = {ofErase, ofProgram};
        R.Failure = "Programming failed";
        R.PauseScale = 1.0;
        R.TimeoutScale = 0.02;
        Rules.push_back(R);
    }
    {
        // A loader that answers busy at once: only the ready status decides, and a program
        // error still shows once the work is done.
        TRuleCase R = Rule(
            "BusyReplyDecidesNothing", BothLayouts,
            [](TSimOptions& O) {
                O.BusyStatus = TBusyStatus::Answer;
                O.BusyScale = 0.2; // every erase and page busy for several polls
            },
            0xFB000, 0xFCFFF);
        R.Check = [](TSimRig& Rig, const std::vector<std::uint8_t>& Before,
                     const TBinaryImage& Image) {
            EXPECT_TRUE(Rig.Panel->Flash() == Expected(Before, Image));
            // More status requests than erases and pages: busy replies were polled past.
            const auto Polls = CommandAddresses(Rig.Panel->Counters(), 0x70).size();
            const auto Jobs = CommandAddresses(Rig.Panel->Counters(), 0x20).size() +
                              Rig.Flash->PagesProgrammed() + 1;
            EXPECT_GT(Polls, Jobs);
        };
        Rules.push_back(R);
        R.Name = "BusyReplyHidesNoProgramError";
        R.Layouts = ClassicOnly;
        R.Panel = [](TSimOptions& O) {
            O.BusyStatus = TBusyStatus::Answer;
            O.BusyScale = 0.2;
            O.ProgramErrorPage = 0xFB000;
        };
        R.Options = {ofErase, ofProgram};
        R.Failure = "Programming failed";
        R.Check = nullptr;
        Rules.push_back(R);
    }
    {
        // A freshly reset chip answers only a B0 that follows the sixteen zeros.
        TRuleCase R = Rule(
            "FreshlyResetChipSynchronises", ClassicOnly,
            [](TSimOptions& O) {
                O.FreshReset = true;
                O.KeepTranscript = true;
            },
            0xFA000, 0xFBFFF);
        R.Check = [](TSimRig& Rig, const std::vector<std::uint8_t>&, const TBinaryImage&) {
            std::vector<std::uint8_t> Start = HostBytes(Rig.Panel->Transcript());
            Start.resize(19);
            std::vector<std::uint8_t> Expect{0xB0};
            Expect.insert(Expect.end(), 16, 0x00);
            Expect.insert(Expect.end(), {0xB0, 0xB0}); // B0 again, then the 9600 baud command
            EXPECT_EQ(Start, Expect);
        };
        Rules.push_back(R);
    }
    {
        // New data in the top 8 KB: on the split layout its parts must be erased too, or the
        // programming lands on old bytes.
        TRuleCase R = Rule("TopBlockIsErasedWhole", BothLayouts, nullptr, 0xFD000, 0xFEFFF);
        R.Check = [](TSimRig& Rig, const std::vector<std::uint8_t>& Before,
                     const TBinaryImage& Image) {
            EXPECT_TRUE(Rig.Panel->Flash() == Expected(Before, Image));
            EXPECT_EQ(CommandAddresses(Rig.Panel->Counters(), 0x20),
                      (std::vector<std::uint32_t>{0xFC000, 0xFE000, 0xFF000}));
        };
        Rules.push_back(R);
    }
    {
        // Stop between two block erases: the next block is left as it was.
        TRuleCase R = Rule("StopEndsTheErasing", BothLayouts, nullptr, 0xFA000, 0xFFFFF);
        R.StopAfterErasing = 0xFA000;
        R.Check = [](TSimRig& Rig, const std::vector<std::uint8_t>& Before, const TBinaryImage&) {
            EXPECT_EQ(CommandAddresses(Rig.Panel->Counters(), 0x20),
                      std::vector<std::uint32_t>{0xFA000});
            const auto After = Rig.Panel->Flash();
            for (std::uint32_t A = 0xFC000; A <= 0xFFFFF; ++A)
                ASSERT_EQ(FlashAt(After, A), FlashAt(Before, A)) << std::hex << A;
            EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4}));
        };
        Rules.push_back(R);
    }
    {
        // The forced-erase ID never reaches the line.
        TRuleCase R = Rule(
            "ForcedEraseIDIsNeverSent", ClassicOnly,
            [](TSimOptions& O) { O.KeepTranscript = true; }, 0xFA000, 0xFBFFF);
        R.Failure = "Software ID 41-4C-65-52-41-53-45 is refused: it spells \"ALeRASE\", which "
                    "makes the boot loader of some M16C parts erase the whole flash";
        R.Check = [](TSimRig& Rig, const std::vector<std::uint8_t>&, const TBinaryImage&) {
            EXPECT_TRUE(Rig.Panel->Transcript().empty());
        };
        Rules.push_back(R);
    }
    return Rules;
}

} // namespace

TEST(ChipRules, EachRuleOnEachLayoutItTouches) {
    for (const TRuleCase& Rule : Rules()) {
        for (const TFlashLayout Layout : Rule.Layouts) {
            SCOPED_TRACE(std::string(Rule.Name) +
                         (Layout == TFlashLayout::SplitTop ? " (split top)" : " (classic)"));
            TSimOptions Options = TSimRig::FastOptions();
            Options.Layout = Layout;
            if (Rule.Panel)
                Rule.Panel(Options);
            TSimRig Rig(Options, Rule.PauseScale, Rule.TimeoutScale);
            const auto Before = PatternFlash(7);
            Rig.Panel->SetFlash(Before);
            std::vector<std::string> IDs{FlashIDText(Before)};
            if (std::string(Rule.Name) == "ForcedEraseIDIsNeverSent")
                IDs.push_back("41-4C-65-52-41-53-45");
            Rig.Flash->SetSoftwareIDs(IDs);
            Rig.Flash->SetFlashOptions(Rule.Options);
            if (Rule.StopAfterErasing) {
                Rig.Bar.SetHook([&, Block = *Rule.StopAfterErasing](int) {
                    const auto Erased = Rig.Panel->Counters().ErasedBlocks;
                    if (std::find(Erased.begin(), Erased.end(), Block) != Erased.end())
                        Rig.Flash->AbortFlash();
                });
            }
            auto Image = PatternImage(Rule.Start, Rule.End, 3);
            Rig.Run(Image.get());
            if (Rule.Failure.empty())
                EXPECT_TRUE(Rig.Reports.Boxes().empty()) << Rig.Reports.Boxes().front();
            else
                EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{Rule.Failure});
            EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
            if (Rule.Check)
                Rule.Check(Rig, Before, *Image);
        }
    }
}
