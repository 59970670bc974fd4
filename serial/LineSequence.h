#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TSerialComms;

// The modem lines a fixture wires to a panel: two outputs (reset and boot-mode pins) and three
// inputs (a presence switch).
enum class TOutputLine { Dtr, Rts };
enum class TInputLine { Cts, Dsr, Dcd };

// One step of a sequence: assert or deassert an output line, or pause.
struct TLineStep {
    enum TKind { SetLine, Wait } Kind = Wait;
    TOutputLine Line = TOutputLine::Dtr;
    bool Asserted = false;
    unsigned WaitMs = 0;

    bool operator==(const TLineStep&) const = default;
};

// What a fixture does with the adapter's lines before or after a session, written as
// "rts=1,dtr=1,wait=50,dtr=0,wait=200": dtr=0/1 and rts=0/1 deassert/assert a line, wait=MS
// pauses. Kept as data so that a fixture's sequence can come from anywhere that holds text.
class TLineSequence {
public:
    // The longest pause of one step: a longer one is a typing mistake, not a fixture.
    static constexpr unsigned MaxWaitMs = 60000;

    TLineSequence() = default;
    // Raises std::invalid_argument with a message naming the faulty step.
    static TLineSequence Parse(const std::string& Text);

    bool Empty() const { return FSteps.empty(); }
    const std::vector<TLineStep>& Steps() const { return FSteps; }
    // The text Parse reads back into the same steps.
    std::string Text() const;

    // Carries the steps out on an open port in their order. A line that cannot be set raises
    // what the port raises, before any later step. Abort, when given, is asked between slices
    // of a pause: once it says so, that pause and every later one end at once, while the lines
    // are still set as the steps say, so that they end as the whole sequence leaves them.
    void Run(TSerialComms& Port, const std::function<bool()>& Abort = {}) const;
    // The same, each line set through SetLine.
    void Run(const std::function<void(TOutputLine, bool)>& SetLine,
             const std::function<bool()>& Abort = {}) const;

private:
    std::vector<TLineStep> FSteps;
};

// "dtr"/"rts" and "cts"/"dsr"/"dcd" (lower case) -> the line; nullopt for anything else.
std::optional<TOutputLine> ParseOutputLine(const std::string& Name);
std::optional<TInputLine> ParseInputLine(const std::string& Name);
const char* OutputLineName(TOutputLine Line);
const char* InputLineName(TInputLine Line);
