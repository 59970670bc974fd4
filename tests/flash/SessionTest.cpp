// Whole sessions against the simulated panel, through the real serial port on a pseudo-terminal.

#include "FlashTestSupport.h"

#include "core/Exception.h"

#include <algorithm>
#include <atomic>
#include <map>

using namespace flashtest;
using namespace std::chrono_literals;

namespace {

const std::string PanelID = "A3-5C-19-2E-00-07-01";
const TSoftwareIDBytes PanelIDBytes{0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x01};

// Every page address of Start..End from the top down.
std::vector<std::uint32_t> PagesDown(std::uint32_t Start, std::uint32_t End) {
    std::vector<std::uint32_t> Pages;
    for (std::uint32_t P = End - 255;; P -= 256) {
        Pages.push_back(P);
        if (P == Start)
            break;
    }
    return Pages;
}

} // namespace

TEST(FlashSession, WholeFlashErasesOnceProgramsTopDownAndVerifies) {
    TSimRig Rig;
    auto Image = PatternImage(0xA0000, 0xFFFFF, 1);
    Rig.Run(Image.get(), 120000);

    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
    EXPECT_TRUE(Rig.Reports.AllOnOtherThread);

    const TSimCounters C = Rig.Panel->Counters();
    EXPECT_EQ(CommandAddresses(C, 0xA7).size(), 1u);
    EXPECT_TRUE(CommandAddresses(C, 0x20).empty()) << "no block erase on the whole-flash path";
    EXPECT_EQ(CommandAddresses(C, 0x41), PagesDown(0xA0000, 0xFFFFF));
    EXPECT_EQ(CommandAddresses(C, 0x41).size(), 1536u);
    // No read-back: every page read comes after the last page program, once per page.
    const auto Reads = CommandAddresses(C, 0xFF);
    ASSERT_EQ(Reads.size(), 1536u);
    EXPECT_EQ(Reads.front(), 0xA0000u);
    EXPECT_EQ(Reads.back(), 0xFFF00u);
    for (const TCommandRecord& R : C.Commands)
        EXPECT_FALSE(R.Refused);

    const auto Flash = Rig.Panel->Flash();
    for (std::uint32_t A = 0xA0000; A <= 0xFFFFF; ++A)
        ASSERT_EQ(FlashAt(Flash, A), Image->ByteAt(A)) << std::hex << A;

    EXPECT_EQ(Rig.Bar.Position(), 100);
    EXPECT_FALSE(Rig.Flash->InProgress());
    EXPECT_FALSE(Rig.Flash->Thread()->Comms()->IsOpen());
    EXPECT_EQ(Rig.Flash->BootVersion(), "VER.1.00");
}

