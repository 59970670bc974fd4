#include "sim/FixtureLines.h"

#include <fstream>
#include <sstream>

TFixtureLines::TFixtureLines(TFixtureWiring Wiring)
    : FWiring(std::move(Wiring)), FBootMode(!FWiring.BootLine) {
    // With a boot line wired the panel was powered up with it deasserted: running its program.
}

void TFixtureLines::Restarted() {
    FInReset = FWiring.ResetLine && Asserted(*FWiring.ResetLine);
    FBootMode = !FWiring.BootLine || Asserted(*FWiring.BootLine);
}

bool TFixtureLines::Advance(TSimTime Until) {
    if (FWiring.LinesFile.empty())
        return false;
    std::ifstream File(FWiring.LinesFile, std::ios::binary);
    if (!File)
        return false;
    File.seekg(static_cast<std::streamoff>(FOffset));
    const long long UntilNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Until.time_since_epoch()).count();
    bool Started = false;
    std::string Line;
    for (;;) {
        const std::streampos LineStart = File.tellg();
        if (!std::getline(File, Line) || File.eof())
            break; // none, or one still being written
        std::istringstream Fields(Line);
        std::string Change;
        long long Ns = 0;
        Fields >> Change >> Ns;
        if (Ns > UntilNs)
            break; // after the bytes at hand: taken with later ones
        FOffset = static_cast<std::size_t>(LineStart) + Line.size() + 1;
        const auto Name = ParseOutputLine(Change.substr(0, Change.find('=')));
        if (!Name || Change.size() < 2)
            continue;
        const bool Value = Change.back() == '1';
        if (*Name == TOutputLine::Dtr)
            FDtr = Value;
        else
            FRts = Value;
        if (!FWiring.ResetLine || *Name != *FWiring.ResetLine)
            continue;
        if (Value && !FInReset) {
            FInReset = true;
            FNote += FNote.empty() ? "" : "; ";
            FNote += "reset line asserted: CPU held in reset";
        } else if (!Value && FInReset) {
            FInReset = false;
            FBootMode = !FWiring.BootLine || Asserted(*FWiring.BootLine);
            Started = true;
            FNote += FNote.empty() ? "" : "; ";
            FNote += FBootMode ? "reset released with the boot line asserted: boot loader starts"
                               : "reset released with the boot line deasserted: program starts";
        }
    }
    return Started;
}

std::string TFixtureLines::TakeNote() {
    std::string Note;
    Note.swap(FNote);
    return Note;
}
