// px80flash-cli station: slots that program panel after panel on their own, against simulated
// panels that are put on, taken off, restarted and unplugged while the station runs.
#include "cli/system/OutputFile.h"
#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace clitest;

namespace {

// One slot of the fixture: a simulated adapter behind a link of its own, so that it can be
// unplugged and plugged back under the same name. Panels are blank until programmed; the
// busy times are cut short.
struct TSlot {
    std::string Name;
    std::unique_ptr<TSimulatedPanel> Panel;
};

TSlot MakeSlot(const TTempDir& Dir, const std::string& Name, TDeviceOptions Device = {},
               bool PanelOn = true) {
    TSimOptions Options;
    static_cast<TDeviceOptions&>(Options) = Device;
    Options.BusyScale = 0.01;
    Options.LinkPath = Dir / Name;
    TSlot Slot{Options.LinkPath, std::make_unique<TSimulatedPanel>(Options)};
    Slot.Panel->Start();
    if (!PanelOn)
        Slot.Panel->Remove();
    return Slot;
}

// How many lines of Text are exactly "Port: What".
std::size_t Count(const std::string& Text, const std::string& Port, const std::string& What) {
    const std::vector<std::string> All = Lines(Text);
    return static_cast<std::size_t>(std::count(All.begin(), All.end(), Port + ": " + What));
}

// The block the --range downloads write holds its bytes in Panel's flash.
bool HoldsBlock(const TSimulatedPanel& Panel) {
    const std::vector<std::uint8_t> Flash = Panel.Flash();
    for (std::uint32_t a = 0xFA000; a < 0xFC000; ++a)
        if (Flash[a - 0xA0000] != BlockByte(a))
            return false;
    return true;
}

std::vector<nlohmann::json> Records(const std::string& File) {
    std::vector<nlohmann::json> Result;
    for (const std::string& Line : Lines(ReadFile(File)))
        if (!Line.empty())
            Result.push_back(nlohmann::json::parse(Line, nullptr, false));
    return Result;
}

// The station over one block, quick to program, on Slots; max units and more arguments.
std::vector<std::string> BlockStation(const TTempDir& Dir, const std::vector<std::string>& Ports,
                                      const std::vector<std::string>& More) {
    std::vector<std::string> Arguments{"station"};
    for (const std::string& Port : Ports) {
        Arguments.push_back("--port");
        Arguments.push_back(Port);
    }
    Arguments = Join(Arguments, {"--range", "0xFA000-0xFBFFF", "--record", Dir / "records.jsonl",
                                 BlockFile(Dir)});
    return Join(Arguments, More);
}

} // namespace

// Two slots, panels put on and taken off at different times: every panel is programmed
// exactly once and holds the image, and each download has its record, numbered in start order.
TEST(Station, PanelsComingAndGoingAreEachProgrammedOnce) {
    TTempDir Dir;
    TSlot A = MakeSlot(Dir, "slotA");
    TSlot B = MakeSlot(Dir, "slotB", {}, false);
    std::vector<bool> Held; // each panel's flash when its PASS was shown
    std::size_t PassA = 0, PassB = 0, OffA = 0, OffB = 0;
    TRunOptions Options;
    Options.Timeout = std::chrono::milliseconds(60000);
    Options.OnOutput = [&](const std::string& Out, int) {
        // A's first panel passes: B gets one, A's is taken off; once it has gone, A gets its
        // second. B's panel is taken off once it passes, and its second goes on.
        if (Count(Out, A.Name, "PASS") > PassA) {
            ++PassA;
            Held.push_back(HoldsBlock(*A.Panel));
            if (PassA == 1) {
                B.Panel->Insert(nullptr);
                A.Panel->Remove();
            }
        }
        if (Count(Out, B.Name, "PASS") > PassB) {
            ++PassB;
            Held.push_back(HoldsBlock(*B.Panel));
            B.Panel->Remove();
        }
        if (Count(Out, A.Name, "Panel off") > OffA) {
            ++OffA;
            A.Panel->Insert(nullptr);
        }
        if (Count(Out, B.Name, "Panel off") > OffB) {
            ++OffB;
            B.Panel->Insert(nullptr);
        }
    };
    const TRunResult Run =
        RunCliFast(BlockStation(Dir, {A.Name, B.Name}, {"--max-units", "4"}), Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Run.ExitCode, 0) << Run.Out << Run.Err;
    EXPECT_EQ(Count(Run.Out, A.Name, "Panel on") + Count(Run.Out, B.Name, "Panel on"), 4u)
        << Run.Out;
    EXPECT_EQ(Held, std::vector<bool>(4, true));
    const std::vector<nlohmann::json> Lines = Records(Dir / "records.jsonl");
    ASSERT_EQ(Lines.size(), 4u);
    std::set<int> Units;
    std::map<std::string, int> PerPort;
    for (const nlohmann::json& Record : Lines) {
        EXPECT_EQ(Record.value("result", ""), "ok");
        Units.insert(Record.value("unit", 0));
        ++PerPort[Record.value("port", "")];
    }
    EXPECT_EQ(Units, (std::set<int>{1, 2, 3, 4}));
    EXPECT_EQ(PerPort[A.Name], 2);
    EXPECT_EQ(PerPort[B.Name], 2);
}