TEST(FlashSession, BlockPathPreservesBytesOutsideTheImageInPartlyCoveredBlocks) {
    TSimOptions Options = TSimRig::FastOptions();
    Options.ID = PanelIDBytes;
    TSimRig Rig(Options);
    const auto Before = PatternFlash(7);
    std::vector<std::uint8_t> Seeded = Before;
    for (std::size_t I = 0; I < PanelIDBytes.size(); ++I)
        Seeded[TM16CDevice::IDAddresses[I] - TM16CDevice::FlashStart] = PanelIDBytes[I];
    Rig.Panel->SetFlash(Seeded);
    // A wrong ID first: the second one unlocks the panel.
    Rig.Flash->SetSoftwareIDs({"FF-FF-FF-FF-FF-FF-FF", PanelID});

    // Starts above 0xB0000, ends inside block 2 below its last address.
    auto Image = PatternImage(0xB1234 & ~0xFFu, 0xC7FFF, 3);
    Image->Cell(0xB5000) = TBinaryImage::UnwrittenCell; // programmed and verified as FF
    Rig.Run(Image.get());

    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(Rig.Reports.Boxes().empty()) << Rig.Reports.Boxes().front();

    const TSimCounters C = Rig.Panel->Counters();
    EXPECT_TRUE(CommandAddresses(C, 0xA7).empty());
    EXPECT_EQ(CommandAddresses(C, 0x20), (std::vector<std::uint32_t>{0xB0000, 0xC0000}));
    EXPECT_EQ(CommandAddresses(C, 0x41), PagesDown(0xB0000, 0xCFFFF));
    // Each page of both blocks read back and verified once; those holding bytes outside the
    // image read back until two reads agree.
    for (std::uint32_t P = 0xB0000; P < 0xD0000; P += 256) {
        const bool Preserved = P < Image->StartAddress() || P > Image->EndAddress();
        ASSERT_EQ(C.PageReads.at(P), Preserved ? 3 : 2) << std::hex << P;
    }
    EXPECT_EQ(C.PageReads.size(), 512u);
    // Read-back of a block comes before its erase.
    std::vector<std::uint8_t> Order;
    for (const TCommandRecord& R : C.Commands)
        if ((R.Code == 0xFF || R.Code == 0x20) && (Order.empty() || Order.back() != R.Code))
            Order.push_back(R.Code);
    EXPECT_EQ(Order, (std::vector<std::uint8_t>{0xFF, 0x20, 0xFF, 0x20, 0xFF}));

    const auto After = Rig.Panel->Flash();
    for (std::uint32_t A = 0xA0000; A <= 0xFFFFF; ++A) {
        std::uint8_t Expected = Image->Contains(A) ? Image->ByteAt(A) : Seeded[A - 0xA0000];
        ASSERT_EQ(FlashAt(After, A), Expected) << std::hex << A;
    }
    EXPECT_EQ(FlashAt(After, 0xB5000), 0xFF);
    EXPECT_EQ(Rig.Bar.Position(), 100);
}

TEST(FlashSession, ImageCoveringOneBlockExactlyIsNotReadBack) {
    TSimRig Rig;
    const auto Flash = PatternFlash(9);
    Rig.Panel->SetFlash(Flash);
    auto Image = PatternImage(0xF8000, 0xF9FFF, 5);
    // The panel is not blank, so it needs its ID: the pattern's.
    Rig.Flash->SetSoftwareIDs({FlashIDText(Flash)});
    Rig.Run(Image.get());

    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 5, 6, 7}));
    const TSimCounters C = Rig.Panel->Counters();
    EXPECT_EQ(CommandAddresses(C, 0x20), std::vector<std::uint32_t>{0xF8000});
    EXPECT_EQ(CommandAddresses(C, 0x41), PagesDown(0xF8000, 0xF9FFF));
    // The only page reads are the verify's: after the last program.
    EXPECT_EQ(C.PageReads.size(), 32u);
    for (const auto& [Page, Count] : C.PageReads)
        EXPECT_EQ(Count, 1) << std::hex << Page;
    const auto After = Rig.Panel->Flash();
    for (std::uint32_t A = 0xA0000; A <= 0xFFFFF; ++A)
        ASSERT_EQ(FlashAt(After, A), Image->Contains(A) ? Image->ByteAt(A) : FlashAt(Flash, A));
}

TEST(FlashSession, RealPacingProgramsOneSmallBlock) {
    // Production pauses and time-outs, production busy times.
    TSimOptions Options;
    TSimRig Rig(Options, 1.0, 1.0);
    auto Image = PatternImage(0xFA000, 0xFBFFF, 11);
    const auto Start = std::chrono::steady_clock::now();
    Rig.Run(Image.get());
    const auto Elapsed = std::chrono::steady_clock::now() - Start;
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    const auto After = Rig.Panel->Flash();
    for (std::uint32_t A = 0xFA000; A <= 0xFBFFF; ++A)
        ASSERT_EQ(FlashAt(After, A), Image->ByteAt(A));

    // The pauses asked for, in milliseconds: synchronisation 20 + 20, version 20 + 20, ID
    // check 50 + status 40, block erase 20 + 20 + 20 + status 40, program 20 + 32 pages of
    // (Interval 5 + status 40), verify 32 pages of 50.
    const std::uint64_t Expected = 40 + 40 + 90 + 100 + 20 + 32 * 45 + 32 * 50;
    EXPECT_EQ(Rig.Flash->Thread()->Pacing().PausedMicroseconds(), Expected * 1000);

    // And they are really slept: the session cannot have been quicker than its pauses.
    EXPECT_GE(Elapsed, std::chrono::milliseconds(Expected));
    EXPECT_EQ(Rig.Panel->Counters().Commands.front().Code, 0xB0);
}

