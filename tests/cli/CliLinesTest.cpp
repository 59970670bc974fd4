// --before-lines and --after-lines: malformed sequences, and a port that cannot set its lines.

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

using namespace clitest;

namespace {

bool Contains(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

} // namespace

TEST(CliLines, AMalformedSequenceIsAUsageErrorOfEveryCommandThatTakesIt) {
    TTempDir Dir;
    const std::string Program = Example("program.hex");
    const std::vector<std::vector<std::string>> Commands = {
        {"flash", "--port", "/dev/null", Program},
        {"flash", "--port", Dir / "a", "--port", Dir / "b", Program},
        {"verify", "--port", "/dev/null", Program},
        {"verify", "--port", Dir / "a", "--port", Dir / "b", Program},
        {"read", "--port", "/dev/null", "-o", Dir / "out.hex"},
    };
    for (const auto& Command : Commands) {
        for (const char* Option : {"--before-lines", "--after-lines"}) {
            const TRunResult Run = RunCli(Join(Command, {Option, "dtr=1,wait=x"}));
            EXPECT_EQ(Run.ExitCode, 2) << Command.front() << " " << Option;
            EXPECT_TRUE(Contains(Run.Err, "invalid " + std::string(Option) +
                                              " 'dtr=1,wait=x': step 'wait=x': a pause is "
                                              "0..60000 milliseconds"))
                << Run.Err;
            EXPECT_TRUE(Run.Out.empty()) << Run.Out;
        }
    }
    const TRunResult Help = RunCli({"flash", "--help"});
    EXPECT_TRUE(Contains(Help.Out, "--before-lines SEQ")) << Help.Out;
    EXPECT_TRUE(Contains(Help.Out, "--after-lines SEQ")) << Help.Out;
}

// A pseudo-terminal has no modem lines: the session fails as for a port that cannot be opened
// (exit 3), before a single byte reaches the panel, with a text that says why; the record
// carries fePortOpen's code with that text.
TEST(CliLines, APortThatCannotSetItsLinesFailsBeforeAnyByteIsSent) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const std::string Record = Dir / "records.jsonl";
    const TRunResult Run =
        RunCli({"flash", "--port", Panel->SlavePath(), "--before-lines", "rts=1,dtr=1,wait=5",
                "--record", Record, Example("program.hex")});
    EXPECT_EQ(Run.ExitCode, 3) << Run.Err;
    const std::string Text =
        "Failed to open communications port: Unable to set RTS of " + Panel->SlavePath() + " (";
    EXPECT_EQ(Run.Err.rfind(Text, 0), 0u) << Run.Err;
    EXPECT_TRUE(Contains(Run.Err, "hint: this port cannot drive DTR and RTS")) << Run.Err;
    EXPECT_EQ(Panel->Counters().BytesReceived, 0u);

    const std::vector<std::string> Records = Lines(ReadFile(Record));
    ASSERT_EQ(Records.size(), 1u);
    const nlohmann::json Line = nlohmann::json::parse(Records.front(), nullptr, false);
    ASSERT_TRUE(Line.is_object()) << Records.front();
    EXPECT_EQ(Line.value("result", std::string()), "failed");
    EXPECT_EQ(Line.value("error_code", -1), 1);
    EXPECT_EQ(Line.value("error_text", std::string()).rfind(Text, 0), 0u) << Records.front();

    // Each panel of a gang runs the sequence on its own port.
    std::vector<std::unique_ptr<TSimulatedPanel>> Gang;
    Gang.push_back(StartPanel());
    Gang.push_back(StartPanel());
    const TRunResult GangRun = RunCli(Join(Join({"verify"}, PortOptions(Gang)),
                                           {"--before-lines", "dtr=0", Example("program.hex")}));
    EXPECT_EQ(GangRun.ExitCode, 3) << GangRun.Err;
    for (const auto& Each : Gang) {
        EXPECT_TRUE(Contains(GangRun.Err, "Unable to set DTR of " + Each->SlavePath()))
            << GangRun.Err;
        EXPECT_EQ(Each->Counters().BytesReceived, 0u);
    }
}

// The sequence after the session cannot undo a programmed panel: a port that cannot set its
// lines then leaves the result as it was and says so.
TEST(CliLines, AfterLinesThatCannotBeSetLeaveASuccessAndWarn) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const TRunResult Run = RunCli({"read", "--port", Panel->SlavePath(), "--after-lines", "dtr=1",
                                   "--id", ExampleID, "--end", "0xA00FF", "-o", Dir / "out.hex"});
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_TRUE(Contains(Run.Err, "warning: the lines after the session: Unable to set DTR of " +
                                      Panel->SlavePath()))
        << Run.Err;
}
