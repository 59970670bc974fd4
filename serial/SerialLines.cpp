#include "serial/SerialComms.h"

#include "core/Exception.h"

#include "serial/SerialLine.h"

// The modem lines, driven through the port's own line; pseudo-terminals have none and refuse.

namespace {

std::string UpperName(const char* Name) {
    std::string Text = Name;
    for (char& C : Text)
        C = static_cast<char>(C - 'a' + 'A');
    return Text;
}

} // namespace

void TSerialComms::SetOutputLine(TOutputLine Line, bool Asserted) {
    const std::string Name = UpperName(OutputLineName(Line));
    if (!FLine)
        throw Exception("Unable to set " + Name + ": communications port is not open");
    std::string Reason;
    if (!FLine->SetOutputLine(Line, Asserted, Reason))
        throw Exception("Unable to set " + Name + " of " + DeviceToOpen() + " (" + Reason + ")");
    // From now on a change of speed keeps the lines where the fixture wants them.
    FLinesHeld = true;
}

bool TSerialComms::InputLineAsserted(TInputLine Line) {
    const std::string Name = UpperName(InputLineName(Line));
    if (!FLine)
        throw Exception("Unable to read " + Name + ": communications port is not open");
    std::string Reason;
    std::optional<bool> Asserted = FLine->InputLineAsserted(Line, Reason);
    if (!Asserted)
        throw Exception("Unable to read " + Name + " of " + DeviceToOpen() + " (" + Reason + ")");
    return *Asserted;
}

TModemLines TSerialComms::ModemLines() {
    if (!FLine)
        throw Exception("Unable to read the modem lines: communications port is not open");
    std::string Reason;
    std::optional<TModemLines> Lines = FLine->ModemLines(Reason);
    if (!Lines)
        throw Exception("Unable to read the modem lines of " + DeviceToOpen() + " (" + Reason +
                        ")");
    return *Lines;
}