TEST(FlashSession, LineHungUpMidSessionFailsPromptly) {
    TSimOptions Options;
    Options.HangUpAfterBytes = 2000; // while programming
    TSimRig Rig(Options, 0.1, 1.0);  // production time-outs
    auto Image = PatternImage(0xFA000, 0xFBFFF, 11);
    Rig.Flash->FlashDevice(Image.get());
    // A hang-up taken for a silent panel would poll 79 times 500 ms for the page.
    ASSERT_TRUE(Rig.Flash->WaitIdle(20000));
    EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{"Programming failed"});
    EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
    EXPECT_FALSE(Rig.Flash->Thread()->Comms()->IsOpen());
}

TEST(FlashSession, LoadAfterIDCheckReadsTheFileOnlyAfterTheIDCheck) {
    TSimRig Rig;
    TTempDir Dir;
    const std::string Hex = Dir.File("late.hex");
    std::vector<std::uint8_t> Data(16, 0xA5);
    // The file comes into being with the fpIDChecked report: read earlier, it would fail.
    Rig.Flash->SetOnFlashProgressEvent([&](TComponent*, TFlashProgress P) {
        Rig.Reports.Stages.push_back(P);
        if (P == fpIDChecked)
            Dir.Write("late.hex", HexRecord(4, 0, {0x00, 0x0F}) + "\n" +
                                      HexRecord(0, 0xC010, Data) + "\n" + HexRecord(1, 0, {}) +
                                      "\n");
    });
    Rig.Flash->SetFilename(Hex);
    Rig.Flash->SetFlashStart(0xFC000);
    Rig.Flash->SetFlashEnd(0xFFFFF);
    Rig.Flash->SetFlashOptions({ofErase, ofProgram, ofVerify, ofLoadAfterIDCheck});
    Rig.Run();
    EXPECT_TRUE(Rig.Reports.Boxes().empty()) << Rig.Reports.Boxes().front();
    EXPECT_EQ(Rig.Reports.Stages, Stages({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(FlashAt(Rig.Panel->Flash(), 0xFC010), 0xA5);
    // The top block with each of its parts on the parts that split it.
    EXPECT_EQ(CommandAddresses(Rig.Panel->Counters(), 0x20),
              (std::vector<std::uint32_t>{0xFC000, 0xFE000, 0xFF000}));
}

TEST(FlashSession, SynchedSessionSendsNothingBeforeTheErase) {
    TSimOptions Options = TSimRig::FastOptions();
    Options.KeepTranscript = true;
    TSimRig Rig(Options);
    auto Image = PatternImage(0xFC000, 0xFFFFF, 2);
    Rig.Run(Image.get()); // synchronises the panel
    const std::size_t Before = Rig.Panel->Transcript().size();
    const std::size_t CommandsBefore = Rig.Panel->Counters().Commands.size();
    Rig.Reports.Stages.clear();

    Rig.Flash->SetFlashOptions({ofSynched, ofErase, ofProgram, ofVerify});
    Rig.Run(); // the held image again
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 4, 5, 6, 7}));
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    const auto Transcript = Rig.Panel->Transcript();
    // The panel may log the last reply bytes of the first session after the host has taken
    // them; every host byte of that session came before them.
    std::size_t First = Before;
    while (First < Transcript.size() && !Transcript[First].FromHost)
        ++First;
    ASSERT_LT(First, Transcript.size());
    EXPECT_EQ(Transcript[First].Value, 0x50); // clear status of the block erase
    const auto Commands = Rig.Panel->Counters().Commands;
    EXPECT_EQ(Commands[CommandsBefore].Code, 0x50);
    EXPECT_EQ(Commands[CommandsBefore + 1].Code, 0x75);
    EXPECT_EQ(Commands[CommandsBefore + 2].Code, 0x20);
}

