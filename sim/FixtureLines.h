#pragma once

#include "serial/LineSequence.h"
#include "sim/M16CDevice.h"

#include <optional>
#include <string>

// A fixture's wiring of the host's DTR and RTS to a panel's RESET and boot-mode (CNVss) pins.
// The host's lines come from the file the tests' modem-line interposer writes ("dtr=1 <ns>"
// a line, CLOCK_MONOTONIC nanoseconds).
//
// Polarity, as through an RS-232 level shifter and a transistor: the reset line asserted holds
// the CPU in reset; deasserting it starts the CPU. The boot line asserted pulls the boot-mode pin
// so that the CPU starts its boot loader; deasserted, it starts its program, which ignores the
// boot loader's commands. The pin is sampled when the CPU starts (the reset line released, or a
// power cycle).
struct TFixtureWiring {
    std::string LinesFile;                // the interposer's log of the host's line changes
    std::optional<TOutputLine> ResetLine; // none: no reset pin wired
    std::optional<TOutputLine> BootLine;  // none: the boot loader always starts

    bool Wired() const { return ResetLine || BootLine; }
};

class TFixtureLines {
public:
    explicit TFixtureLines(TFixtureWiring Wiring);

    // Takes the line changes made up to Until; true when the CPU started meanwhile (the reset
    // line was released): the panel then restarts, in the mode BootLoaderRuns tells.
    bool Advance(TSimTime Until);
    // Takes a start of the CPU by other means (power cycle).
    void Restarted();
    // The CPU is held in reset.
    bool InReset() const { return FInReset; }
    // The CPU runs its boot loader (answers the host).
    bool BootLoaderRuns() const { return !FInReset && FBootMode; }
    // What happened to the lines since the last call, for the transcript; empty when nothing.
    std::string TakeNote();

private:
    bool Asserted(TOutputLine Line) const { return Line == TOutputLine::Dtr ? FDtr : FRts; }

    TFixtureWiring FWiring;
    std::size_t FOffset = 0; // bytes of the file taken
    bool FDtr = false;
    bool FRts = false;
    bool FInReset = false;
    bool FBootMode;
    std::string FNote;
};