// A panel left on is never programmed twice, even when its CPU restarts on the fixture: its
// departure is judged at the speed its session really used, also after fast mode fell back
// to 57600 on a panel without 115200 (which the slot tells, as flash does).
TEST(Station, PanelLeftOnIsNotProgrammedAgainAfterARestart) {
    struct TCase {
        const char* Name;
        bool Knows115200;
        std::vector<std::string> Options;
        int Speed;
        bool Fallback;
    };
    const std::vector<TCase> Cases = {
        {"default speed", true, {}, 38400, false},
        {"fast without 115200", false, {"--fast"}, 57600, true},
        {"fast", true, {"--fast"}, 115200, false},
        {"57600", true, {"--baud", "57600"}, 57600, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TTempDir Dir;
        TDeviceOptions Device;
        Device.Knows115200 = Case.Knows115200;
        TSlot A = MakeSlot(Dir, "slotA", Device);
        std::atomic<bool> Passed{false};
        std::atomic<int> Pid{0};
        TRunOptions Options;
        Options.OnStart = [&](int Child) { Pid = Child; };
        Options.OnOutput = [&](const std::string& Out, int) {
            if (Count(Out, A.Name, "PASS") == 1)
                Passed = true;
        };
        std::thread Operator([&] {
            while (!Passed)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Left on, then restarted, twice; each time well beyond the time in which a silent
            // panel counts as gone.
            for (int i = 0; i < 2; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                A.Panel->Reset();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            ::kill(Pid, SIGINT);
        });
        const TRunResult Run = RunCliFast(BlockStation(Dir, {A.Name}, Case.Options), Options);
        Passed = true;
        Operator.join();
        ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
        EXPECT_EQ(Run.ExitCode, 0) << Run.Out << Run.Err;
        EXPECT_EQ(Count(Run.Out, A.Name, "Panel on"), 1u) << Run.Out;
        EXPECT_EQ(Count(Run.Out, A.Name, "Panel off"), 0u) << Run.Out;
        EXPECT_EQ(Count(Run.Out, A.Name, "115200 bit/s not supported by this panel; using 57600"),
                  Case.Fallback ? 1u : 0u)
            << Run.Out;
        if (Case.Fallback) {
            // Told where it happened: right after the slot's line of the synchronisation.
            std::vector<std::string> Slot;
            for (const std::string& Line : ::Lines(Run.Out))
                if (Line.rfind(A.Name + ": ", 0) == 0)
                    Slot.push_back(Line.substr(A.Name.size() + 2));
            const auto At = std::find(Slot.begin(), Slot.end(),
                                      "115200 bit/s not supported by this panel; using 57600");
            ASSERT_TRUE(At != Slot.end() && At != Slot.begin()) << Run.Out;
            EXPECT_EQ(*(At - 1), "Initialising Communications Interface...Complete") << Run.Out;
        }
        const std::vector<nlohmann::json> Lines = Records(Dir / "records.jsonl");
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Lines[0].value("speed", 0), Case.Speed);
    }
}

// A sequence after the session that cannot set its lines (a pseudo-terminal has none) does not
// go unnoticed: PASS says so, and the record, still "ok", carries the failure.
TEST(Station, LinesNotReleasedAfterAPassAreTold) {
    TTempDir Dir;
    TSlot A = MakeSlot(Dir, "slotA");
    const TRunResult Run =
        RunCliFast(BlockStation(Dir, {A.Name}, {"--after-lines", "dtr=0", "--max-units", "1"}));
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Count(Run.Out, A.Name, "PASS"), 0u) << Run.Out;
    const std::string Told = A.Name + ": PASS, lines not released: Unable to set DTR";
    EXPECT_NE(Run.Out.find(Told), std::string::npos) << Run.Out;
    const std::vector<nlohmann::json> Lines = Records(Dir / "records.jsonl");
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0].value("result", ""), "ok");
    ASSERT_TRUE(Lines[0].contains("after_lines_error"));
    EXPECT_EQ(Lines[0].value("after_lines_error", "").rfind("Unable to set DTR", 0), 0u)
        << Lines[0].dump();
}

