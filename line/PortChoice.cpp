/*
 * Turns a port name into a port choice: COM1 to COM8 in any letter case, or a text that the serial
 * layer's NamesDevice accepts.
 */
#include "line/PortChoice.h"

#include "serial/SerialLine.h"

#include <cctype>

std::optional<TPortChoice> ParsePort(const std::string& Text) {
    // For example, "com3" gives Text[3] - '1' = 2 as its TCommPort value.
    if (Text.size() == 4 && std::toupper(static_cast<unsigned char>(Text[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(Text[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(Text[2])) == 'M' && Text[3] >= '1' &&
        Text[3] <= '8')
        return TPortChoice{static_cast<TCommPort>(Text[3] - '1'), {}, {}, {}};
    if (TSerialLine::NamesDevice(Text))
        return TPortChoice{spCOM1, Text, {}, {}};
    return std::nullopt;
}
