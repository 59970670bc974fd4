// The fault matrix: one download at a time against the simulated panel, with one fault of the
// panel, a hung-up line or an operator's abort placed at one stage of the session. Every case
// checks that the session ends with the right report (or none), the port closed, InProgress
// false and OnDownloadComplete called once; that no partly covered block was erased before all
// of it had been read back and saved to the session's backup; that success discards the backup
// and every other end keeps it; and then that a retry of the same download on the same panel
// with the fault gone, restoring from that backup, leaves the flash equal to the image, every
// byte outside the image as it was before the first attempt.
#include "core/Exception.h"
#include "flash/FlashTypes.h"
#include "flash/M16CFlash.h"
#include "flash/M16CFlashThread.h"
#include "image/BinaryImage.h"
#include "serial/EventLoopMessageClient.h"
#include "serial/SerialComms.h"
#include "sim/SimulatedPanel.h"
#include "tests/flash/MemoryBackup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// Scaled pacing: 20 ms pauses take 0.4 ms, a reply byte is awaited 250 ms (100 ms was missed
// now and then beside the later stages' builds: an erase's status read timed out before a
// fault's moment), the panel's busy times are a hundredth. A session that has not ended within
// SessionLimitMs has hung.
constexpr double PauseScale = 0.02;
constexpr double TimeoutScale = 0.5;
constexpr double BusyScale = 0.01;
constexpr long SessionLimitMs = 120000;

constexpr std::uint32_t PageSize = 256;
constexpr std::uint32_t FlashStart = TM16CDevice::FlashStart;
const std::string ErasedID = "FF-FF-FF-FF-FF-FF-FF";

std::uint8_t PatternByte(std::uint32_t Address, std::uint32_t Seed) {
    std::uint32_t X = Address * 2654435761u + Seed * 40503u;
    X ^= X >> 13;
    return static_cast<std::uint8_t>(X & 0xFF);
}

std::string IDText(const std::function<std::uint8_t(std::uint32_t)>& ByteAt) {
    std::string ID;
    for (std::uint32_t Address : TM16CDevice::IDAddresses) {
        char Pair[4];
        std::snprintf(Pair, sizeof Pair, "%02X", ByteAt(Address));
        if (!ID.empty())
            ID += '-';
        ID += Pair;
    }
    return ID;
}

// The image's range. Blocks 6 (0xF8000..0xF9FFF), 7 (0xFA000..0xFBFFF) and 8 (0xFC000..0xFFFFF)
// are small enough for a quick session and give every shape of coverage.
struct TLayout {
    std::uint32_t Start;
    std::uint32_t End;
};
// Block 6 partly, 7 whole, 8 partly (the ID addresses stay outside).
constexpr TLayout Straddling{0xF9000, 0xFC7FF};
// Block 7 whole, 8 partly: the first page verified is one that was never read back.
constexpr TLayout FirstBlockWhole{0xFA000, 0xFC7FF};
// Block 6 partly, 7 and 8 whole: so is the last page verified (and the ID is replaced).
constexpr TLayout LastBlockWhole{0xF9000, 0xFFFFF};

struct TBlock {
    std::uint32_t Start;
    std::uint32_t End;
    bool Partly;
};

// What a healthy session does with a layout, counted in bytes the panel receives: lets a case
// hang the line up right after a given command.
struct TPlan {
    std::uint32_t WorkStart = 0;
    std::uint32_t WorkEnd = 0;
    std::vector<TBlock> Blocks;
    std::uint64_t AfterBaudCommand = 2;                   // B0, then the baud command
    std::uint64_t AfterVersion = 3;                       // FB
    std::uint64_t AfterIDCheck = 16;                      // F5 DF FF 0F 07, seven ID bytes, 70
    std::map<std::uint32_t, std::uint64_t> AfterReadBack; // page -> its first read command
    std::map<std::uint32_t, std::uint64_t> AfterErase;    // block -> its D0
    std::map<std::uint32_t, std::uint64_t> AfterProgram;  // page -> its last data byte
    std::map<std::uint32_t, std::uint64_t> AfterVerify;   // page -> its read command
    int Erases = 0; // block erase commands, each with one status read
    std::uint64_t Total = 0;

    std::uint32_t ProgramPage(int Index) const { return WorkEnd + 1 - PageSize * (Index + 1); }
    std::uint32_t Pages() const { return (WorkEnd + 1 - WorkStart) / PageSize; }
};

