// px80flash-cli doctor --lines: a port's modem lines live. Pseudo-terminals have no modem
// lines: the modem-line interposer stands in for them, the test sets the inputs through its
// file and reads each change of the outputs from its log; a second pseudo-terminal is the
// technician's console.

#include "tests/cli/CliLineTap.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/support/Pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace clitest;

namespace {

// The lines' lines of the output, in their order (the time cut off), and their times.
struct TShown {
    std::vector<std::string> States; // "CTS=0 DSR=1 DCD=1 RI=0  DTR=0 RTS=0"
    std::vector<double> Seconds;
    std::vector<std::string> Others; // lines not of that form
};

TShown Shown(const std::string& Out) {
    static const std::regex Form(
        R"(^([0-9]+\.[0-9]{3}) s  (CTS=[01] DSR=[01] DCD=[01] RI=[01]  DTR=[01] RTS=[01])$)");
    TShown Result;
    for (const std::string& Line : Lines(Out)) {
        std::smatch Match;
        if (std::regex_match(Line, Match, Form)) {
            Result.Seconds.push_back(std::stod(Match[1]));
            Result.States.push_back(Match[2]);
        } else {
            Result.Others.push_back(Line);
        }
    }
    return Result;
}

// The last state the interposer's log gives each output line: "dtr=0 rts=1".
std::string LastOutputs(const std::string& Log) {
    std::string Dtr = "dtr=?";
    std::string Rts = "rts=?";
    for (const std::string& Line : Lines(ReadFile(Log))) {
        const std::string Change = Line.substr(0, Line.find(' '));
        (Change.rfind("dtr=", 0) == 0 ? Dtr : Rts) = Change;
    }
    return Dtr + " " + Rts;
}

std::size_t Count(const std::string& Text, const std::string& What) {
    std::size_t N = 0;
    for (std::size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At + 1))
        ++N;
    return N;
}

} // namespace

// Without a console it only watches: the state at the start at 0.000 s, then each change of an
// input with its time since the start; a stop ends it with exit 0 and nothing more is set.
TEST(CliDoctorLines, ShowsTheLinesAtTheStartAndEachChangeWithItsTime) {
    TTempDir Dir;
    TPty Port;
    const std::string Log = Dir / "lines.log";
    WriteFile(Log + ".input", "dsr=1 dcd=1\n");
    TLineTap Tap(Port.SlavePath(), Log);
    constexpr auto Pause = std::chrono::milliseconds(300);
    TRunOptions Options;
    Options.Timeout = std::chrono::seconds(20);
    Options.OnOutput = [&](const std::string& Out, int Pid) {
        const TShown Now = Shown(Out);
        if (Now.States.size() == 1 && Count(ReadFile(Log + ".input"), "cts=1") == 0) {
            std::this_thread::sleep_for(Pause);
            WriteFile(Log + ".input", "cts=1 dsr=0 dcd=1 ri=1\n");
        } else if (Now.States.size() == 2) {
            ::kill(Pid, SIGINT);
        }
    };
    const TRunResult Run = RunCli({"doctor", "--port", Port.SlavePath(), "--lines"}, Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    const TShown Lines = Shown(Run.Out);
    EXPECT_TRUE(Lines.Others.empty()) << Run.Out;
    ASSERT_EQ(Lines.States.size(), 2u) << Run.Out;
    EXPECT_EQ(Lines.States[0], "CTS=0 DSR=1 DCD=1 RI=0  DTR=0 RTS=0");
    EXPECT_EQ(Lines.Seconds[0], 0.0);
    EXPECT_EQ(Lines.States[1], "CTS=1 DSR=0 DCD=1 RI=1  DTR=0 RTS=0");
    EXPECT_GE(Lines.Seconds[1], std::chrono::duration<double>(Pause).count()) << Run.Out;
    // Without a console no key is offered.
    EXPECT_EQ(Run.Err.find("toggles"), std::string::npos) << Run.Err;
    EXPECT_EQ(LastOutputs(Log), "dtr=0 rts=0");
}

// On a console d and r toggle DTR and RTS, each change shown; every stop signal ends it with
// both lines back as they were at the start and the console as it was.
TEST(CliDoctorLines, KeysToggleTheOutputsAndAStopPutsThemBack) {
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(Signal);
        TTempDir Dir;
        TPty Port;
        TPty Console;
        termios Cooked = Console.SlaveTermios();
        Cooked.c_lflag |= ICANON | ECHO | ISIG;
        ASSERT_EQ(::tcsetattr(Console.SlaveFd(), TCSANOW, &Cooked), 0);
        const std::string Log = Dir / "lines.log";
        TLineTap Tap(Port.SlavePath(), Log);
        TRunOptions Options;
        Options.Timeout = std::chrono::seconds(20);
        Options.Descriptors = {{STDIN_FILENO, Console.SlaveFd()}};
        Options.OnOutput = [&](const std::string& Out, int Pid) {
            const TShown Now = Shown(Out);
            if (Now.States.size() == 1)
                Console.Write("d");
            else if (Now.States.size() == 2)
                Console.Write("r");
            else if (Now.States.size() == 3)
                ::kill(Pid, Signal);
        };
        const TRunResult Run = RunCli({"doctor", "--port", Port.SlavePath(), "--lines"}, Options);
        ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
        EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
        const TShown Lines = Shown(Run.Out);
        const std::vector<std::string> Expected = {"CTS=0 DSR=0 DCD=0 RI=0  DTR=0 RTS=0",
                                                   "CTS=0 DSR=0 DCD=0 RI=0  DTR=1 RTS=0",
                                                   "CTS=0 DSR=0 DCD=0 RI=0  DTR=1 RTS=1"};
        EXPECT_EQ(Lines.States, Expected) << Run.Out;
        EXPECT_NE(Run.Err.find("d toggles DTR, r RTS"), std::string::npos) << Run.Err;
        EXPECT_EQ(LastOutputs(Log), "dtr=0 rts=0");
        // The keys were not echoed, and the console is cooked again.
        EXPECT_EQ(Console.ReadAvailable(std::chrono::milliseconds(50)), "");
        const termios After = Console.SlaveTermios();
        EXPECT_EQ(After.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG));
    }
}

