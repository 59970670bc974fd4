/*
 * Checks TLineSequence: parsing a comma-separated text of dtr=, rts= and wait= steps into
 * TLineStep values and back to text, the message raised for each malformed form, the names of
 * input and output lines, and running a sequence against a pseudo-terminal port and against plain
 * callbacks. Set and Wait build the steps the parser should give, and ParseError turns a refusal
 * into its message so cases compare texts. The abort test runs each sequence on another thread
 * with a 30 second limit, so a pause that is not cut short fails the test instead of hanging it.
 */
#include "serial/LineSequence.h"

#include "core/Exception.h"
#include "serial/EventLoopMessageClient.h"
#include "serial/SerialComms.h"
#include "tests/support/Pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The step expected for a dtr= or rts= item, e.g. Set(TOutputLine::Dtr, false) for "dtr=0".
TLineStep Set(TOutputLine Line, bool Asserted) {
    TLineStep Step;
    Step.Kind = TLineStep::SetLine;
    Step.Line = Line;
    Step.Asserted = Asserted;
    return Step;
}

TLineStep Wait(unsigned Ms) {
    TLineStep Step;
    Step.Kind = TLineStep::Wait;
    Step.WaitMs = Ms;
    return Step;
}

// Gives the message of the invalid_argument that Parse throws, or "(accepted)" when it throws
// nothing; any other exception type passes through and fails the test.
std::string ParseError(const std::string& Text) {
    try {
        TLineSequence::Parse(Text);
    } catch (const std::invalid_argument& E) {
        return E.what();
    }
    return "(accepted)";
}

} // namespace

TEST(LineSequence, ParsesStepsInTheirOrderAndWritesThemBack) {
    // Steps keep the text's order and Text writes them back unchanged; 0 and 60000 are the two
    // bounds a pause may take.
    const TLineSequence Sequence = TLineSequence::Parse("rts=1,dtr=1,wait=50,dtr=0,wait=200");
    const std::vector<TLineStep> Expected = {Set(TOutputLine::Rts, true),
                                             Set(TOutputLine::Dtr, true), Wait(50),
                                             Set(TOutputLine::Dtr, false), Wait(200)};
    EXPECT_EQ(Sequence.Steps(), Expected);
    EXPECT_EQ(Sequence.Text(), "rts=1,dtr=1,wait=50,dtr=0,wait=200");
    EXPECT_EQ(TLineSequence::Parse("wait=0").Steps(), std::vector<TLineStep>{Wait(0)});
    EXPECT_EQ(TLineSequence::Parse("wait=60000").Steps(), std::vector<TLineStep>{Wait(60000)});
    EXPECT_TRUE(TLineSequence().Empty());
}