TPlan MakePlan(const TLayout& Layout) {
    TPlan Plan;
    std::uint64_t Bytes = Plan.AfterIDCheck;
    const auto& Table = TM16CDevice::BlockTable;
    for (std::size_t I = 0; I + 1 < Table.size(); ++I) {
        const std::uint32_t Start = Table[I];
        const std::uint32_t End = Table[I + 1] - 1;
        if (End < Layout.Start || Start > Layout.End)
            continue;
        const bool Partly = Layout.Start > Start || Layout.End < End;
        Plan.Blocks.push_back({Start, End, Partly});
        if (Partly)
            for (std::uint32_t Page = Start; Page < End; Page += PageSize) {
                Plan.AfterReadBack[Page] = Bytes += 3; // FF middle high
                // A page holding bytes outside the image is read until two reads agree.
                if (Page < Layout.Start || Page + PageSize - 1 > Layout.End)
                    Bytes += 3;
            }
        Bytes += 6; // 50, 75, 20 middle high D0
        Plan.AfterErase[Start] = Bytes;
        Bytes += 1; // one status read: the panel answers once the erase is done
        ++Plan.Erases;
        // The top block is erased part by part as well, for the parts that split it.
        if (Start == 0xFC000) {
            Bytes += 2 * (6 + 1);
            Plan.Erases += 2;
        }
    }
    Plan.WorkStart = Plan.Blocks.front().Start;
    Plan.WorkEnd = Plan.Blocks.back().End;
    Bytes += 1; // 50 before the first page
    for (std::uint32_t Page = Plan.WorkEnd + 1 - PageSize;; Page -= PageSize) {
        Plan.AfterProgram[Page] = Bytes += 259; // 41 middle high, 256 data bytes
        Bytes += 1;                             // 70
        if (Page == Plan.WorkStart)
            break;
    }
    for (std::uint32_t Page = Plan.WorkStart; Page < Plan.WorkEnd; Page += PageSize)
        Plan.AfterVerify[Page] = Bytes += 3;
    Plan.Total = Bytes;
    return Plan;
}

enum class TOutcome { Success, Error, Aborted };

// Where the operator aborts: in the progress report of Stage, or (AfterBarMoves > 0) once the
// progress bar has moved that many times after Stage was reported.
struct TAbortPoint {
    TFlashProgress Stage;
    int AfterBarMoves = 0;
};

using TFault = std::function<void(TDeviceOptions&, const TPlan&)>;

struct TFaultCase {
    std::string Name;
    TLayout Layout;
    TFault Fault;
    TOutcome Outcome;
    TFlashErrors Code = feOutsideRange; // for TOutcome::Error
    std::optional<TAbortPoint> Abort;
    // A loss the session cannot prevent as it stands: the row is kept, and reported skipped.
    const char* KnownGap = nullptr;
};

