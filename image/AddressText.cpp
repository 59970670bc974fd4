/*
 * Converts between address text and numbers: ParseAddress reads one hexadecimal address,
 * ParseRange splits at the first dash and parses each side with ParseAddress, and HexAddress
 * formats a value back as "0x" plus upper-case digits.
 */
#include "image/AddressText.h"

#include <cctype>
#include <cstdio>

std::optional<std::uint32_t> ParseAddress(const std::string& Text) {
    std::size_t i = 0;
    // The prefix is skipped only when digits follow it, so "0x" alone reaches the digit loop and
    // fails on 'x', and empty text fails at the next check.
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X'))
        i = 2;
    if (i == Text.size())
        return std::nullopt;
    std::uint64_t Value = 0;
    for (; i < Text.size(); ++i) {
        const int c = std::toupper(static_cast<unsigned char>(Text[i]));
        int Digit;
        if (c >= '0' && c <= '9')
            Digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            Digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Checked after each digit: the value is at most 0xFFFFFFFF before this step, so Value *
        // 16 + 15 cannot overflow 64 bits, and "100000000" fails at its ninth digit while leading
        // zeros cost nothing.
        Value = Value * 16 + static_cast<std::uint64_t>(Digit);
        if (Value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(Value);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseRange(const std::string& Text) {
    // Only the first dash splits, so "10-20-30" fails because "20-30" is no address; whether START
    // is below END is not checked.
    const std::size_t Dash = Text.find('-');
    if (Dash == std::string::npos)
        return std::nullopt;
    const auto Start = ParseAddress(Text.substr(0, Dash));
    const auto End = ParseAddress(Text.substr(Dash + 1));
    if (!Start || !End)
        return std::nullopt;
    return std::make_pair(*Start, *End);
}

std::string HexAddress(std::uint32_t Address) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%X", static_cast<unsigned>(Address));
    return Text;
}