// Each malformed text with the message it must raise: names are lower case only, spaces around a
// value or a step are not trimmed, and a pause that is not a whole number in 0..60000 is refused,
// even one far past 32 bits.
TEST(LineSequence, MalformedSequencesAreRefusedWithTheFaultyStep) {
    const struct {
        const char* Text;
        const char* Error;
    } Cases[] = {
        {"", "empty line sequence"},
        {"dtr=1,,wait=5", "empty step (two commas, or one at an end)"},
        {"dtr=1,", "empty step (two commas, or one at an end)"},
        {",dtr=1", "empty step (two commas, or one at an end)"},
        {"dtr", "step 'dtr': expected dtr=0|1, rts=0|1 or wait=MS"},
        {"cts=1", "step 'cts=1': expected dtr=0|1, rts=0|1 or wait=MS"},
        {"DTR=1", "step 'DTR=1': expected dtr=0|1, rts=0|1 or wait=MS"},
        {"dtr=2", "step 'dtr=2': a line is set to 0 (deasserted) or 1 (asserted)"},
        {"rts=", "step 'rts=': a line is set to 0 (deasserted) or 1 (asserted)"},
        {"dtr= 1", "step 'dtr= 1': a line is set to 0 (deasserted) or 1 (asserted)"},
        {"wait=", "step 'wait=': a pause is 0..60000 milliseconds"},
        {"wait=-5", "step 'wait=-5': a pause is 0..60000 milliseconds"},
        {"wait=1.5", "step 'wait=1.5': a pause is 0..60000 milliseconds"},
        {"wait=60001", "step 'wait=60001': a pause is 0..60000 milliseconds"},
        {"wait=99999999999999", "step 'wait=99999999999999': a pause is 0..60000 milliseconds"},
        {"dtr=1 ,wait=5", "step 'dtr=1 ': a line is set to 0 (deasserted) or 1 (asserted)"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(ParseError(Case.Text), Case.Error) << Case.Text;
}

TEST(LineSequence, InputAndOutputLineNames) {
    EXPECT_EQ(ParseOutputLine("dtr"), TOutputLine::Dtr);
    EXPECT_EQ(ParseOutputLine("rts"), TOutputLine::Rts);
    // cts is an input line, so it is no output name; CTS below fails as names match in lower case
    // only.
    EXPECT_FALSE(ParseOutputLine("cts"));
    EXPECT_EQ(ParseInputLine("cts"), TInputLine::Cts);
    EXPECT_EQ(ParseInputLine("dsr"), TInputLine::Dsr);
    EXPECT_EQ(ParseInputLine("dcd"), TInputLine::Dcd);
    EXPECT_FALSE(ParseInputLine("ri"));
    EXPECT_FALSE(ParseInputLine("CTS"));
}

// A pseudo-terminal has no modem lines: setting or reading one raises, naming the line, the
// device and the system's reason, and leaves the port open.
TEST(LineSequence, APortWithoutModemLinesRaisesAClearError) {
    // The pseudo-terminal gives a terminal device with no modem lines; Comms has Host as owner and
    // is not deleted here.
    TPty Pty;
    TMessageHost Host;
    auto* Comms = new TSerialComms(&Host);
    Comms->SetPortDevice(Pty.SlavePath());
    // Setting a line before Open raises as well.
    EXPECT_THROW(Comms->SetOutputLine(TOutputLine::Dtr, true), Exception);
    Comms->Open();
    std::string Text;
    try {
        TLineSequence::Parse("rts=1,wait=10").Run(*Comms);
    } catch (const Exception& E) {
        Text = E.what();
    }
    // rfind(..., 0) == 0 tests that the message starts with this text; the system's reason follows
    // in parentheses and varies, so only the prefix is compared.
    EXPECT_EQ(Text.rfind("Unable to set RTS of " + Pty.SlavePath() + " (", 0), 0u) << Text;
    try {
        Comms->InputLineAsserted(TInputLine::Cts);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
        EXPECT_EQ(std::string(E.what()).rfind("Unable to read CTS of " + Pty.SlavePath(), 0), 0u)
            << E.what();
    }
    // Both failures leave the port open.
    EXPECT_TRUE(Comms->IsOpen());
    Comms->Close();
}

// An abort cuts the pauses short, this one and every later one, also when it is asked once
// only; the lines are still set in their order, so that they end as the whole sequence leaves
// them. Pauses of a minute each: the run must end long before one of them would.
TEST(LineSequence, AnAbortCutsThePausesShortAndTheLinesAreStillSet) {
    const TLineSequence Sequence =
        TLineSequence::Parse("rts=1,wait=60000,dtr=1,wait=60000,rts=0,wait=60000,dtr=0");
    const std::vector<std::string> AllSet = {"rts=1", "dtr=1", "rts=0", "dtr=0"};
    const struct {
        const char* Name;
        std::function<bool(int Asked)> Abort; // asked for the Asked-th time
    } Cases[] = {
        {"aborted before the sequence", [](int) { return true; }},
        {"aborted during the first pause", [](int Asked) { return Asked >= 3; }},
        {"aborted once, and no more after", [](int Asked) { return Asked == 3; }},
    };
    // The first abort answers true at once, the second from the third ask on, the third at the
    // third ask only; each time all four lines must still be set in order and the run end long
    // before one minute-long pause.
    for (const auto& Case : Cases) {
        std::vector<std::string> Set;
        int Asked = 0;
        auto Run = std::async(std::launch::async, [&] {
            Sequence.Run(
                [&Set](TOutputLine Line, bool Asserted) {
                    Set.push_back(std::string(OutputLineName(Line)) + (Asserted ? "=1" : "=0"));
                },
                [&] { return Case.Abort(++Asked); });
        });
        // Thirty seconds is half of one pause, so a pause that was waited out leaves the future
        // not ready.
        ASSERT_EQ(Run.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << Case.Name << ": waited through a pause";
        // get rethrows anything the run raised on its thread.
        Run.get();
        EXPECT_EQ(Set, AllSet) << Case.Name;
    }

    // Without an abort the pauses are kept.
    std::vector<std::string> Set;
    const auto Start = std::chrono::steady_clock::now();
    // An abort that always answers false keeps the 30 ms pause whole, so the run lasts at least
    // that long.
    TLineSequence::Parse("dtr=1,wait=30,dtr=0")
        .Run(
            [&Set](TOutputLine Line, bool Asserted) {
                Set.push_back(OutputLineName(Line) + std::string(Asserted ? "1" : "0"));
            },
            [] { return false; });
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(30));
    EXPECT_EQ(Set, (std::vector<std::string>{"dtr1", "dtr0"}));
}
