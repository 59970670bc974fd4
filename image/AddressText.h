#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// Addresses as the operator writes them, and as they are shown.

// An address written in hexadecimal, with or without "0x"; nullopt when it is not one or does
// not fit 32 bits.
std::optional<std::uint32_t> ParseAddress(const std::string& Text);

// "START-END" (two addresses as above); nullopt when malformed.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseRange(const std::string& Text);

// "0x" and upper-case hexadecimal digits.
std::string HexAddress(std::uint32_t Address);