TEST(FlashSession, LoadAfterIDCheckLoadsAndChecksRangeBeforeErasing) {
    TSimRig Rig;
    TTempDir Dir;
    // 16 bytes at 0x100000: beyond the device.
    const std::string Hex =
        Dir.Write("outside.hex", HexRecord(4, 0, {0x00, 0x10}) + "\n" +
                                     HexRecord(0, 0, std::vector<std::uint8_t>(16, 0x5A)) + "\n" +
                                     HexRecord(1, 0, {}) + "\n");
    Rig.Flash->SetFilename(Hex);
    Rig.Flash->SetFlashStart(0xF0000);
    Rig.Flash->SetFlashEnd(0x10FFFF);
    Rig.Flash->SetFlashOptions({ofErase, ofProgram, ofVerify, ofLoadAfterIDCheck});
    Rig.Run();
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4}));
    EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{"Data outside M16C flash range"});
    EXPECT_TRUE(Rig.Panel->Counters().ErasedBlocks.empty());
    EXPECT_EQ(Rig.Flash->Thread()->HeldImage(), nullptr) << "session image freed";
}

TEST(FlashSession, ImageOutsideTheBlockTableFailsBeforeThePortOpens) {
    struct TCase {
        std::uint32_t Start, Size;
        std::uint32_t DeviceStart;
    };
    const TCase Cases[] = {
        {0xFFF00, 0x200, 0xA0000}, // ends at 0x1000FF
        {0x9FF00, 0x200, 0xA0000}, // starts below the device
        {0x90000, 0x100, 0x80000}, // inside a wider device range, below the first block
        {0xB0000, 0, 0xA0000},     // empty
    };
    for (const TCase& Case : Cases) {
        TSimOptions Options = TSimRig::FastOptions();
        Options.KeepTranscript = true;
        TSimRig Rig(Options);
        Rig.Flash->SetM16CFlashStart(Case.DeviceStart);
        Rig.Flash->SetBaud(cb38400);
        TBinaryImage Image(Case.Start, Case.Size);
        Rig.Run(&Image);
        EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1})) << std::hex << Case.Start;
        EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{"Data outside M16C flash range"});
        EXPECT_TRUE(Rig.Panel->Transcript().empty());
        EXPECT_EQ(Rig.Flash->Thread()->Comms()->Baud(), cb38400) << "settings applied first";
        EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
    }
}