// gtest names a failing row by this instead of dumping its bytes.
void PrintTo(const TFaultCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

// A progress bar 0..100 that calls a hook on every move.
class THookBar : public TProgressBar {
public:
    int Min() const override { return 0; }
    int Max() const override { return 100; }
    int Position() const override { return FPosition.load(); }
    void SetPosition(int Position) override {
        FPosition.store(Position);
        if (Hook)
            Hook();
    }
    std::function<void()> Hook; // set before a session starts

private:
    std::atomic<int> FPosition{0};
};

// Everything one session reported.
struct TSessionRecord {
    std::mutex Lock;
    std::vector<TFlashProgress> Stages;
    std::vector<std::string> BoxTexts;
    std::vector<std::string> BoxCaptions;
    int Completed = 0;
};

class TFaultRig {
public:
    TFaultRig() : Flash(std::make_unique<TM16CFlash>(&Host)) {
        Flash->Thread()->Pacing().SetScales(PauseScale, TimeoutScale);
        Flash->SetBaud(cb38400);
        Flash->SetProgressBar(&Bar);
        Flash->SetOnFlashProgressEvent([this](TComponent*, TFlashProgress Stage) {
            {
                std::lock_guard Guard(Record->Lock);
                Record->Stages.push_back(Stage);
            }
            if (Abort && Abort->Stage == Stage) {
                if (Abort->AfterBarMoves == 0)
                    Flash->AbortFlash();
                else
                    BarMovesLeft = Abort->AfterBarMoves;
            }
        });
        Flash->SetOnDownloadComplete([this](TComponent*) {
            std::lock_guard Guard(Record->Lock);
            ++Record->Completed;
        });
        Flash->SetErrorBox([this](const std::string& Text, const std::string& Caption) {
            std::lock_guard Guard(Record->Lock);
            Record->BoxTexts.push_back(Text);
            Record->BoxCaptions.push_back(Caption);
        });
        Bar.Hook = [this] {
            if (BarMovesLeft > 0 && --BarMovesLeft == 0)
                Flash->AbortFlash();
        };
        // Where each block is saved: after how many erases of the panel now connected.
        Backup.OnSave = [this](const TBinaryImage& Block) {
            SavedAt[Block.StartAddress()] = Panel->Counters().ErasedBlocks.size();
        };
        Flash->SetBlockBackup(&Backup);
    }
    ~TFaultRig() {
        Flash.reset();
        TSerialComms::ResetDevicePaths();
    }

    // Connects a panel with these options and this flash, replacing any earlier one.
    void Connect(const TDeviceOptions& Options, const std::vector<std::uint8_t>& Contents) {
        if (Panel)
            Panel->Stop();
        TSimOptions SimOptions;
        static_cast<TDeviceOptions&>(SimOptions) = Options;
        SimOptions.BusyScale = BusyScale;
        Panel = std::make_unique<TSimulatedPanel>(SimOptions);
        Panel->SetFlash(Contents);
        Panel->Start();
        TSerialComms::SetDevicePath(spCOM1, Panel->SlavePath());
        // Blocks the backup holds already were saved before anything of this panel was erased.
        SavedAt.clear();
        for (std::uint32_t Start : Backup.HeldBlocks())
            SavedAt[Start] = 0;
    }

    // One session on Image; false when it did not end in time.
    bool Run(TBinaryImage& Image, std::optional<TAbortPoint> AbortAt) {
        Record = std::make_unique<TSessionRecord>();
        Abort = AbortAt;
        BarMovesLeft = 0;
        Flash->FlashDevice(&Image);
        return Flash->WaitIdle(SessionLimitMs);
    }

    TMessageHost Host;
    THookBar Bar;
    std::unique_ptr<TM16CFlash> Flash;
    std::unique_ptr<TSimulatedPanel> Panel;
    std::unique_ptr<TSessionRecord> Record = std::make_unique<TSessionRecord>();
    std::optional<TAbortPoint> Abort;
    std::atomic<int> BarMovesLeft{0};
    flashtest::TMemoryBackup Backup;
    std::map<std::uint32_t, std::size_t> SavedAt; // written on the worker, read after a session
};

std::string StageList(const std::vector<TFlashProgress>& Stages) {
    std::string Text;
    for (TFlashProgress Stage : Stages)
        Text += std::to_string(static_cast<int>(Stage)) + " ";
    return Text;
}

// No partly covered block may be erased before every page of it was read back, by this
// session or by an earlier one of the same controller (which keeps what it read).
void ExpectNothingErasedUnsaved(const TSimCounters& Counters, const TPlan& Plan,
                                std::set<std::uint32_t>& PagesRead, const std::string& When) {
    for (const TCommandRecord& Command : Counters.Commands) {
        if (Command.Refused)
            continue;
        if (Command.Code == 0xFF)
            PagesRead.insert(Command.Address);
        EXPECT_NE(Command.Code, 0xA7) << When << ": erase-all on an image that is not the flash";
        if (Command.Code != 0x20)
            continue;
        for (const TBlock& Block : Plan.Blocks) {
            if (Block.Start != Command.Address || !Block.Partly)
                continue;
            for (std::uint32_t Page = Block.Start; Page < Block.End; Page += PageSize)
                ASSERT_TRUE(PagesRead.count(Page))
                    << When << ": block " << std::hex << Block.Start << " erased before page "
                    << Page << " was read back";
        }
    }
}

// No partly covered block may be erased unless the backup held it from before: saved by this
// session before that erase, or by the session it restores.
void ExpectErasedOnlyWhenSaved(const TSimCounters& Counters, const TPlan& Plan,
                               const std::map<std::uint32_t, std::size_t>& SavedAt,
                               const std::string& When) {
    const std::vector<std::uint32_t>& Erased = Counters.ErasedBlocks;
    for (const TBlock& Block : Plan.Blocks) {
        if (!Block.Partly)
            continue;
        const auto First = std::find(Erased.begin(), Erased.end(), Block.Start);
        if (First == Erased.end())
            continue;
        const auto Saved = SavedAt.find(Block.Start);
        ASSERT_TRUE(Saved != SavedAt.end())
            << When << ": block " << std::hex << Block.Start << " erased and never saved";
        EXPECT_LE(Saved->second, static_cast<std::size_t>(First - Erased.begin()))
            << When << ": block " << std::hex << Block.Start << " saved after its erase";
    }
}

class FaultCase : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(FaultCase, EndsCleanlyAndARetryLosesNothing) {
    const TFaultCase& Case = GetParam();
    if (Case.KnownGap)
        GTEST_SKIP() << "known gap: " << Case.KnownGap;
    const TPlan Plan = MakePlan(Case.Layout);

    std::vector<std::uint8_t> Original(TM16CDevice::FlashSize);
    for (std::uint32_t I = 0; I < Original.size(); ++I)
        Original[I] = PatternByte(FlashStart + I, 1);
    TBinaryImage Image(Case.Layout.Start, Case.Layout.End - Case.Layout.Start + 1);
    for (std::uint32_t A = Case.Layout.Start; A <= Case.Layout.End; ++A)
        Image.Cell(A) = PatternByte(A, 2);
    std::vector<std::uint8_t> Expected = Original;
    for (std::uint32_t A = Case.Layout.Start; A <= Case.Layout.End; ++A)
        Expected[A - FlashStart] = Image.ByteAt(A);

    TFaultRig Rig;
    // The panel's own ID first, so the byte counts of the plan hold; then the ID of an erased ID
    // block and the image's own, for a panel left half-programmed.
    const std::string OwnID = IDText([&](std::uint32_t A) { return Original[A - FlashStart]; });
    const std::string ImageID = IDText([&](std::uint32_t A) { return Expected[A - FlashStart]; });
    std::vector<std::string> IDs{OwnID, ErasedID};
    if (ImageID != OwnID)
        IDs.push_back(ImageID);
    Rig.Flash->SetSoftwareIDs(IDs);

    TDeviceOptions Faulty;
    if (Case.Fault)
        Case.Fault(Faulty, Plan);
    Rig.Connect(Faulty, Original);

    // First attempt, with the fault.
    ASSERT_TRUE(Rig.Run(Image, Case.Abort)) << "session hung";
    EXPECT_FALSE(Rig.Flash->InProgress());
    EXPECT_FALSE(Rig.Flash->Thread()->Comms()->IsOpen()) << "port left open";
    {
        std::lock_guard Guard(Rig.Record->Lock);
        EXPECT_EQ(Rig.Record->Completed, 1) << "OnDownloadComplete";
        const std::string Stages = StageList(Rig.Record->Stages);
        switch (Case.Outcome) {
        case TOutcome::Success:
            EXPECT_TRUE(Rig.Record->BoxTexts.empty()) << Rig.Record->BoxTexts.front();
            ASSERT_FALSE(Rig.Record->Stages.empty());
            EXPECT_EQ(Rig.Record->Stages.back(), fpVerified) << Stages;
            break;
        case TOutcome::Error:
            ASSERT_EQ(Rig.Record->BoxTexts.size(), 1u) << "stages " << Stages;
            EXPECT_EQ(Rig.Record->BoxTexts[0], FlashErrorText(Case.Code)) << "stages " << Stages;
            EXPECT_EQ(Rig.Record->BoxCaptions[0], "M16C Flash Error");
            break;
        case TOutcome::Aborted:
            EXPECT_TRUE(Rig.Record->BoxTexts.empty()) << Rig.Record->BoxTexts.front();
            ASSERT_FALSE(Rig.Record->Stages.empty());
            EXPECT_EQ(Rig.Record->Stages.back(), Case.Abort->Stage) << Stages;
            break;
        }
    }
    std::set<std::uint32_t> PagesRead;
    ExpectNothingErasedUnsaved(Rig.Panel->Counters(), Plan, PagesRead, "first attempt");
    ExpectErasedOnlyWhenSaved(Rig.Panel->Counters(), Plan, Rig.SavedAt, "first attempt");
    if (Case.Outcome == TOutcome::Success) {
        EXPECT_TRUE(Rig.Panel->Flash() == Expected) << "flash differs from the image";
        EXPECT_EQ(Rig.Backup.Discards(), 1) << "backup of a successful session kept";
        return;
    }
    EXPECT_EQ(Rig.Backup.Discards(), 0) << "backup discarded after a session that did not end";

    // The retry: the same controller and image, the same flash, a healthy panel; a restore
    // when the first attempt left blocks in the backup.
    Rig.Connect(TDeviceOptions{}, Rig.Panel->Flash());
    ASSERT_TRUE(Rig.Run(Image, std::nullopt)) << "retry hung";
    EXPECT_FALSE(Rig.Flash->Thread()->Comms()->IsOpen()) << "port left open after the retry";
    {
        std::lock_guard Guard(Rig.Record->Lock);
        EXPECT_EQ(Rig.Record->Completed, 1);
        EXPECT_TRUE(Rig.Record->BoxTexts.empty())
            << "retry failed: " << Rig.Record->BoxTexts.front();
    }
    ExpectNothingErasedUnsaved(Rig.Panel->Counters(), Plan, PagesRead, "retry");
    ExpectErasedOnlyWhenSaved(Rig.Panel->Counters(), Plan, Rig.SavedAt, "retry");
    EXPECT_EQ(Rig.Backup.Discards(), 1) << "backup of the successful retry kept";
    const std::vector<std::uint8_t> After = Rig.Panel->Flash();
    std::uint32_t Lost = 0;
    std::uint32_t FirstLost = 0;
    for (std::uint32_t I = 0; I < After.size(); ++I)
        if (After[I] != Expected[I] && Lost++ == 0)
            FirstLost = FlashStart + I;
    EXPECT_EQ(Lost, 0u) << "bytes differ from the image or from the flash before the first "
                           "attempt, the first at 0x"
                        << std::hex << FirstLost;
}

// Every fault of the simulated panel at every stage where it can show, the line hung up after
// each kind of command, and an abort at every stage.
std::vector<TFaultCase> Cases() {
    std::vector<TFaultCase> C;
    auto Fault = [&](std::string Name, TLayout Layout, TFault F, TOutcome Outcome,
                     TFlashErrors Code = feOutsideRange) {
        C.push_back({std::move(Name), Layout, std::move(F), Outcome, Code, std::nullopt});
    };
    const TPlan P = MakePlan(Straddling);
    const std::uint32_t FirstProgrammed = P.ProgramPage(0);
    const std::uint32_t MiddleProgrammed = P.ProgramPage(static_cast<int>(P.Pages() / 2));
    const std::uint32_t LastProgrammed = P.WorkStart;

    Fault("Healthy", Straddling, nullptr, TOutcome::Success);

    // Synchronisation and baud switch.
    Fault(
        "SyncSilent", Straddling, [](TDeviceOptions& O, const TPlan&) { O.SilentFromStart = true; },
        TOutcome::Error, feSyncFailed);
    Fault(
        "SyncNeedsZeros", Straddling,
        [](TDeviceOptions& O, const TPlan&) { O.NeedZeroBytes = true; }, TOutcome::Success);
    Fault(
        "SyncSilentAfterZeros", Straddling,
        [](TDeviceOptions& O, const TPlan&) { O.SilentAfterZeroBytes = true; }, TOutcome::Error,
        feSyncFailed);
    Fault(
        "BaudWrongEchoOnce", Straddling,
        [](TDeviceOptions& O, const TPlan&) { O.WrongBaudEchoes = 1; }, TOutcome::Success);
    Fault(
        "BaudWrongEchoAlways", Straddling,
        [](TDeviceOptions& O, const TPlan&) { O.WrongBaudEchoes = 1000; }, TOutcome::Error,
        feBaudFailed);

    // Version and ID check.
    Fault(
        "VersionShort", Straddling, [](TDeviceOptions& O, const TPlan&) { O.ShortVersion = true; },
        TOutcome::Error, feVersionFailed);
    Fault(
        "IDRefused", Straddling, [](TDeviceOptions& O, const TPlan&) { O.RefuseAllIDs = true; },
        TOutcome::Error, feIDNotMatched);
    Fault(
        "IDStatusWithheld", Straddling,
        [](TDeviceOptions& O, const TPlan&) { O.WithholdStatus = 1; }, TOutcome::Error,
        feIDNotMatched);

    // Read-back of the partly covered blocks. A read that times out is in the hang-up rows
    // below. Page reads carry no checksum: a wrong byte read once from a preserved page is
    // caught by the next read, which does not agree with it.
    Fault(
        "ReadBackWrongByte", Straddling,
        [](TDeviceOptions& O, const TPlan& P) {
            O.BadReadPage = P.Blocks.front().Start;
            O.BadReadCount = 1;
            O.BadReadOffset = 100;
        },
        TOutcome::Success);

    // Erase: an erase error, a status withheld once, a status never given.
    Fault(
        "EraseError", Straddling, [](TDeviceOptions& O, const TPlan&) { O.EraseError = true; },
        TOutcome::Error, feEraseFailed);
    Fault(
        "EraseStatusWithheldOnce", Straddling,
        [](TDeviceOptions& O, const TPlan&) {
            O.WithholdStatusAfter = 1; // the ID check's
            O.WithholdStatus = 1;
        },
        TOutcome::Success);
    Fault(
        "EraseStatusNeverGiven", Straddling,
        [](TDeviceOptions& O, const TPlan&) {
            O.WithholdStatusAfter = 1;
            O.WithholdStatus = 1000;
        },
        TOutcome::Error, feEraseFailed);

    // Programming: the first, a middle and the last page programmed (top down), and the status
    // of a page withheld once and for good.
    const std::pair<const char*, std::uint32_t> ProgramPages[] = {
        {"First", FirstProgrammed}, {"Middle", MiddleProgrammed}, {"Last", LastProgrammed}};
    for (const auto& [Which, Page] : ProgramPages)
        Fault(
            std::string("ProgramError") + Which + "Page", Straddling,
            [Page = Page](TDeviceOptions& O, const TPlan&) { O.ProgramErrorPage = Page; },
            TOutcome::Error, feProgramFailed);
    Fault(
        "ProgramStatusWithheldOnce", Straddling,
        [](TDeviceOptions& O, const TPlan& P) {
            O.WithholdStatusAfter = 1 + P.Erases + 5;
            O.WithholdStatus = 1;
        },
        TOutcome::Success);
    Fault(
        "ProgramStatusNeverGiven", Straddling,
        [](TDeviceOptions& O, const TPlan& P) {
            O.WithholdStatusAfter = 1 + P.Erases + 5;
            O.WithholdStatus = 1000;
        },
        TOutcome::Error, feProgramFailed);

    // Verify: the first, a middle and the last page verified (bottom up), each one that was
    // not read back before, so the bad reads meet the verify; twice recovers, three times fails.
    Fault(
        "VerifyFirstPageBad", FirstBlockWhole,
        [](TDeviceOptions& O, const TPlan& P) {
            O.BadReadPage = P.WorkStart;
            O.BadReadCount = 3;
        },
        TOutcome::Error, feVerifyFailed);
    Fault(
        "VerifyMiddlePageBad", Straddling,
        [](TDeviceOptions& O, const TPlan&) {
            O.BadReadPage = 0xFB000;
            O.BadReadCount = 3;
            O.BadReadOffset = 17;
        },
        TOutcome::Error, feVerifyFailed);
    Fault(
        "VerifyLastPageBad", LastBlockWhole,
        [](TDeviceOptions& O, const TPlan& P) {
            O.BadReadPage = P.WorkEnd + 1 - PageSize;
            O.BadReadCount = 3;
            O.BadReadOffset = 255;
        },
        TOutcome::Error, feVerifyFailed);
    Fault(
        "VerifyMiddlePageBadTwice", Straddling,
        [](TDeviceOptions& O, const TPlan&) {
            O.BadReadPage = 0xFB000;
            O.BadReadCount = 2;
        },
        TOutcome::Success);

    // The line hung up right after each kind of command. The panel still answers the command
    // that came last, so the failure shows at the next exchange.
    auto HangUp = [&](std::string Name, TLayout Layout,
                      std::function<std::uint64_t(const TPlan&)> After, TFlashErrors Code) {
        Fault(
            "HangUp" + std::move(Name), Layout,
            [After](TDeviceOptions& O, const TPlan& P) { O.HangUpAfterBytes = After(P); },
            TOutcome::Error, Code);
    };
    HangUp(
        "AfterSyncByte", Straddling, [](const TPlan&) { return 1; }, feBaudFailed);
    HangUp(
        "AfterBaudCommand", Straddling, [](const TPlan& P) { return P.AfterBaudCommand; },
        feVersionFailed);
    HangUp(
        "AfterVersion", Straddling, [](const TPlan& P) { return P.AfterVersion; }, feIDNotMatched);
    HangUp(
        "InIDCheck", Straddling, [](const TPlan& P) { return P.AfterIDCheck - 5; }, feIDNotMatched);
    HangUp(
        "InFirstReadBack", Straddling,
        [](const TPlan& P) { return P.AfterReadBack.at(P.Blocks.front().Start + 0x400); },
        feEraseFailed);
    HangUp(
        "InLastReadBack", Straddling,
        [](const TPlan& P) { return P.AfterReadBack.at(P.Blocks.back().Start + 0x1000); },
        feEraseFailed);
    HangUp(
        "AtFirstErase", Straddling,
        [](const TPlan& P) { return P.AfterErase.at(P.Blocks.front().Start); }, feEraseFailed);
    HangUp(
        "AtMiddleErase", Straddling, [](const TPlan& P) { return P.AfterErase.at(0xFA000); },
        feEraseFailed);
    for (const auto& [Which, Page] : ProgramPages)
        HangUp(
            std::string("Programming") + Which + "Page", Straddling,
            [Page = Page](const TPlan& P) { return P.AfterProgram.at(Page); }, feProgramFailed);
    // The panel sends the whole page it was asked for; the next page read meets silence.
    HangUp(
        "VerifyingFirstPage", Straddling,
        [](const TPlan& P) { return P.AfterVerify.at(P.WorkStart); }, feVerifyFailed);
    HangUp(
        "VerifyingMiddlePage", Straddling, [](const TPlan& P) { return P.AfterVerify.at(0xFB000); },
        feVerifyFailed);
    HangUp(
        "VerifyingLastPage", Straddling,
        [](const TPlan& P) { return P.AfterVerify.at(P.WorkEnd + 1 - 2 * PageSize); },
        feVerifyFailed);

    // The operator's abort at each stage.
    auto Abort = [&](std::string Name, TFlashProgress Stage, int AfterBarMoves = 0) {
        C.push_back({"Abort" + std::move(Name), Straddling, nullptr, TOutcome::Aborted,
                     feOutsideRange, TAbortPoint{Stage, AfterBarMoves}});
    };
    Abort("AtStart", fpStarted);
    Abort("WithImageReady", fpImageReady);
    Abort("WhenSynchronised", fpSynchronised);
    Abort("WhenVersionRead", fpVersionRead);
    // The abort lands during the first read-back page: that block is not erased.
    Abort("WhenIDChecked", fpIDChecked);
    Abort("InFirstReadBack", fpIDChecked, 10);
    // Block 6 read back (its 16 pages below the image twice) and erased, block 7 erased,
    // block 8 half read back: the bar moves after every page read.
    Abort("InLastReadBack", fpIDChecked, 16 * 2 + 16 + 1 + 1 + 30);
    Abort("WhenErased", fpErased);
    Abort("AfterFirstProgrammedPage", fpErased, 2);
    Abort("InMiddleOfProgramming", fpErased, 1 + static_cast<int>(P.Pages() / 2));
    Abort("BeforeLastProgrammedPage", fpErased, static_cast<int>(P.Pages()));
    Abort("WhenProgrammed", fpProgrammed);
    Abort("InVerify", fpProgrammed, 1 + static_cast<int>(P.Pages() / 2));
    return C;
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, FaultCase, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TFaultCase>& Info) {
                             return Info.param.Name;
                         });