// A panel that fails shows FAIL with its text and leaves a failed record; taken off, the slot
// serves the next panel. The run's exit code tells of the failure.
TEST(Station, FailedPanelIsToldAndTheSlotServesTheNext) {
    TTempDir Dir;
    TDeviceOptions Fault;
    Fault.BadReadPage = 0xFA000; // the first verify reads a wrong byte there
    Fault.BadReadCount = 3;      // a verify reads a page three times before it gives up
    TSlot A = MakeSlot(Dir, "slotA", Fault);
    TRunOptions Options;
    bool Removed = false;
    bool Inserted = false;
    Options.OnOutput = [&](const std::string& Out, int) {
        if (!Removed && Count(Out, A.Name, "FAIL: Verify Failed") == 1) {
            Removed = true;
            A.Panel->Remove();
        }
        if (!Inserted && Count(Out, A.Name, "Panel off") == 1) {
            Inserted = true;
            A.Panel->Insert(nullptr);
        }
    };
    const TRunResult Run = RunCliFast(BlockStation(Dir, {A.Name}, {"--max-units", "2"}), Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Run.ExitCode, 1) << Run.Out << Run.Err;
    EXPECT_EQ(Count(Run.Out, A.Name, "PASS"), 1u) << Run.Out;
    EXPECT_EQ(Count(Run.Err, A.Name, "Verify Failed"), 1u) << Run.Err;
    EXPECT_TRUE(HoldsBlock(*A.Panel));
    const std::vector<nlohmann::json> Lines = Records(Dir / "records.jsonl");
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[0].value("result", ""), "failed");
    EXPECT_EQ(Lines[0].value("error_text", ""), "Verify Failed");
    EXPECT_EQ(Lines[0].value("unit", 0), 1);
    EXPECT_EQ(Lines[1].value("result", ""), "ok");
    EXPECT_EQ(Lines[1].value("unit", 0), 2);
}

// An adapter hung up and brought back: its slot shows ADAPTER LOST, and once the port is back
// it waits for the panel that sat there to leave before it takes the next; the other slot
// never stops. A port that never opens is a lost adapter too, and makes the exit code 3.
TEST(Station, AdapterHungUpAndBackResumesWhileTheOtherSlotGoesOn) {
    TTempDir Dir;
    TSlot A = MakeSlot(Dir, "slotA");
    TSlot B = MakeSlot(Dir, "slotB", {}, false);
    const std::string Missing = Dir / "missing";
    bool Unplugged = false, Offered = false, Plugged = false, Removed = false, Inserted = false;
    TRunOptions Options;
    Options.Timeout = std::chrono::milliseconds(60000);
    Options.OnOutput = [&](const std::string& Out, int) {
        if (!Unplugged && Count(Out, A.Name, "PASS") == 1) {
            Unplugged = true;
            A.Panel->Unplug();
        }
        // B's panel goes on once A's slot has seen its adapter go: on a loaded machine B's
        // whole download could otherwise end before A's slot looks at its port again.
        if (!Offered && Count(Out, A.Name, "ADAPTER LOST") == 1) {
            Offered = true;
            B.Panel->Insert(nullptr);
        }
        // B is programmed while A's adapter is away; then A's comes back.
        if (!Plugged && Count(Out, B.Name, "PASS") == 1) {
            Plugged = true;
            A.Panel->Plug();
        }
        if (!Removed && Count(Out, A.Name, "Adapter back") == 1) {
            Removed = true;
            A.Panel->Remove();
        }
        if (!Inserted && Count(Out, A.Name, "Panel off") == 1) {
            Inserted = true;
            A.Panel->Insert(nullptr);
        }
    };
    const TRunResult Run =
        RunCliFast(BlockStation(Dir, {A.Name, B.Name, Missing}, {"--max-units", "3"}), Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Run.ExitCode, 3) << Run.Out << Run.Err;
    EXPECT_EQ(Count(Run.Out, A.Name, "ADAPTER LOST"), 1u) << Run.Out;
    EXPECT_GE(Count(Run.Out, Missing, "ADAPTER LOST"), 1u) << Run.Out;
    EXPECT_EQ(Count(Run.Out, A.Name, "Panel on"), 2u) << Run.Out;
    EXPECT_EQ(Count(Run.Out, A.Name, "PASS"), 2u) << Run.Out;
    EXPECT_EQ(Count(Run.Out, B.Name, "PASS"), 1u) << Run.Out;
    // B's download went on while A's adapter was away.
    const std::string Out = Run.Out;
    EXPECT_LT(Out.find(A.Name + ": ADAPTER LOST"), Out.find(B.Name + ": PASS"));
    EXPECT_LT(Out.find(B.Name + ": PASS"), Out.find(A.Name + ": Adapter back"));
    const std::vector<nlohmann::json> Lines = Records(Dir / "records.jsonl");
    ASSERT_EQ(Lines.size(), 3u);
    for (const nlohmann::json& Record : Lines)
        EXPECT_EQ(Record.value("result", ""), "ok");
}

