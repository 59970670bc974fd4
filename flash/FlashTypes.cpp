/*
 * Turns error codes into the texts the operator sees, and reads failure messages that carry a code
 * as a number so that the error box can show the matching text.
 */
#include "flash/FlashTypes.h"

#include "core/HexDigit.h"

#include <cctype>
#include <climits>

namespace {

// One table for the texts the operator sees, indexed by the code.
constexpr const char* ErrorTexts[FlashErrorCount] = {
    "Data outside M16C flash range",
    "Failed to open communications port",
    "Failed to synchronise comms - Restart CPU",
    "Unable to set baud - Restart CPU",
    "Failed to read bootloader version",
    "Software ID not matched",
    "Erase Failed",
    "Programming failed",
    "Verify Failed",
};

} // namespace

const char* FlashErrorText(TFlashErrors Code) {
    const unsigned Index = static_cast<unsigned>(Code);
    return Index < FlashErrorCount ? ErrorTexts[Index] : "";
}

bool FlashMessageToNumber(const std::string& Message, long& Number) {
    // Integer text as the failure messages carry it: optional leading blanks and sign, then
    // decimal digits, or hexadecimal digits after "$" or "0x".
    std::size_t Pos = 0;
    while (Pos < Message.size() && Message[Pos] == ' ')
        ++Pos;
    bool Negative = false;
    if (Pos < Message.size() && (Message[Pos] == '+' || Message[Pos] == '-')) {
        Negative = Message[Pos] == '-';
        ++Pos;
    }
    int Base = 10;
    if (Pos < Message.size() && Message[Pos] == '$') {
        Base = 16;
        ++Pos;
    } else if (Pos + 1 < Message.size() && Message[Pos] == '0' &&
               (Message[Pos + 1] == 'x' || Message[Pos + 1] == 'X')) {
        Base = 16;
        Pos += 2;
    }
    // Nothing after the prefix, as in "", "-" or "0x", is no number.
    if (Pos >= Message.size())
        return false;
    long long Value = 0;
    for (; Pos < Message.size(); ++Pos) {
        const int Digit = HexDigitValue(Message[Pos]);
        // A character outside the base ends the parse: "1A" is no number, while "$1A" is 26.
        if (Digit < 0 || Digit >= Base)
            return false;
        Value = Value * Base + Digit;
        // The cap lets "-2147483648" through with a 32-bit int, stops long long from overflowing
        // on long digit strings, and leaves "2147483648" for the range check below to reject.
        if (Value > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (Negative)
        Value = -Value;
    if (Value > INT_MAX || Value < INT_MIN)
        return false;
    Number = static_cast<long>(Value);
    return true;
}

std::string FlashErrorBoxText(const std::string& Message) {
    long Number = 0;
    if (!FlashMessageToNumber(Message, Number))
        return Message;
    // Both "6" and "$6" give "Erase Failed".
    if (Number >= 0 && Number < FlashErrorCount)
        return ErrorTexts[Number];
    // A number outside the codes, such as "12" or "-1", gives "Unknown exception - 12".
    return "Unknown exception - " + Message;
}
