// px80flash-cli flash and verify --fast: 115200 bit/s unless --baud says otherwise, 57600 with a
// panel that ignores the command for 115200, and the mode in the record.

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

using namespace clitest;

namespace {

const std::string FallbackLine = "115200 bit/s not supported by this panel; using 57600";

TDeviceOptions StrictPanel(bool Knows115200) {
    TDeviceOptions Options;
    Options.BusyStatus = TBusyStatus::Answer;
    Options.BusyInput = TBusyInput::Drop;
    Options.Knows115200 = Knows115200;
    return Options;
}

bool HasLine(const std::string& Out, const std::string& Line) {
    const std::vector<std::string> All = Lines(Out);
    return std::find(All.begin(), All.end(), Line) != All.end();
}

// The fall-back is told where it happened: right after the line of the synchronisation.
bool FallbackFollowsItsStage(const std::string& Out) {
    const std::vector<std::string> All = Lines(Out);
    const auto At = std::find(All.begin(), All.end(), FallbackLine);
    return At != All.begin() && At != All.end() &&
           *(At - 1) == "Initialising Communications Interface...Complete";
}

} // namespace

TEST(CliFast, FlashAndVerifyPickTheirSpeedAndRecordTheMode) {
    struct TCase {
        const char* Name;
        bool Knows115200;
        std::vector<std::string> Speed; // extra arguments
        unsigned DeviceBaud;
        bool Fallback;
    };
    const TCase Cases[] = {
        {"knows 115200", true, {}, 115200, false},
        {"ignores B4", false, {}, 57600, true},
        {"--baud given", false, {"--baud", "38400"}, 38400, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TTempDir Dir;
        const std::string Record = Dir / "records.jsonl";
        auto Panel = StartPanel(StrictPanel(Case.Knows115200));
        const TRunResult Flash =
            RunCliFast(Join({"flash", "--fast", "--range", "0xFA000-0xFBFFF", "--id", ExampleID,
                             "--record", Record, "--port", Panel->SlavePath(), BlockFile(Dir)},
                            Case.Speed));
        ASSERT_EQ(Flash.ExitCode, 0) << Flash.Err;
        EXPECT_EQ(HasLine(Flash.Out, FallbackLine), Case.Fallback) << Flash.Out;
        if (Case.Fallback) {
            EXPECT_TRUE(FallbackFollowsItsStage(Flash.Out)) << Flash.Out;
        }
        EXPECT_EQ(Panel->DeviceBaud(), Case.DeviceBaud);
        EXPECT_EQ(Panel->Counters().BytesLost, 0u);
        const std::vector<std::uint8_t> After = Panel->Flash();
        for (std::uint32_t A = 0xFA000; A < 0xFC000; ++A)
            ASSERT_EQ(After[A - TM16CDevice::FlashStart], BlockByte(A)) << std::hex << A;

        const std::vector<std::string> Records = Lines(ReadFile(Record));
        ASSERT_EQ(Records.size(), 1u);
        const nlohmann::json Line = nlohmann::json::parse(Records.front(), nullptr, false);
        ASSERT_TRUE(Line.is_object()) << Records.front();
        EXPECT_EQ(Line.value("mode", ""), "fast");
        EXPECT_EQ(Line.value("speed", 0), static_cast<int>(Case.DeviceBaud));
        EXPECT_EQ(Line.value("result", ""), "ok");

        Panel->Reset();
        const TRunResult Verify =
            RunCliFast(Join({"verify", "--fast", "--range", "0xFA000-0xFBFFF", "--id", ExampleID,
                             "--port", Panel->SlavePath(), BlockFile(Dir)},
                            Case.Speed));
        EXPECT_EQ(Verify.ExitCode, 0) << Verify.Err;
        EXPECT_EQ(HasLine(Verify.Out, FallbackLine), Case.Fallback) << Verify.Out;
        if (Case.Fallback) {
            EXPECT_TRUE(FallbackFollowsItsStage(Verify.Out)) << Verify.Out;
        }
        EXPECT_TRUE(HasLine(Verify.Out, "Verifying Flash Device...OK")) << Verify.Out;
    }
}