// Each code, provoked by a fault of the panel and shown through the error box.
TEST(FlashSession, EveryErrorCodeReachesTheErrorBoxWithItsText) {
    struct TCase {
        const char* Name;
        std::function<void(TSimOptions&)> Fault;
        std::string Text;
        std::vector<TFlashProgress> Stages;
        // Shorter time-outs where the engine waits many of them out; generous elsewhere, so
        // that a loaded machine does not turn one fault into another.
        double TimeoutScale = FastTimeouts;
    };
    const std::vector<TCase> Cases = {
        {"silent", [](TSimOptions& O) { O.SilentFromStart = true; },
         "Failed to synchronise comms - Restart CPU", Stages({0, 1})},
        {"silent after zeros", [](TSimOptions& O) { O.SilentAfterZeroBytes = true; },
         "Failed to synchronise comms - Restart CPU", Stages({0, 1})},
        {"wrong baud echoes", [](TSimOptions& O) { O.WrongBaudEchoes = 1000; },
         "Unable to set baud - Restart CPU", Stages({0, 1})},
        {"short version", [](TSimOptions& O) { O.ShortVersion = true; },
         "Failed to read bootloader version", Stages({0, 1, 2})},
        {"IDs refused", [](TSimOptions& O) { O.RefuseAllIDs = true; }, "Software ID not matched",
         Stages({0, 1, 2, 3})},
        {"erase error", [](TSimOptions& O) { O.EraseError = true; }, "Erase Failed",
         Stages({0, 1, 2, 3, 4})},
        {"program error", [](TSimOptions& O) { O.ProgramErrorPage = 0xFBF00; },
         "Programming failed", Stages({0, 1, 2, 3, 4, 5})},
        {"bad reads",
         [](TSimOptions& O) {
             O.BadReadPage = 0xFA100;
             O.BadReadCount = 3;
         },
         "Verify Failed", Stages({0, 1, 2, 3, 4, 5, 6})},
        {"status withheld",
         [](TSimOptions& O) {
             O.WithholdStatusAfter = 1; // the ID check's status comes, the erase's never
             O.WithholdStatus = 1000;
         },
         "Erase Failed", Stages({0, 1, 2, 3, 4}), 0.1},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSimOptions Options = TSimRig::FastOptions();
        Case.Fault(Options);
        TSimRig Rig(Options, FastPauses, Case.TimeoutScale);
        auto Image = PatternImage(0xFA000, 0xFBFFF, 4);
        Rig.Run(Image.get());
        EXPECT_EQ(Rig.Reports.StagesCopy(), Case.Stages);
        EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{Case.Text});
        EXPECT_EQ(Rig.Reports.BoxCaptions, std::vector<std::string>{"M16C Flash Error"});
        EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
        EXPECT_FALSE(Rig.Flash->Thread()->Comms()->IsOpen());
        EXPECT_FALSE(Rig.Flash->InProgress());
    }
}

// A poll that an abort cut short fails like the device's own refusal; only the flag tells the
// two apart, for a caller that must not blame the panel for its own Stop.
TEST(FlashSession, FailureCausedByAbortTellsAnAbortedPollFromTheDevice) {
    for (const bool Abort : {false, true}) {
        SCOPED_TRACE(Abort ? "aborted poll" : "erase error");
        TSimOptions Options = TSimRig::FastOptions();
        if (Abort) {
            Options.WithholdStatusAfter = 1; // the ID check's status comes, the erase's never
            Options.WithholdStatus = 1000;
        } else {
            Options.EraseError = true;
        }
        TSimRig Rig(Options, FastPauses, FastTimeouts);
        auto Image = PatternImage(0xFA000, 0xFBFFF, 4);
        Rig.Flash->FlashDevice(Image.get());
        if (Abort) {
            ASSERT_TRUE(Rig.Reports.WaitForStage(fpIDChecked, 30s));
            std::this_thread::sleep_for(100ms); // into the erase's status poll
            Rig.Flash->AbortFlash();
        }
        ASSERT_TRUE(Rig.Flash->WaitIdle(30000));
        EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{"Erase Failed"});
        EXPECT_EQ(Rig.Flash->FailureCausedByAbort(), Abort);
    }
}

TEST(FlashSession, PortThatCannotOpenIsReportedAsPortError) {
    TSimRig Rig;
    TSerialComms::SetDevicePath(spCOM2, "/nonexistent/px80-port");
    Rig.Flash->SetCommPort(spCOM2);
    auto Image = PatternImage(0xFA000, 0xFBFFF, 4);
    Rig.Run(Image.get());
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1}));
    EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{"Failed to open communications port"});
}

TEST(FlashSession, ErrorEventReplacesTheBoxForCodes) {
    TSimOptions Options = TSimRig::FastOptions();
    Options.RefuseAllIDs = true;
    TSimRig Rig(Options);
    Rig.Reports.Attach(*Rig.Flash, true);
    auto Image = PatternImage(0xFA000, 0xFBFFF, 4);
    Rig.Run(Image.get());
    EXPECT_EQ(Rig.Reports.Errors, std::vector<TFlashErrors>{feIDNotMatched});
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    EXPECT_TRUE(Rig.Reports.AllOnOtherThread);
}

