// --before-lines and --after-lines on a fixture that wires DTR and RTS to the panel's RESET and
// boot-mode pins. Pseudo-terminals have no modem lines: the modem-line interposer stands in for
// them in the programmer, and the simulated panel follows the lines it logs.

#include "tests/cli/CliLineTap.h"
#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace clitest;

namespace {

// One change of a host line as the interposer logged it.
struct TLineChange {
    std::string Change; // "dtr=1"
    long long Ns = 0;   // CLOCK_MONOTONIC
};

std::vector<TLineChange> LineChanges(const std::string& FileName) {
    std::vector<TLineChange> Changes;
    for (const std::string& Line : Lines(ReadFile(FileName))) {
        std::istringstream Fields(Line);
        TLineChange Change;
        Fields >> Change.Change >> Change.Ns;
        Changes.push_back(Change);
    }
    return Changes;
}

// A panel holding the older example program, RESET on DTR and the boot-mode pin on RTS: it
// answers its boot loader only after a reset with RTS asserted.
std::unique_ptr<TSimulatedPanel> WiredPanel(const std::string& LinesFile,
                                            const std::string& Link = {}) {
    TSimOptions Options;
    Options.LinkPath = Link;
    Options.BusyScale = 0.01;
    Options.ImageFile = Example("old_program.hex");
    Options.ID = ParseSoftwareIDBytes(ExampleID);
    Options.KeepTranscript = true;
    Options.Fixture.LinesFile = LinesFile;
    Options.Fixture.ResetLine = TOutputLine::Dtr;
    Options.Fixture.BootLine = TOutputLine::Rts;
    auto Panel = std::make_unique<TSimulatedPanel>(Options);
    Panel->Start();
    return Panel;
}

std::vector<std::string> RangeFlash(const TTempDir& Dir, const std::string& Port) {
    return {"flash", "--port",  Port,           "--range",       "0xFA000-0xFBFFF",
            "--id",  ExampleID, "--backup-dir", Dir / "backups", BlockFile(Dir)};
}

long long Ns(TSimTime Time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Time.time_since_epoch()).count();
}

} // namespace

// The real serial code sets the lines in the order given, with at least the pauses given, after
// the opening has deasserted both and before the first byte; the lines after the session follow
// it.
TEST(CliFixtureLines, TheLinesAreSetInOrderWithTheirPausesBeforeTheFirstByte) {
    TTempDir Dir;
    const std::string Log = Dir / "lines.log";
    auto Panel = WiredPanel(Log);
    TLineTap Tap(Panel->SlavePath(), Log);
    const TRunResult Run =
        RunCliFast(Join(RangeFlash(Dir, Panel->SlavePath()),
                        {"--before-lines", "rts=1,dtr=1,wait=50,dtr=0,wait=200,rts=0",
                         "--after-lines", "dtr=1,wait=30,dtr=0"}));
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;

    const std::vector<TLineChange> Changes = LineChanges(Log);
    std::vector<std::string> Order;
    for (const TLineChange& Change : Changes)
        Order.push_back(Change.Change);
    // The opening deasserts both lines; the changes of speed leave the sequence's lines alone.
    const std::vector<std::string> Expected = {"dtr=0", "rts=0", "rts=1", "dtr=1",
                                               "dtr=0", "rts=0", "dtr=1", "dtr=0"};
    ASSERT_GE(Order.size(), Expected.size());
    const std::vector<std::string> Tail(Order.end() - static_cast<long>(Expected.size()),
                                        Order.end());
    ASSERT_EQ(Tail, Expected);
    const std::size_t First = Changes.size() - Expected.size();
    const auto At = [&](std::size_t I) { return Changes[First + I].Ns; };
    EXPECT_GE(At(4) - At(3), 50'000'000);  // wait=50 between dtr=1 and dtr=0
    EXPECT_GE(At(5) - At(4), 200'000'000); // wait=200 before rts=0
    EXPECT_GE(At(7) - At(6), 30'000'000);  // wait=30 of the lines after the session

    // No byte before the sequence ended; none after the lines after the session began.
    std::vector<TTranscriptEntry> Transcript = Panel->Transcript();
    ASSERT_FALSE(Transcript.empty());
    EXPECT_GT(Ns(Transcript.front().Time), At(5));
    EXPECT_LT(Ns(Transcript.back().Time), At(6));
}

