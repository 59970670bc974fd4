// The station console against simulated panels: why a slot's port cannot be used, why a
// download failed, and summaries that keep aborted downloads apart and count the pace in panels
// passed.

#include "image/SoftwareIds.h"
#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace clitest;

namespace {

// How many lines of Text are exactly Line.
std::size_t CountLines(const std::string& Text, const std::string& Line) {
    const std::vector<std::string> All = Lines(Text);
    return static_cast<std::size_t>(std::count(All.begin(), All.end(), Line));
}

// How many lines of Text start with Start.
std::size_t CountStarts(const std::string& Text, const std::string& Start) {
    const std::vector<std::string> All = Lines(Text);
    return static_cast<std::size_t>(std::count_if(
        All.begin(), All.end(), [&](const std::string& L) { return L.rfind(Start, 0) == 0; }));
}

// A panel reached through the link Dir/Name; ID: the ID code it holds with the older example
// program, or none for a blank panel.
std::unique_ptr<TSimulatedPanel> LinkedPanel(const TTempDir& Dir, const std::string& Name,
                                             const std::string& ID = {}) {
    TSimOptions Options;
    Options.BusyScale = 0.01;
    Options.LinkPath = Dir / Name;
    if (!ID.empty()) {
        Options.ImageFile = Example("old_program.hex");
        Options.ID = ParseSoftwareIDBytes(ID);
    }
    auto Panel = std::make_unique<TSimulatedPanel>(Options);
    Panel->Start();
    return Panel;
}

} // namespace

// A port that does not exist shows its reason as flash gives it, and a port whose presence
// line cannot be read says so: each once, however often the slot tries the port again.
TEST(StationReasons, APortThatCannotBeUsedSaysWhyOnce) {
    TTempDir Dir;
    const std::string Missing = Dir / "missing";
    auto Panel = LinkedPanel(Dir, "slotA");
    const std::string A = Dir / "slotA";
    const std::string MissingHint =
        Missing + ": hint: " + Missing + " does not exist (No such file or directory)";
    const std::string PresenceHint =
        A + ": hint: the presence line cannot be read on this port: Unable to read DSR of ";
    bool Sent = false;
    TRunOptions Options;
    Options.Timeout = std::chrono::milliseconds(30000);
    Options.OnError = [&](const std::string& Err, int Pid) {
        if (Sent || CountLines(Err, MissingHint) == 0 || CountStarts(Err, PresenceHint) == 0)
            return;
        // Long enough for many more tries (the fast program's ones come every 60 ms).
        Sent = true;
        ::usleep(1500 * 1000);
        ::kill(Pid, SIGINT);
    };
    const TRunResult Run = RunCliFast({"station", "--port", Missing, "--port", A, "--present-line",
                                       "dsr", Example("program.hex"), Example("english.hex")},
                                      Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_TRUE(Sent) << Run.Err;
    EXPECT_EQ(Run.ExitCode, 3) << Run.Err;
    EXPECT_EQ(CountLines(Run.Out, Missing + ": ADAPTER LOST"), 1u) << Run.Out;
    EXPECT_EQ(CountLines(Run.Err, MissingHint), 1u) << Run.Err;
    EXPECT_EQ(CountLines(Run.Out, A + ": ADAPTER LOST"), 1u) << Run.Out;
    EXPECT_EQ(CountStarts(Run.Err, PresenceHint), 1u) << Run.Err;
}

// A panel that refuses the image's IDs: the failure, then the IDs tried and why. No panel has
// passed: the pace is nought, whatever the time.
TEST(StationReasons, RefusedIDIsExplainedAndAFailureIsNoPace) {
    TTempDir Dir;
    auto Panel = LinkedPanel(Dir, "slotA", "01-23-45-67-89-AB-CD");
    const std::string A = Dir / "slotA";
    const TRunResult Run = RunCliFast({"station", "--port", A, "--max-units", "1",
                                       Example("program.hex"), Example("english.hex")});
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Run.ExitCode, 1) << Run.Err;
    const std::vector<std::string> IDs =
        FindSoftwareIDs(ImageID(*BuildImage(Example("program.hex")))).IDs;
    std::string Tried;
    for (const std::string& ID : IDs)
        Tried += (Tried.empty() ? "" : ", ") + ID;
    const std::string Hints[] = {
        A + ": Software ID not matched",
        A +
            (IDs.size() == 1 ? ": hint: the software ID tried: "
                             : ": hint: the software IDs tried: ") +
            Tried,
        A + ": hint: the panel's program has an ID that this image's table does not hold"};
    for (const std::string& Line : Hints)
        EXPECT_EQ(CountLines(Run.Err, Line), 1u) << Line << "\n" << Run.Err;
    EXPECT_EQ(CountLines(Run.Err, A + "  passed 0  failed 1"), 1u) << Run.Err;
    EXPECT_EQ(CountLines(Run.Err, "Total  passed 0  failed 1  panels per hour: 0.0 (last hour), "
                                  "0.0 (since start)"),
              1u)
        << Run.Err;
}

// A second stop aborts the running download: counted as aborted, not failed, and no pace.
TEST(StationReasons, AnAbortedDownloadIsCountedApart) {
    TTempDir Dir;
    auto Panel = LinkedPanel(Dir, "slotA");
    const std::string A = Dir / "slotA";
    int Sent = 0;
    TRunOptions Options;
    Options.Timeout = std::chrono::milliseconds(60000);
    Options.OnOutput = [&](const std::string& Out, int Pid) {
        if (Sent == 0 &&
            CountLines(Out, A + ": Erasing flash program area...Erase complete") == 1) {
            Sent = 1;
            ::kill(Pid, SIGINT);
        }
    };
    Options.OnError = [&](const std::string& Err, int Pid) {
        if (Sent == 1 && Err.find("Stopping:") != std::string::npos) {
            Sent = 2;
            ::kill(Pid, SIGINT);
        }
    };
    const TRunResult Run = RunCliFast(
        {"station", "--port", A, Example("program.hex"), Example("english.hex")}, Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Sent, 2);
    EXPECT_EQ(Run.ExitCode, 130) << Run.Err;
    EXPECT_EQ(CountLines(Run.Err, A + "  passed 0  failed 0  aborted 1"), 1u) << Run.Err;
    EXPECT_EQ(CountLines(Run.Err, "Total  passed 0  failed 0  aborted 1  panels per hour: 0.0 "
                                  "(last hour), 0.0 (since start)"),
              1u)
        << Run.Err;
}