// The first Ctrl-C during a download lets it finish and takes no new panel; a second one
// aborts the running downloads: exit 130, records saying "aborted".
TEST(Station, FirstStopFinishesTheDownloadsSecondAbortsThem) {
    struct TCase {
        int Stops;
        int Exit;
        const char* Result;
    };
    for (const TCase& Case : {TCase{1, 0, "ok"}, TCase{2, 130, "aborted"}}) {
        SCOPED_TRACE(Case.Stops);
        TTempDir Dir;
        TSlot A = MakeSlot(Dir, "slotA");
        TSlot B = MakeSlot(Dir, "slotB", {}, false);
        int Sent = 0;
        bool Offered = false;
        TRunOptions Options;
        Options.Timeout = std::chrono::milliseconds(60000);
        Options.OnOutput = [&](const std::string& Out, int Pid) {
            if (Sent == 0 && Count(Out, A.Name, "Erasing flash program area...Erase complete")) {
                Sent = 1;
                ::kill(Pid, SIGINT);
            }
        };
        Options.OnError = [&](const std::string& Err, int Pid) {
            if (Err.find("Stopping:") == std::string::npos)
                return;
            // A panel put on now is not taken.
            if (!Offered) {
                Offered = true;
                B.Panel->Insert(nullptr);
            }
            if (Sent == 1 && Case.Stops == 2) {
                Sent = 2;
                ::kill(Pid, SIGINT);
            }
        };
        const TRunResult Run =
            RunCliFast({"station", "--port", A.Name, "--port", B.Name, "--record",
                        Dir / "records.jsonl", Example("program.hex"), Example("english.hex")},
                       Options);
        ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
        EXPECT_EQ(Run.ExitCode, Case.Exit) << Run.Out << Run.Err;
        EXPECT_EQ(Count(Run.Out, B.Name, "Panel on"), 0u) << Run.Out;
        const std::vector<nlohmann::json> Lines = Records(Dir / "records.jsonl");
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Lines[0].value("result", ""), Case.Result);
        EXPECT_EQ(Lines[0].value("unit", 0), 1);
    }
}

// Bad arguments end the run with exit 2 before any port is opened: the panel hears nothing.
TEST(Station, BadArgumentsEndTheRunBeforeAnyPortOpens) {
    TTempDir Dir;
    TSlot A = MakeSlot(Dir, "slotA");
    const std::string Program = Example("program.hex");
    const std::vector<std::vector<std::string>> Cases = {
        {"station", "--port", A.Name, "--range", "0xFA000-0xFBFFF", "--restore", Dir / "x.json",
         BlockFile(Dir)},
        {"station", Program},
        {"station", "--port", A.Name, "--max-units", "0", Program},
        {"station", "--port", A.Name, "--max-units", "many", Program},
        {"station", "--port", A.Name, "--port", A.Name, Program},
        {"station", "--port", A.Name, "--id", ExampleID, Program},
        {"station", "--port", A.Name, "--record", "", Program},
    };
    for (const auto& Arguments : Cases) {
        const TRunResult Run = RunCliFast(Arguments);
        EXPECT_EQ(Run.ExitCode, 2) << Arguments.back() << Run.Err;
        EXPECT_NE(Run.Err.find("Usage: px80flash-cli station"), std::string::npos) << Run.Err;
    }
    EXPECT_EQ(A.Panel->Counters().BytesReceived, 0u);
}

