#include "serial/SerialComms.h"

#include "core/Exception.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

// The modem lines of a POSIX terminal: TIOCMBIS/TIOCMBIC set single output lines, TIOCMGET
// reads them all. Pseudo-terminals have none and refuse (EINVAL or ENOTTY).

namespace {

int OutputBit(TOutputLine Line) {
    return Line == TOutputLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
}

int InputBit(TInputLine Line) {
    switch (Line) {
    case TInputLine::Cts:
        return TIOCM_CTS;
    case TInputLine::Dsr:
        return TIOCM_DSR;
    case TInputLine::Dcd:
        return TIOCM_CAR;
    }
    return 0;
}

std::string UpperName(const char* Name) {
    std::string Text = Name;
    for (char& C : Text)
        C = static_cast<char>(C - 'a' + 'A');
    return Text;
}

} // namespace

void TSerialComms::SetOutputLine(TOutputLine Line, bool Asserted) {
    const std::string Name = UpperName(OutputLineName(Line));
    if (FFd < 0)
        throw Exception("Unable to set " + Name + ": communications port is not open");
    int Bits = OutputBit(Line);
    if (ioctl(FFd, Asserted ? TIOCMBIS : TIOCMBIC, &Bits) != 0)
        throw Exception("Unable to set " + Name + " of " + DeviceToOpen() + " (" +
                        std::strerror(errno) + ")");
    // From now on a change of speed keeps the lines where the fixture wants them.
    FLinesHeld = true;
}

bool TSerialComms::InputLineAsserted(TInputLine Line) {
    const std::string Name = UpperName(InputLineName(Line));
    if (FFd < 0)
        throw Exception("Unable to read " + Name + ": communications port is not open");
    int Bits = 0;
    if (ioctl(FFd, TIOCMGET, &Bits) != 0)
        throw Exception("Unable to read " + Name + " of " + DeviceToOpen() + " (" +
                        std::strerror(errno) + ")");
    return (Bits & InputBit(Line)) != 0;
}