// The byte counts the hang-up cases rely on: a healthy session receives exactly what the plan
// says, for each layout.
TEST(FaultMatrixPlan, HealthySessionReceivesThePlannedBytes) {
    for (const TLayout& Layout : {Straddling, FirstBlockWhole, LastBlockWhole}) {
        const TPlan Plan = MakePlan(Layout);
        TBinaryImage Image(Layout.Start, Layout.End - Layout.Start + 1);
        TFaultRig Rig;
        Rig.Connect(TDeviceOptions{}, std::vector<std::uint8_t>(TM16CDevice::FlashSize, 0xFF));
        ASSERT_TRUE(Rig.Run(Image, std::nullopt));
        EXPECT_TRUE(Rig.Record->BoxTexts.empty());
        EXPECT_EQ(Rig.Panel->Counters().BytesReceived, Plan.Total) << std::hex << Layout.Start;
    }
}

// A panel swapped after a failure that left both partly covered blocks erased. Without a
// restore, nothing of the first panel reaches the second: another panel keeps its own bytes
// outside the image, a blank one stays blank there. Restoring the first panel's backup onto a
// blank panel writes it; onto a panel with other bytes, it is refused before anything is
// erased.
TEST(FaultMatrixRetry, SwappedPanelGetsTheBackupOnlyWhenRestoredAndOnlyWhenItFits) {
    const TPlan Plan = MakePlan(Straddling);
    auto Flash = [](std::uint32_t Seed) {
        std::vector<std::uint8_t> Contents(TM16CDevice::FlashSize, 0xFF);
        if (Seed != 0)
            for (std::uint32_t I = 0; I < Contents.size(); ++I)
                Contents[I] = PatternByte(FlashStart + I, Seed);
        return Contents;
    };
    const std::vector<std::uint8_t> First = Flash(1);
    TBinaryImage Image(Straddling.Start, Straddling.End - Straddling.Start + 1);
    for (std::uint32_t A = Straddling.Start; A <= Straddling.End; ++A)
        Image.Cell(A) = PatternByte(A, 2);
    const auto ID = [](const std::vector<std::uint8_t>& Contents) {
        return IDText([&](std::uint32_t A) { return Contents[A - FlashStart]; });
    };

    struct TCase {
        const char* Name;
        std::uint32_t SecondSeed; // 0: blank
        bool Restore;
    };
    const TCase Cases[] = {
        {"other panel", 5, false},
        {"other panel, restored", 5, true},
        {"blank panel", 0, false},
        {"blank panel, restored", 0, true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::vector<std::uint8_t> Second = Flash(Case.SecondSeed);
        TFaultRig Rig;
        Rig.Flash->SetSoftwareIDs({ID(First), ID(Second), ErasedID});

        // The first panel fails on the last page programmed.
        TDeviceOptions Faulty;
        Faulty.ProgramErrorPage = Plan.ProgramPage(Plan.Pages() - 1);
        Rig.Connect(Faulty, First);
        ASSERT_TRUE(Rig.Run(Image, std::nullopt));
        ASSERT_EQ(Rig.Record->BoxTexts.size(), 1u);
        ASSERT_EQ(Rig.Backup.HeldBlocks(), (std::vector<std::uint32_t>{0xF8000, 0xFC000}));

        flashtest::TMemoryBackup Fresh;
        if (!Case.Restore)
            Rig.Flash->SetBlockBackup(&Fresh);
        Rig.Connect(TDeviceOptions{}, Second);
        ASSERT_TRUE(Rig.Run(Image, std::nullopt));
        const std::vector<std::uint8_t> After = Rig.Panel->Flash();
        if (Case.Restore && Case.SecondSeed != 0) {
            ASSERT_EQ(Rig.Record->BoxTexts.size(), 1u);
            EXPECT_EQ(Rig.Record->BoxTexts[0].rfind("The panel does not match the backup: block "
                                                    "0xF8000..0xF9FFF differs at 0xF8000 (panel ",
                                                    0),
                      0u)
                << Rig.Record->BoxTexts[0];
            EXPECT_TRUE(Rig.Panel->Counters().ErasedBlocks.empty());
            EXPECT_TRUE(After == Second);
            EXPECT_EQ(Rig.Backup.Discards(), 0);
            continue;
        }
        EXPECT_TRUE(Rig.Record->BoxTexts.empty()) << Rig.Record->BoxTexts.front();
        const std::vector<std::uint8_t>& Outside = Case.Restore ? First : Second;
        for (std::uint32_t I = 0; I < After.size(); ++I) {
            const std::uint32_t A = FlashStart + I;
            const bool Touched = A >= Plan.WorkStart && A <= Plan.WorkEnd;
            // Outside the touched blocks nothing was erased: the second panel's own bytes.
            const std::uint8_t Expected =
                Image.Contains(A) ? Image.ByteAt(A) : (Touched ? Outside[I] : Second[I]);
            ASSERT_EQ(After[I], Expected) << std::hex << A;
        }
    }
}

} // namespace
