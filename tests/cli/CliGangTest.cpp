// px80flash-cli with several --port: the same image into several simulated panels at once, each
// on a pseudo-terminal of its own.
#include "cli/system/OutputFile.h"

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace clitest;

namespace {

std::vector<std::string> ExampleFiles() {
    return {Example("program.hex"), Example("english.hex"), Example("german.hex")};
}

// Panels 1..Count (index 0..Count-1), the one at Faulty (if any) with Fault.
std::vector<std::unique_ptr<TSimulatedPanel>> StartPanels(int Count, int Faulty = -1,
                                                          TDeviceOptions Fault = {}) {
    std::vector<std::unique_ptr<TSimulatedPanel>> Panels;
    for (int i = 0; i < Count; ++i)
        Panels.push_back(StartPanel(i == Faulty ? Fault : TDeviceOptions{}));
    return Panels;
}

// The lines of Text that carry Port's prefix, without it.
std::vector<std::string> PanelLines(const std::string& Text, const std::string& Port) {
    std::vector<std::string> Result;
    const std::string Prefix = Port + ": ";
    for (const std::string& Line : Lines(Text))
        if (Line.rfind(Prefix, 0) == 0)
            Result.push_back(Line.substr(Prefix.size()));
    return Result;
}

// "12:34" and longer minutes: the elapsed time at the end of a row.
bool IsElapsedTime(const std::string& Text) {
    const std::size_t Colon = Text.find(':');
    if (Colon == std::string::npos || Colon < 2 || Text.size() != Colon + 3)
        return false;
    for (std::size_t i = 0; i < Text.size(); ++i)
        if (i != Colon && !std::isdigit(static_cast<unsigned char>(Text[i])))
            return false;
    return true;
}

// The summary's row of Port on standard error: port, result, time. Empty when there is none.
std::string SummaryResult(const std::string& Err, const std::string& Port) {
    std::string Result;
    for (std::string Line : Lines(Err)) {
        // A terminal ends its lines with a carriage return too.
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        const std::size_t TimeStart = Line.rfind(' ');
        if (Line.rfind(Port + " ", 0) != 0 || TimeStart == std::string::npos ||
            !IsElapsedTime(Line.substr(TimeStart + 1)))
            continue;
        const std::string Middle = Line.substr(Port.size(), TimeStart - Port.size());
        const std::size_t First = Middle.find_first_not_of(' ');
        if (First != std::string::npos)
            Result = Middle.substr(First, Middle.find_last_not_of(' ') + 1 - First);
    }
    return Result;
}

// Whether Text holds a row of the live table for Port at Stage: port, a bar of 20 marks,
// percent, elapsed time, stage.
bool HasTableRow(const std::string& Text, const std::string& Port, const std::string& Stage) {
    for (std::size_t At = Text.find(Port + " "); At != std::string::npos;
         At = Text.find(Port + " ", At + 1)) {
        std::size_t i = Text.find_first_not_of(' ', At + Port.size());
        if (i == std::string::npos || Text.compare(i, 1, "[") != 0 || i + 22 > Text.size() ||
            Text[i + 21] != ']' ||
            Text.substr(i + 1, 20).find_first_not_of("#-") != std::string::npos)
            continue;
        i = Text.find_first_not_of(' ', i + 22);
        const std::size_t Percent = Text.find("%  ", i);
        if (i == std::string::npos || Percent == std::string::npos || Percent == i ||
            Text.substr(i, Percent - i).find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::size_t Time = Percent + 3;
        const std::size_t TimeEnd = Text.find("  ", Time);
        if (TimeEnd == std::string::npos || !IsElapsedTime(Text.substr(Time, TimeEnd - Time)))
            continue;
        if (Text.compare(TimeEnd + 2, Stage.size(), Stage) == 0)
            return true;
    }
    return false;
}

bool HoldsBlock(const TSimulatedPanel& Panel) {
    const std::vector<std::uint8_t> Flash = Panel.Flash();
    for (std::uint32_t a = 0xFA000; a < 0xFC000; ++a)
        if (Flash[a - 0xA0000] != BlockByte(a))
            return false;
    return true;
}

TEST(CliGang, FourPanelsFlashedAtOnceEachEndWithTheImage) {
    auto Panels = StartPanels(4);
    const TRunResult R = RunCliFast(Join(Join({"flash"}, PortOptions(Panels)), ExampleFiles()));
    EXPECT_EQ(R.ExitCode, 0) << R.Err;

    // The image is built once: its lines come once, before any panel's.
    const std::vector<std::string> Out = Lines(R.Out);
    ASSERT_GE(Out.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(Out.begin(), Out.begin() + 3),
              (std::vector<std::string>{"Reading program.hex", "Reading english.hex",
                                        "Reading german.hex"}));
    EXPECT_EQ(Out.size(), 3u + 4 * DefaultSessionLines().size()) << R.Out;

    const auto Image =
        BuildImage(Example("program.hex"), {Example("english.hex"), Example("german.hex")});
    for (const auto& Panel : Panels) {
        SCOPED_TRACE(Panel->SlavePath());
        EXPECT_EQ(PanelLines(R.Out, Panel->SlavePath()), DefaultSessionLines());
        EXPECT_EQ(SummaryResult(R.Err, Panel->SlavePath()), "OK") << R.Err;
        const std::vector<std::uint8_t> Flash = Panel->Flash();
        for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a)
            ASSERT_EQ(Flash[a - 0xA0000], Image->ByteAt(a)) << std::hex << a;
    }
    // Nothing but the summary on standard error.
    EXPECT_EQ(Lines(R.Err).size(), 4u) << R.Err;
}

struct TTroubleCase {
    const char* Name;
    TDeviceOptions Fault;
    std::string Error; // shown for the troubled panel; empty: any failure
};

void PrintTo(const TTroubleCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

TDeviceOptions Faulty(void (*Set)(TDeviceOptions&)) {
    TDeviceOptions Device;
    Set(Device);
    return Device;
}

class CliGangTrouble : public testing::TestWithParam<TTroubleCase> {};

// The third of four panels fails; the other three finish as if it were not there.
TEST_P(CliGangTrouble, StaysWithItsPanel) {
    const TTroubleCase& Case = GetParam();
    TTempDir Dir;
    auto Panels = StartPanels(4, 2, Case.Fault);
    const TRunResult R = RunCliFast(
        Join(Join({"flash", "--range", "0xFA000-0xFBFFF", "--id", ExampleID}, PortOptions(Panels)),
             {BlockFile(Dir)}));
    EXPECT_EQ(R.ExitCode, 1) << R.Err;
    for (int i = 0; i < 4; ++i) {
        const std::string& Port = Panels[i]->SlavePath();
        SCOPED_TRACE(Port);
        if (i == 2) {
            EXPECT_FALSE(HoldsBlock(*Panels[i]));
            const std::string Result = SummaryResult(R.Err, Port);
            EXPECT_NE(Result, "");
            EXPECT_NE(Result, "OK");
            if (!Case.Error.empty()) {
                EXPECT_EQ(Result, Case.Error);
                EXPECT_NE(R.Err.find(Port + ": " + Case.Error + "\n"), std::string::npos) << R.Err;
            }
            continue;
        }
        EXPECT_EQ(PanelLines(R.Out, Port), DefaultSessionLines());
        EXPECT_EQ(SummaryResult(R.Err, Port), "OK") << R.Err;
        EXPECT_TRUE(HoldsBlock(*Panels[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CliGangTrouble,
    testing::Values(
        TTroubleCase{"EraseError", Faulty([](TDeviceOptions& D) { D.EraseError = true; }),
                     "Erase Failed"},
        TTroubleCase{"Silent", Faulty([](TDeviceOptions& D) { D.SilentFromStart = true; }),
                     "Failed to synchronise comms - Restart CPU"},
        // The adapter is pulled half way through programming the block.
        TTroubleCase{"HungUp", Faulty([](TDeviceOptions& D) { D.HangUpAfterBytes = 6000; }), ""}),
    [](const testing::TestParamInfo<TTroubleCase>& Info) { return Info.param.Name; });

TEST(CliGang, PortThatCannotBeOpenedMakesTheExitCode3) {
    TTempDir Dir;
    auto Panels = StartPanels(2, 1, Faulty([](TDeviceOptions& D) { D.EraseError = true; }));
    const std::string Missing = Dir / "ttyNone";
    const TRunResult R = RunCliFast(
        Join(Join({"flash", "--range", "0xFA000-0xFBFFF", "--id", ExampleID, "--port", Missing},
                  PortOptions(Panels)),
             {BlockFile(Dir)}));
    EXPECT_EQ(R.ExitCode, 3) << R.Err;
    EXPECT_EQ(SummaryResult(R.Err, Missing), "Failed to open communications port");
    EXPECT_NE(R.Err.find(Missing + ": hint: " + Missing + " does not exist"), std::string::npos)
        << R.Err;
    EXPECT_EQ(SummaryResult(R.Err, Panels[0]->SlavePath()), "OK");
    EXPECT_EQ(SummaryResult(R.Err, Panels[1]->SlavePath()), "Erase Failed");
}

TEST(CliGang, CtrlCStopsEveryPanelAndReleasesEveryPort) {
    auto Panels = StartPanels(4);
    TRunOptions Options;
    bool Sent = false;
    Options.OnOutput = [&](const std::string& Out, int Pid) {
        // Once every panel is programming.
        if (!Sent && PanelLines(Out, Panels[0]->SlavePath()).size() >= 4 &&
            PanelLines(Out, Panels[1]->SlavePath()).size() >= 4 &&
            PanelLines(Out, Panels[2]->SlavePath()).size() >= 4 &&
            PanelLines(Out, Panels[3]->SlavePath()).size() >= 4) {
            Sent = true;
            ::kill(Pid, SIGINT);
        }
    };
    Options.Timeout = std::chrono::milliseconds(30000);
    TTempDir Dir;
    const TRunResult R =
        RunCli(Join(Join({"flash", "--record", Dir / "records.jsonl"}, PortOptions(Panels)),
                    ExampleFiles()),
               Options);
    ASSERT_TRUE(Sent) << R.Out;
    EXPECT_EQ(R.Signal, 0);
    EXPECT_EQ(R.ExitCode, 130) << R.Err;
    for (const auto& Panel : Panels) {
        SCOPED_TRACE(Panel->SlavePath());
        EXPECT_EQ(PanelLines(R.Out, Panel->SlavePath()).back(), "Programming Flash Device...");
        EXPECT_EQ(SummaryResult(R.Err, Panel->SlavePath()), "aborted") << R.Err;
        EXPECT_LT(Panel->Counters().PagePrograms.size(), 200u);
    }
    // One record per panel, each of a stopped download.
    const std::vector<std::string> Records = Lines(ReadFile(Dir / "records.jsonl"));
    ASSERT_EQ(Records.size(), Panels.size());
    for (const auto& Panel : Panels) {
        const auto Count = std::count_if(Records.begin(), Records.end(), [&](const std::string& L) {
            return L.find("\"port\":\"" + Panel->SlavePath() + "\"") != std::string::npos &&
                   L.find("\"result\":\"aborted\"") != std::string::npos;
        });
        EXPECT_EQ(Count, 1) << Panel->SlavePath();
    }
    // Every session had ended when the program did: nothing more reaches any panel.
    std::vector<std::uint64_t> Received;
    for (const auto& Panel : Panels)
        Received.push_back(Panel->Counters().BytesReceived);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (std::size_t i = 0; i < Panels.size(); ++i)
        EXPECT_EQ(Panels[i]->Counters().BytesReceived, Received[i]);
    // And every port is free again: a second programmer gets through to each panel.
    for (std::size_t i = 0; i < Panels.size(); ++i) {
        Panels[i]->Reset();
        const TRunResult Again =
            RunCliFast({"read", "--port", Panels[i]->SlavePath(), "--id", ExampleID, "--start",
                        "0xFFF00", "-o", Dir / ("top" + std::to_string(i) + ".hex")});
        EXPECT_EQ(Again.ExitCode, 0) << Again.Err;
    }
}

TEST(CliGang, VerifyNamesThePanelThatDiffers) {
    TTempDir Dir;
    auto Panels = StartPanels(2);
    TBinaryImage Window(0xFFE00, 0x200);
    const std::vector<std::uint8_t> Flash = Panels[0]->Flash();
    for (std::uint32_t a = 0xFFE00; a <= 0xFFFFF; ++a)
        Window.Cell(a) = Flash[a - 0xA0000];
    WriteIntelHexFile(Window, Dir / "window.hex");
    Panels[1]->WriteFlash(0xFFE10, {static_cast<std::uint8_t>(Flash[0xFFE10 - 0xA0000] ^ 0xFF)});

    const TRunResult R = RunCliFast(
        Join({"verify", "--range", "0xFFE00-0xFFFFF", "--id", ExampleID, Dir / "window.hex"},
             PortOptions(Panels)));
    EXPECT_EQ(R.ExitCode, 1) << R.Err;
    const std::string& Good = Panels[0]->SlavePath();
    const std::string& Bad = Panels[1]->SlavePath();
    EXPECT_EQ(PanelLines(R.Out, Good).back(), "Verifying Flash Device...OK");
    EXPECT_EQ(SummaryResult(R.Err, Good), "OK");
    char Difference[64];
    std::snprintf(Difference, sizeof Difference, "0xFFE10: panel %02X, file %02X",
                  static_cast<unsigned>(Flash[0xFFE10 - 0xA0000] ^ 0xFF),
                  static_cast<unsigned>(Flash[0xFFE10 - 0xA0000]));
    const std::vector<std::string> BadLines = PanelLines(R.Out, Bad);
    ASSERT_GE(BadLines.size(), 2u);
    EXPECT_EQ(BadLines[BadLines.size() - 2], "Verifying Flash Device...");
    EXPECT_EQ(BadLines.back(), Difference);
    EXPECT_NE(R.Err.find(Bad + ": Verify Failed\n"), std::string::npos) << R.Err;
    EXPECT_EQ(SummaryResult(R.Err, Bad), "Verify Failed");
}

TEST(CliGang, OnATerminalATableOfEveryPanel) {
    TTempDir Dir;
    auto Panels = StartPanels(2);
    TRunOptions Terminal;
    Terminal.ErrTerminal = true;
    const TRunResult R = RunCliFast(
        Join(Join({"flash", "--range", "0xFA000-0xFBFFF", "--id", ExampleID}, PortOptions(Panels)),
             {BlockFile(Dir)}),
        Terminal);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    for (const auto& Panel : Panels) {
        SCOPED_TRACE(Panel->SlavePath());
        // A row: port, bar, percent, elapsed time, stage.
        EXPECT_TRUE(HasTableRow(R.Err, Panel->SlavePath(), "Programming Flash Device...")) << R.Err;
        // The port column is as wide as the longest name (/dev/pts/9 beside /dev/pts/10).
        bool Full = false;
        const std::string& Port = Panel->SlavePath();
        for (std::size_t At = R.Err.find(Port + " "); At != std::string::npos;
             At = R.Err.find(Port + " ", At + 1)) {
            const std::size_t i = R.Err.find_first_not_of(' ', At + Port.size());
            Full = Full || (i != std::string::npos &&
                            R.Err.compare(i, 27, "[####################] 100%") == 0);
        }
        EXPECT_TRUE(Full) << R.Err;
        // The log lines stay on standard output, each with its port.
        EXPECT_EQ(PanelLines(R.Out, Panel->SlavePath()), DefaultSessionLines());
        EXPECT_TRUE(HoldsBlock(*Panel));
    }
    // The table is taken away before the summary, which ends the output.
    const std::string Tail = R.Err.substr(R.Err.rfind("\033[J") + 3);
    EXPECT_EQ(SummaryResult(Tail, Panels[0]->SlavePath()), "OK") << Tail;
    EXPECT_EQ(SummaryResult(Tail, Panels[1]->SlavePath()), "OK") << Tail;
}

struct TSameDeviceCase {
    const char* Name;
    // The two --port values, from the panel's path and a folder with a link to it.
    std::vector<std::string> (*Ports)(const std::string& Device, const TTempDir& Dir);
};

void PrintTo(const TSameDeviceCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class CliGangSameDevice : public testing::TestWithParam<TSameDeviceCase> {};

TEST_P(CliGangSameDevice, IsABadArgumentBeforeAnythingStarts) {
    TTempDir Dir;
    auto Panel = StartPanel();
    std::filesystem::create_symlink(Panel->SlavePath(), Dir / "link");
    std::filesystem::copy_file(CliPath(), Dir / "px80flash-cli");
    WriteFile(Dir / "px80flash.ini", "[Ports]\nCOM3=" + Dir / "link" + "\n");
    std::vector<std::string> Arguments{Dir / "px80flash-cli", "flash"};
    for (const std::string& Port : GetParam().Ports(Panel->SlavePath(), Dir)) {
        Arguments.push_back("--port");
        Arguments.push_back(Port);
    }
    const TRunResult R = RunProgram(Join(Arguments, ExampleFiles()));
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_EQ(R.Out, "");
    ASSERT_FALSE(Lines(R.Err).empty());
    EXPECT_NE(Lines(R.Err).front().find("the same device"), std::string::npos) << R.Err;
    EXPECT_EQ(Panel->Counters().BytesReceived, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CliGangSameDevice,
    testing::Values(TSameDeviceCase{"SamePathTwice",
                                    [](const std::string& Device, const TTempDir&) {
                                        return std::vector<std::string>{Device, Device};
                                    }},
                    TSameDeviceCase{"LinkAndDevice",
                                    [](const std::string& Device, const TTempDir& Dir) {
                                        return std::vector<std::string>{Device, Dir / "link"};
                                    }},
                    TSameDeviceCase{"MappedComAndDevice",
                                    [](const std::string& Device, const TTempDir&) {
                                        return std::vector<std::string>{"COM3", Device};
                                    }},
                    TSameDeviceCase{
                        "ComInTwoLetterCases",
                        [](const std::string&, const TTempDir& Dir) {
                            return std::vector<std::string>{Dir / "missing", "COM3", "com3"};
                        }}),
    [](const testing::TestParamInfo<TSameDeviceCase>& Info) { return Info.param.Name; });

} // namespace