// On a terminal, a table on standard error: each slot's port, counts and state, and a totals
// line with the panels per hour; the summary closes the run.
TEST(Station, TerminalShowsATableOfSlotsAndTotals) {
    TTempDir Dir;
    TSlot A = MakeSlot(Dir, "slotA");
    const std::string Missing = Dir / "missing";
    TRunOptions Options;
    Options.ErrTerminal = true;
    const TRunResult Run =
        RunCliFast(BlockStation(Dir, {A.Name, Missing}, {"--max-units", "1"}), Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Err;
    EXPECT_EQ(Run.ExitCode, 3) << Run.Err;
    EXPECT_NE(Run.Err.find(A.Name + "    passed 0  failed 0  PROGRAMMING  ["), std::string::npos)
        << Run.Err;
    EXPECT_NE(Run.Err.find(Missing + "  passed 0  failed 0  ADAPTER LOST"), std::string::npos)
        << Run.Err;
    EXPECT_NE(Run.Err.find("Total  passed 0  failed 0  panels per hour: "), std::string::npos)
        << Run.Err;
    EXPECT_NE(Run.Err.find(A.Name + "    passed 1  failed 0\r\n"), std::string::npos) << Run.Err;
    EXPECT_EQ(Records(Dir / "records.jsonl").size(), 1u);
}

namespace {

const std::string HeldLine = "BACKUP KEPT: finish this panel from its backup, or release the slot";

// Bytes of a panel's own in the block 0xFA000..0xFBFFF, none of them FF.
std::unique_ptr<TBinaryImage> OwnBlock(unsigned Seed) {
    auto Block = std::make_unique<TBinaryImage>(0xFA000, 0x2000);
    for (std::uint32_t a = 0xFA000; a < 0xFC000; ++a)
        Block->Cell(a) = static_cast<std::uint8_t>((a * 5 + Seed) % 0xFF);
    return Block;
}

} // namespace

// A --range download that fails after its erase keeps its backup, and the slot is held: the
// next panel is refused with nothing erased and no record, whatever it is, until the backup
// is gone (removed here with backups --remove while the refused panel sits there: the slot is
// freed at its next look, without waiting for that panel to leave); then the next arrival is
// programmed.
TEST(Station, FailedRangeDownloadHoldsTheSlotUntilItsBackupIsGone) {
    TTempDir Dir;
    TDeviceOptions Fault;
    Fault.HalfProgramPage = 0xFA100; // the first program of a kept page is cut short
    TSlot A = MakeSlot(Dir, "slotA", Fault);
    const std::unique_ptr<TBinaryImage> First = OwnBlock(1);
    const std::unique_ptr<TBinaryImage> Second = OwnBlock(2);
    A.Panel->Insert(First.get());
    TBinaryImage Window(0xFA000, 0x100);
    for (std::uint32_t a = 0xFA000; a < 0xFA100; ++a)
        Window.Cell(a) = BlockByte(a);
    WriteIntelHexFile(Window, Dir / "window.hex");
    const std::string Kept = Dir / "kept";

    enum { Failing, Refusing, Releasing, Leaving, Programming } Step = Failing;
    std::size_t ErasesAtArrival = 0;
    std::vector<std::uint8_t> Arrived;
    bool Untouched = false;
    std::string Json;
    int RemoveCode = -1;
    std::mutex Lock;
    std::string LastOut, LastErr; // guarded by Lock
    const auto React = [&](const std::string* Out, const std::string* Err) {
        std::lock_guard Guard(Lock);
        if (Out)
            LastOut = *Out;
        if (Err)
            LastErr = *Err;
        if (Step == Failing && Count(LastOut, A.Name, HeldLine) >= 1) {
            Step = Refusing;
            A.Panel->Remove();
        } else if (Step == Refusing && Count(LastOut, A.Name, "Panel off") == 1 &&
                   Arrived.empty()) {
            // Another panel, with bytes of its own.
            A.Panel->Insert(Second.get());
            Arrived = A.Panel->Flash();
            ErasesAtArrival = A.Panel->Counters().ErasedBlocks.size();
        } else if (Step == Refusing && Count(LastErr, A.Name, HeldLine) == 1) {
            Step = Releasing;
            Untouched = A.Panel->Flash() == Arrived &&
                        A.Panel->Counters().ErasedBlocks.size() == ErasesAtArrival;
            for (const auto& Entry : std::filesystem::directory_iterator(Kept))
                if (Entry.path().extension() == ".json")
                    Json = Entry.path().string();
            // Removed while the refused panel still sits there: the slot is freed without
            // waiting for it to leave.
            RemoveCode = RunCli({"backups", "--remove", Json}).ExitCode;
        } else if (Step == Releasing &&
                   LastErr.find(A.Name + ": Slot released: the backup ") != std::string::npos) {
            Step = Leaving;
            A.Panel->Remove();
        } else if (Step == Leaving && Count(LastOut, A.Name, "Panel off") == 2) {
            Step = Programming;
            A.Panel->Insert(Second.get());
        }
    };
    TRunOptions Options;
    Options.Timeout = std::chrono::milliseconds(90000); // the hold is looked at every 10 s
    Options.OnOutput = [&](const std::string& Out, int) { React(&Out, nullptr); };
    Options.OnError = [&](const std::string& Err, int) { React(nullptr, &Err); };
    const TRunResult Run =
        RunCliFast({"station", "--port", A.Name, "--range", "0xFA000-0xFA0FF", "--backup-dir", Kept,
                    "--record", Dir / "records.jsonl", "--max-units", "2", Dir / "window.hex"},
                   Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Run.ExitCode, 1) << Run.Out << Run.Err;
    EXPECT_EQ(Step, Programming) << Run.Out << Run.Err;
    EXPECT_TRUE(Untouched);
    EXPECT_EQ(RemoveCode, 0);
    EXPECT_NE(Run.Err.find(A.Name + ": Slot released: the backup " + Json + " is gone"),
              std::string::npos)
        << Run.Err;
    EXPECT_EQ(Count(Run.Out, A.Name, "PASS"), 1u) << Run.Out;
    // The refused panel has no record: one failure, then the panel programmed after release.
    const std::vector<nlohmann::json> Lines = Records(Dir / "records.jsonl");
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[0].value("result", ""), "failed");
    EXPECT_EQ(Lines[1].value("result", ""), "ok");
    EXPECT_EQ(Lines[1].value("unit", 0), 2);
    for (const nlohmann::json& Record : Lines) {
        ASSERT_TRUE(Record.contains("restored_from"));
        EXPECT_TRUE(Record.at("restored_from").is_null());
    }
    // The second panel keeps its own bytes around the window.
    const std::vector<std::uint8_t> Flash = A.Panel->Flash();
    for (std::uint32_t a = 0xFA000; a < 0xFC000; ++a)
        ASSERT_EQ(Flash[a - 0xA0000], a < 0xFA100 ? BlockByte(a) : Second->Cell(a))
            << std::hex << a;
}

