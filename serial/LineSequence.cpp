/*
 * Parses, prints and runs modem-line sequences written as text. Parse splits the text on commas
 * and turns each name=value step into a TLineStep, checking pauses with Milliseconds and names
 * with ParseOutputLine; Text writes the steps back in that form. Run walks the steps in order,
 * setting lines through a callback (the port overload wraps SetOutputLine) and sleeping through
 * pauses in short slices that an abort can cut short. The name functions map between lower-case
 * names and the line enums.
 */
#include "serial/LineSequence.h"

#include "serial/SerialComms.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace {

std::vector<std::string> SplitSteps(const std::string& Text) {
    std::vector<std::string> Parts;
    std::size_t Start = 0;
    for (;;) {
        const std::size_t Comma = Text.find(',', Start);
        // A length of npos takes the rest of the text. Every comma separates, so "a,,b" gives "a",
        // "" and "b", and a trailing comma a final empty part.
        Parts.push_back(Text.substr(Start, Comma == std::string::npos ? Comma : Comma - Start));
        if (Comma == std::string::npos)
            return Parts;
        Start = Comma + 1;
    }
}

// Decimal digits only, no sign and no blanks; nullopt past Max.
std::optional<unsigned> Milliseconds(const std::string& Text, unsigned Max) {
    // Nine digits at most keep stoul in range: 999999999 is below 4294967295. Leading zeros pass,
    // so "050" is 50.
    if (Text.empty() || Text.size() > 9 ||
        !std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; }))
        return std::nullopt;
    const unsigned long Value = std::stoul(Text);
    if (Value > Max)
        return std::nullopt;
    return static_cast<unsigned>(Value);
}

} // namespace

std::optional<TOutputLine> ParseOutputLine(const std::string& Name) {
    if (Name == "dtr")
        return TOutputLine::Dtr;
    if (Name == "rts")
        return TOutputLine::Rts;
    return std::nullopt;
}

std::optional<TInputLine> ParseInputLine(const std::string& Name) {
    if (Name == "cts")
        return TInputLine::Cts;
    if (Name == "dsr")
        return TInputLine::Dsr;
    if (Name == "dcd")
        return TInputLine::Dcd;
    return std::nullopt;
}

const char* OutputLineName(TOutputLine Line) {
    return Line == TOutputLine::Dtr ? "dtr" : "rts";
}

const char* InputLineName(TInputLine Line) {
    switch (Line) {
    case TInputLine::Cts:
        return "cts";
    case TInputLine::Dsr:
        return "dsr";
    case TInputLine::Dcd:
        return "dcd";
    }
    return "";
}

TLineSequence TLineSequence::Parse(const std::string& Text) {
    // SplitSteps would turn "" into one empty part and report it as a comma mistake.
    if (Text.empty())
        throw std::invalid_argument("empty line sequence");
    TLineSequence Sequence;
    for (const std::string& Part : SplitSteps(Text)) {
        const std::size_t Equals = Part.find('=');
        const std::string Name = Part.substr(0, Equals);
        // Without '=', Name is the whole part and Value is empty.
        const std::string Value = Equals == std::string::npos ? "" : Part.substr(Equals + 1);
        const auto Bad = [&Part](const std::string& Why) {
            return std::invalid_argument("step '" + Part + "': " + Why);
        };
        // Tested before the '=' check, so an empty step gets its own message.
        if (Part.empty())
            throw std::invalid_argument("empty step (two commas, or one at an end)");
        if (Equals == std::string::npos)
            throw Bad("expected dtr=0|1, rts=0|1 or wait=MS");
        TLineStep Step;
        if (Name == "wait") {
            // "wait=" and "wait=60001" both fail here.
            const auto Ms = Milliseconds(Value, MaxWaitMs);
            if (!Ms)
                throw Bad("a pause is 0.." + std::to_string(MaxWaitMs) + " milliseconds");
            Step.Kind = TLineStep::Wait;
            Step.WaitMs = *Ms;
        } else if (const auto Line = ParseOutputLine(Name)) {
            // Only exactly "0" or "1"; "01" and "true" are rejected.
            if (Value != "0" && Value != "1")
                throw Bad("a line is set to 0 (deasserted) or 1 (asserted)");
            Step.Kind = TLineStep::SetLine;
            Step.Line = *Line;
            Step.Asserted = Value == "1";
        } else {
            throw Bad("expected dtr=0|1, rts=0|1 or wait=MS");
        }
        // Any faulty step throws before the sequence is returned, so no partial sequence escapes.
        Sequence.FSteps.push_back(Step);
    }
    return Sequence;
}

std::string TLineSequence::Text() const {
    // "wait=007,rts=1" parses to 7 ms and prints as "wait=7,rts=1", which parses to the same
    // steps.
    std::string Text;
    for (const TLineStep& Step : FSteps) {
        if (!Text.empty())
            Text += ',';
        if (Step.Kind == TLineStep::Wait)
            Text += "wait=" + std::to_string(Step.WaitMs);
        else
            Text += std::string(OutputLineName(Step.Line)) + (Step.Asserted ? "=1" : "=0");
    }
    return Text;
}

void TLineSequence::Run(TSerialComms& Port, const std::function<bool()>& Abort) const {
    Run([&Port](TOutputLine Line, bool Asserted) { Port.SetOutputLine(Line, Asserted); }, Abort);
}

void TLineSequence::Run(const std::function<void(TOutputLine, bool)>& SetLine,
                        const std::function<bool()>& Abort) const {
    using TClock = std::chrono::steady_clock;
    bool Aborted = false;
    // Latched: once Abort says yes it is not asked again, and every later pause ends at once.
    const auto AbortAsked = [&] {
        Aborted = Aborted || (Abort && Abort());
        return Aborted;
    };
    for (const TLineStep& Step : FSteps) {
        if (Step.Kind == TLineStep::SetLine) {
            // Line steps run even after an abort, so the lines end as the whole sequence leaves
            // them.
            SetLine(Step.Line, Step.Asserted);
            continue;
        }
        // The deadline on the monotonic clock: a pause is never shorter than asked, whatever
        // the slices and the wall clock do, unless an abort cuts it short.
        const auto Deadline = TClock::now() + std::chrono::milliseconds(Step.WaitMs);
        // wait=50 sleeps about 20, 20 and 10 ms, asking Abort before each slice; wait=0 neither
        // sleeps nor asks Abort.
        for (auto Now = TClock::now(); Now < Deadline && !AbortAsked(); Now = TClock::now())
            std::this_thread::sleep_for(
                std::min<TClock::duration>(Deadline - Now, std::chrono::milliseconds(20)));
    }
}