// A panel that answers its boot loader only after a reset with the boot line asserted: without
// the sequence, or with the boot line the wrong way round, it never synchronises; with it, it is
// programmed.
TEST(CliFixtureLines, AFixtureThatResetsThePanelIntoBootModeIsProgrammedThroughTheLines) {
    const struct {
        std::vector<std::string> Lines;
        int ExitCode;
    } Cases[] = {
        {{}, 1},
        {{"--before-lines", "rts=0,dtr=1,wait=20,dtr=0,wait=20"}, 1},
        {{"--before-lines", "rts=1,dtr=1,wait=20,dtr=0,wait=20"}, 0},
    };
    for (const auto& Case : Cases) {
        TTempDir Dir;
        const std::string Log = Dir / "lines.log";
        auto Panel = WiredPanel(Log);
        TLineTap Tap(Panel->SlavePath(), Log);
        const TRunResult Run = RunCliFast(Join(RangeFlash(Dir, Panel->SlavePath()), Case.Lines));
        EXPECT_EQ(Run.ExitCode, Case.ExitCode) << Run.Err;
        const std::vector<std::uint8_t> Flash = Panel->Flash();
        bool Programmed = true;
        for (std::uint32_t A = 0xFA000; A <= 0xFBFFF; ++A)
            Programmed = Programmed && Flash[A - TM16CDevice::FlashStart] == BlockByte(A);
        EXPECT_EQ(Programmed, Case.ExitCode == 0);
        if (Case.ExitCode != 0) {
            EXPECT_NE(Run.Err.find("Failed to synchronise comms - Restart CPU"), std::string::npos)
                << Run.Err;
        }
    }
}

// A station with a presence line takes a panel when the line is asserted (here already at the
// start), runs the fixture's sequence once per arrival (the wired panel answers only after it)
// and lets the panel go when the line drops.
TEST(CliFixtureLines, AStationWithAPresenceLineTakesAndReleasesPanelsByTheLine) {
    TTempDir Dir;
    const std::string Log = Dir / "lines.log";
    const std::string Slot = Dir / "slot";
    auto Panel = WiredPanel(Log, Slot);
    WriteFile(Log + ".input", "dsr=1\n");
    TLineTap Tap(Slot, Log);
    const auto Count = [&Slot](const std::string& Out, const std::string& What) {
        std::size_t N = 0;
        for (const std::string& Line : Lines(Out))
            N += Line == Slot + ": " + What;
        return N;
    };
    std::size_t Passes = 0;
    std::size_t Offs = 0;
    TRunOptions Options;
    Options.OnOutput = [&](const std::string& Out, int) {
        if (Count(Out, "PASS") > Passes) {
            ++Passes;
            WriteFile(Log + ".input", "dsr=0\n");
        }
        if (Count(Out, "Panel off") > Offs) {
            ++Offs;
            WriteFile(Log + ".input", "dsr=1\n");
        }
    };
    const TRunResult Run =
        RunCliFast({"station", "--port", Slot, "--present-line", "dsr", "--before-lines",
                    "rts=1,dtr=1,wait=10,dtr=0,wait=20", "--range", "0xFA000-0xFBFFF", "--id",
                    ExampleID, "--backup-dir", Dir / "backups", "--max-units", "2", BlockFile(Dir)},
                   Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Run.ExitCode, 0) << Run.Out << Run.Err;
    EXPECT_EQ(Count(Run.Out, "PASS"), 2u) << Run.Out;
    EXPECT_EQ(Count(Run.Out, "Panel off"), 1u) << Run.Out;
    // The sequence ran once per arrival, not before every probe.
    std::size_t Sequences = 0;
    for (const TLineChange& Change : LineChanges(Log))
        Sequences += Change.Change == "rts=1";
    EXPECT_EQ(Sequences, 2u);
}

TEST(CliFixtureLines, StationBeforeLinesNeedAPresenceLine) {
    TTempDir Dir;
    const std::string Program = Example("program.hex");
    const struct {
        std::vector<std::string> Options;
        const char* Error;
    } Cases[] = {
        {{"--before-lines", "dtr=1"}, "--before-lines in station needs --present-line"},
        {{"--present-line", "ri"}, "invalid --present-line 'ri': cts, dsr or dcd"},
        {{"--present-line", "dsr", "--before-lines", "dtr"}, "invalid --before-lines 'dtr'"},
    };
    for (const auto& Case : Cases) {
        const TRunResult Run =
            RunCli(Join(Join({"station", "--port", Dir / "nothing"}, Case.Options), {Program}));
        EXPECT_EQ(Run.ExitCode, 2) << Run.Err;
        EXPECT_NE(Run.Err.find(Case.Error), std::string::npos) << Run.Err;
    }
}