TEST(FlashSession, FailureWithoutCodeShowsItsMessageEvenWithErrorEvent) {
    TSimRig Rig;
    Rig.Reports.Attach(*Rig.Flash, true);
    Rig.Flash->SetSoftwareIDs({"FF-FF-ZZ-FF-FF-FF-FF"});
    auto Image = PatternImage(0xFA000, 0xFBFFF, 4);
    Rig.Run(Image.get());
    EXPECT_TRUE(Rig.Reports.Errors.empty());
    EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{"'0xZZ' is not a valid integer value"});
    EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
}

TEST(FlashSession, ErrorEventTakesANumberThatIsNoCode) {
    TSimRig Rig;
    Rig.Reports.Attach(*Rig.Flash, true);
    Rig.Flash->SetOnFlashProgressEvent([](TComponent*, TFlashProgress P) {
        if (P == fpImageReady)
            throw Exception("9");
    });
    auto Image = PatternImage(0xFA000, 0xFBFFF, 4);
    Rig.Run(Image.get());
    EXPECT_EQ(Rig.Reports.Errors, std::vector<TFlashErrors>{static_cast<TFlashErrors>(9)});
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
}

// The forced-erase ID anywhere in the list ends the session before the port is opened, for a
// download and for a read alike; left out of a synchronised session, it is never sent.
TEST(FlashSession, ForcedEraseIDIsRefusedBeforeThePortOpens) {
    const std::string Refusal = "Software ID 41-4C-65-52-41-53-45 is refused: it spells "
                                "\"ALeRASE\", which makes the boot loader of some M16C parts "
                                "erase the whole flash";
    for (const bool Read : {false, true}) {
        SCOPED_TRACE(Read ? "read" : "download");
        TSimOptions Options = TSimRig::FastOptions();
        Options.KeepTranscript = true;
        TSimRig Rig(Options);
        Rig.Reports.Attach(*Rig.Flash, true);
        Rig.Flash->SetSoftwareIDs({"FF-FF-FF-FF-FF-FF-FF", "41-4C-65-52-41-53-45"});
        auto Image = PatternImage(0xFA000, 0xFBFFF, 4);
        if (Read) {
            Rig.Flash->ReadDevice(Image.get());
            ASSERT_TRUE(Rig.Flash->WaitIdle(30000));
        } else {
            Rig.Run(Image.get());
        }
        EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1}));
        EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{Refusal});
        EXPECT_TRUE(Rig.Reports.Errors.empty());
        EXPECT_TRUE(Rig.Panel->Transcript().empty());
        EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
    }
}

TEST(FlashSession, AcceptedIDAndPageCountsOfTheLastSession) {
    TSimOptions Options = TSimRig::FastOptions();
    Options.ID = PanelIDBytes;
    TSimRig Rig(Options);
    Rig.Flash->SetSoftwareIDs({"FF-FF-FF-FF-FF-FF-FF", PanelID});
    auto Image = PatternImage(0xFA000, 0xFBFFF, 4); // 32 pages
    Rig.Run(Image.get());
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    EXPECT_EQ(Rig.Flash->AcceptedID(), PanelID);
    EXPECT_EQ(Rig.Flash->PagesProgrammed(), 32u);
    EXPECT_EQ(Rig.Flash->PagesVerified(), 32u);

    // A session that checks no ID, programs nothing and verifies all.
    Rig.Flash->SetFlashOptions({ofSynched, ofVerify});
    Rig.Run(Image.get());
    EXPECT_EQ(Rig.Flash->AcceptedID(), "");
    EXPECT_EQ(Rig.Flash->PagesProgrammed(), 0u);
    EXPECT_EQ(Rig.Flash->PagesVerified(), 32u);
}

