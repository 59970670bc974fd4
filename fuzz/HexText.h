#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Bytes by address, in any order; of two bytes at one address the later one counts. Turned into
// Intel HEX text: data records of up to 16 bytes, an extended linear address record whenever
// the upper 16 bits change, and the end-of-file record.
class TByteMap {
public:
    TByteMap() = default;
    TByteMap(std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> Bytes) : FBytes(Bytes) {}
    void Set(std::uint32_t Address, std::uint8_t Value) { FBytes.emplace_back(Address, Value); }
    // Sorted by address, one byte per address.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> Sorted() const;

private:
    std::vector<std::pair<std::uint32_t, std::uint8_t>> FBytes;
};

std::string HexRecord(std::uint8_t Type, std::uint16_t Offset, const std::uint8_t* Data,
                      std::size_t Count);
std::string ToHexText(const TByteMap& Bytes);
