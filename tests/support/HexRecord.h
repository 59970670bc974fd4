/*
 * Builds one Intel HEX record as text: a colon, then byte count, big-endian offset, type and data
 * as two uppercase hex digits each, then the checksum.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One Intel HEX record with its checksum, without a line end.
inline std::string HexRecord(std::uint8_t Type, std::uint16_t Offset,
                             const std::vector<std::uint8_t>& Data) {
    std::vector<std::uint8_t> Bytes{static_cast<std::uint8_t>(Data.size()),
                                    static_cast<std::uint8_t>(Offset >> 8),
                                    static_cast<std::uint8_t>(Offset & 0xFF), Type};
    Bytes.insert(Bytes.end(), Data.begin(), Data.end());
    unsigned Sum = 0;
    std::string Line = ":";
    char Pair[3];
    for (std::uint8_t Byte : Bytes) {
        Sum += Byte;
        std::snprintf(Pair, sizeof Pair, "%02X", Byte);
        Line += Pair;
    }
    // The checksum makes all record bytes sum to zero mod 256: bytes summing to 0x1F4 give 0x100 -
    // 0xF4 = 0x0C, while a sum ending in 0x00 gives 0x100, masked back to 0x00.
    std::snprintf(Pair, sizeof Pair, "%02X", (0x100 - (Sum & 0xFF)) & 0xFF);
    return Line + Pair;
}