TEST(FlashSession, PageReadFailingTwiceThenPassing) {
    TSimOptions Options = TSimRig::FastOptions();
    Options.BadReadPage = 0xFA100;
    Options.BadReadCount = 2;
    Options.BadReadOffset = 100;
    TSimRig Rig(Options);
    auto Image = PatternImage(0xFA000, 0xFBFFF, 4);
    Rig.Run(Image.get());
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    EXPECT_EQ(Rig.Panel->Counters().PageReads.at(0xFA100), 3);
    EXPECT_EQ(Rig.Panel->Counters().PageReads.at(0xFA200), 1);
}

TEST(FlashSession, PageReadFailingThreeTimesEndsTheSession) {
    TSimOptions Options = TSimRig::FastOptions();
    Options.BadReadPage = 0xFA100;
    Options.BadReadCount = 3;
    TSimRig Rig(Options);
    auto Image = PatternImage(0xFA000, 0xFBFFF, 4);
    Rig.Run(Image.get());
    EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{"Verify Failed"});
    const TSimCounters C = Rig.Panel->Counters();
    EXPECT_EQ(C.PageReads.at(0xFA100), 3);
    EXPECT_EQ(C.PageReads.count(0xFA200), 0u);
}

TEST(FlashSession, AbortDuringProgrammingEndsQuietly) {
    TSimRig Rig;
    auto Image = PatternImage(0xF0000, 0xF7FFF, 6); // 128 pages
    std::atomic<bool> Programming{false};
    Rig.Bar.SetHook([&](int Position) {
        if (Position > 10 && Rig.Reports.StagesCopy().size() == 6)
            Programming = true;
    });
    Rig.Flash->FlashDevice(Image.get());
    for (int I = 0; I < 3000 && !Programming; ++I)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(Programming);
    Rig.Flash->AbortFlash();
    ASSERT_TRUE(Rig.Flash->WaitIdle(30000));

    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
    EXPECT_FALSE(Rig.Flash->InProgress());
    EXPECT_FALSE(Rig.Flash->Thread()->Comms()->IsOpen());
    const auto Programs = CommandAddresses(Rig.Panel->Counters(), 0x41);
    EXPECT_GT(Programs.size(), 0u);
    EXPECT_LT(Programs.size(), 128u);
    EXPECT_EQ(Rig.Flash->Thread()->HeldImage(), Image.get());

    // The next session runs normally.
    Rig.Reports.Stages.clear();
    Rig.Run(Image.get());
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(FlashSession, AbortDuringReadBackNeverErasesThatBlock) {
    TSimRig Rig;
    const auto Flash = PatternFlash(12);
    Rig.Panel->SetFlash(Flash);
    Rig.Flash->SetSoftwareIDs({FlashIDText(Flash)});
    auto Image = PatternImage(0xB8000, 0xC7FFF, 8);
    // Abort while the first block is being read back: after its 10th page.
    Rig.Bar.SetHook([&](int Position) {
        if (Position > 0 && Rig.Reports.StagesCopy().size() == 5 &&
            Rig.Panel->Counters().PageReads.size() >= 10)
            Rig.Flash->AbortFlash();
    });
    Rig.Run(Image.get());
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4}));
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    const TSimCounters C = Rig.Panel->Counters();
    EXPECT_TRUE(C.ErasedBlocks.empty());
    EXPECT_TRUE(CommandAddresses(C, 0x20).empty());
    EXPECT_EQ(Rig.Panel->Flash(), Flash);
}