// A port that cannot be opened: exit 3 with the text flash gives; one whose driver cannot
// report the lines (a pseudo-terminal without the interposer): exit 1, saying so. Bad
// combinations: exit 2.
TEST(CliDoctorLines, APortWithoutLinesOrThatCannotBeOpenedEndsWithItsCode) {
    TTempDir Dir;
    TPty Port;
    TPty Held;
    ASSERT_EQ(::flock(Held.SlaveFd(), LOCK_EX | LOCK_NB), 0);
    const std::string Missing = Dir / "ttyUSB9";
    const struct {
        std::vector<std::string> Arguments;
        int ExitCode;
        std::string Err;
    } Cases[] = {
        {{"--port", Missing, "--lines"},
         3,
         "Failed to open communications port\nhint: " + Missing + " does not exist"},
        {{"--port", Held.SlavePath(), "--lines"},
         3,
         "Failed to open communications port\nhint: " + Held.SlavePath() +
             " is in use by process " + std::to_string(::getpid())},
        {{"--port", Port.SlavePath(), "--lines"}, 1, "cannot report its modem lines"},
        {{"--lines"}, 2, "--lines watches one port"},
        {{"--port", Missing, "--port", Port.SlavePath(), "--lines"}, 2, "--lines watches one port"},
        {{"--port", Port.SlavePath(), "--lines", "--probe"}, 2, "--lines goes with --port alone"},
    };
    for (const auto& Case : Cases) {
        std::vector<std::string> Arguments = {"doctor"};
        Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
        TRunOptions Options;
        Options.Timeout = std::chrono::seconds(20);
        const TRunResult Run = RunCli(Arguments, Options);
        SCOPED_TRACE(Case.Arguments.back() + " " + std::to_string(Case.ExitCode));
        EXPECT_EQ(Run.ExitCode, Case.ExitCode) << Run.Err;
        EXPECT_NE(Run.Err.find(Case.Err), std::string::npos) << Run.Err;
        EXPECT_EQ(Run.Out, "");
    }
}