// Panels whose loaders answer only after the sixteen zeros (one sends B0 after them, one waits
// for a B0 that follows them), put on while the slots look for panels with light probes, are
// still found and programmed, each once.
TEST(Station, PanelsWhoseLoadersNeedTheZerosAreFound) {
    TTempDir Dir;
    TDeviceOptions NeedZeros;
    NeedZeros.NeedZeroBytes = true;
    TDeviceOptions FreshReset;
    FreshReset.FreshReset = true;
    TSlot A = MakeSlot(Dir, "slotA", NeedZeros, false);
    TSlot B = MakeSlot(Dir, "slotB", FreshReset, false);
    std::thread Hand([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        A.Panel->Insert(nullptr);
        B.Panel->Insert(nullptr);
    });
    TRunOptions Options;
    Options.Timeout = std::chrono::milliseconds(60000);
    const TRunResult Run =
        RunCliFast(BlockStation(Dir, {A.Name, B.Name}, {"--max-units", "2"}), Options);
    Hand.join();
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Run.ExitCode, 0) << Run.Out << Run.Err;
    EXPECT_EQ(Count(Run.Out, A.Name, "Panel on"), 1u) << Run.Out;
    EXPECT_EQ(Count(Run.Out, B.Name, "Panel on"), 1u) << Run.Out;
    EXPECT_EQ(Count(Run.Out, A.Name, "PASS"), 1u) << Run.Out;
    EXPECT_EQ(Count(Run.Out, B.Name, "PASS"), 1u) << Run.Out;
    EXPECT_TRUE(HoldsBlock(*A.Panel));
    EXPECT_TRUE(HoldsBlock(*B.Panel));
}