TEST(FlashSession, BootVersionIsKeptAcrossSessions) {
    TSimOptions Options = TSimRig::FastOptions();
    Options.Version = "V2";
    TSimRig Rig(Options);
    EXPECT_EQ(Rig.Flash->BootVersion(), "");
    auto Image = PatternImage(0xFA000, 0xFBFFF, 4);
    Rig.Run(Image.get());
    EXPECT_EQ(Rig.Flash->BootVersion(), "V2");
    // A session that fails before the version read keeps the text.
    TSerialComms::SetDevicePath(spCOM2, "/nonexistent/px80-port");
    Rig.Flash->SetCommPort(spCOM2);
    Rig.Run();
    EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{"Failed to open communications port"});
    EXPECT_EQ(Rig.Flash->BootVersion(), "V2");
    // So does a synched session.
    Rig.Flash->SetCommPort(spCOM1);
    Rig.Flash->SetFlashOptions({ofSynched, ofVerify});
    Rig.Run();
    EXPECT_EQ(Rig.Flash->BootVersion(), "V2");
}

TEST(FlashSession, VerifyOnlyChecksAProgrammedDevice) {
    TSimRig Rig;
    auto Image = PatternImage(0xA0000, 0xFFFFF, 21);
    std::vector<std::uint8_t> Bytes(TM16CDevice::FlashSize);
    for (std::uint32_t I = 0; I < Bytes.size(); ++I)
        Bytes[I] = Image->ByteAt(0xA0000 + I);
    Rig.Panel->SetFlash(Bytes);
    Rig.Flash->SetSoftwareIDs({FlashIDText(Bytes)});
    Rig.Flash->SetFlashOptions({ofVerify});
    Rig.Run(Image.get());
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    const TSimCounters C = Rig.Panel->Counters();
    EXPECT_TRUE(C.ErasedBlocks.empty());
    EXPECT_TRUE(C.PagePrograms.empty());
    EXPECT_EQ(C.PageReads.size(), 1536u);
}

TEST(FlashSession, ReadDeviceBacksUpARange) {
    TSimRig Rig;
    const auto Flash = PatternFlash(33);
    Rig.Panel->SetFlash(Flash);
    Rig.Flash->SetSoftwareIDs({FlashIDText(Flash)});
    TBinaryImage Backup(0xC0080, 0x1000); // not page aligned
    Rig.Flash->ReadDevice(&Backup);
    ASSERT_TRUE(Rig.Flash->WaitIdle(30000));
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 7}));
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    for (std::uint32_t A = Backup.StartAddress(); A <= Backup.EndAddress(); ++A)
        ASSERT_EQ(Backup.Cell(A), FlashAt(Flash, A)) << std::hex << A;
    const TSimCounters C = Rig.Panel->Counters();
    EXPECT_TRUE(C.ErasedBlocks.empty());
    EXPECT_TRUE(C.PagePrograms.empty());
    EXPECT_EQ(C.PageReads.size(), 17u);
    EXPECT_EQ(Rig.Flash->Thread()->HeldImage(), nullptr);
    EXPECT_EQ(Rig.Bar.Position(), 100);
}

TEST(FlashSession, SessionBuildsItsImageFromTheProgramFile) {
    TSimRig Rig;
    TTempDir Dir;
    std::vector<std::uint8_t> Data;
    for (std::uint8_t I = 0; I < 16; ++I)
        Data.push_back(I);
    // 16 bytes at 0xFC010.
    const std::string Hex =
        Dir.Write("small.hex", HexRecord(4, 0, {0x00, 0x0F}) + "\n" + HexRecord(0, 0xC010, Data) +
                                   "\n" + HexRecord(1, 0, {}) + "\n");
    Rig.Flash->SetFilename(Hex);
    Rig.Flash->SetFlashStart(0xFC000);
    Rig.Flash->SetFlashEnd(0xFFFFF);
    Rig.Run();
    EXPECT_TRUE(Rig.Reports.Boxes().empty()) << Rig.Reports.Boxes().front();
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 5, 6, 7}));
    const auto After = Rig.Panel->Flash();
    for (std::uint32_t I = 0; I < 16; ++I)
        EXPECT_EQ(FlashAt(After, 0xFC010 + I), I);
    EXPECT_EQ(FlashAt(After, 0xFC000), 0xFF);
    EXPECT_EQ(Rig.Flash->Thread()->HeldImage(), nullptr) << "session image freed";
}
