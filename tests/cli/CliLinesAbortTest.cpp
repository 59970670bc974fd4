// A stop does not wait on a fixture's line sequence: Ctrl-C during a pause of a minute, before or
// after the session, ends the run long before the pause would, with the lines set as the whole
// sequence leaves them. Pseudo-terminals have no modem lines: the interposer stands in for them.

#include "tests/cli/CliLineTap.h"
#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace clitest;

namespace {

// The line changes the interposer logged, in their order ("rts=1").
std::vector<std::string> LineChanges(const std::string& FileName) {
    std::vector<std::string> Changes;
    for (const std::string& Line : Lines(ReadFile(FileName)))
        Changes.push_back(Line.substr(0, Line.find(' ')));
    return Changes;
}

} // namespace

// The sequences hold a pause of a minute after rts=1; SIGINT comes once rts=1 is set. Before the
// session: no byte is sent, exit 130. After it: the session that had completed keeps its result.
// Either way the steps after the pause still set their lines, and the run ends well within the
// minute.
TEST(CliLinesAbort, AStopCutsTheLongPauseOfASequenceShortAndTheLinesEndAsItLeavesThem) {
    const std::string Sequence = "rts=1,wait=60000,dtr=1,wait=60000,rts=0";
    const struct {
        const char* Option;
        int ExitCode;
        bool BytesSent;
    } Cases[] = {
        {"--before-lines", 130, false},
        {"--after-lines", 0, true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Option);
        TTempDir Dir;
        const std::string Log = Dir / "lines.log";
        auto Panel = StartPanel();
        TLineTap Tap(Panel->SlavePath(), Log);
        std::atomic<bool> Ended{false};
        std::thread Stopper;
        TRunOptions Options;
        // A minute's pause each, twice: a run that waits them through is cut off here.
        Options.Timeout = std::chrono::seconds(50);
        Options.OnStart = [&](int Pid) {
            Stopper = std::thread([&Ended, &Log, Pid] {
                while (!Ended) {
                    const std::vector<std::string> Changes = LineChanges(Log);
                    if (!Changes.empty() && Changes.back() == "rts=1") {
                        ::kill(Pid, SIGINT);
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        };
        const TRunResult Run =
            RunCliFast({"flash", "--port", Panel->SlavePath(), "--range", "0xFA000-0xFBFFF", "--id",
                        ExampleID, Case.Option, Sequence, BlockFile(Dir)},
                       Options);
        Ended = true;
        if (Stopper.joinable())
            Stopper.join();
        EXPECT_FALSE(Run.TimedOut) << "the pause was waited through";
        EXPECT_EQ(Run.ExitCode, Case.ExitCode) << Run.Err;
        const std::vector<std::string> Changes = LineChanges(Log);
        ASSERT_GE(Changes.size(), 3u);
        const std::vector<std::string> Tail(Changes.end() - 3, Changes.end());
        EXPECT_EQ(Tail, (std::vector<std::string>{"rts=1", "dtr=1", "rts=0"}));
        EXPECT_EQ(Panel->Counters().BytesReceived > 0, Case.BytesSent);
    }
}
