#include "core/Uuid.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

std::string NewUuid() {
    // Seeded once from the system's entropy; a lock, because slots make records at once.
    static std::mutex Lock;
    static std::mt19937_64 Random = [] {
        std::random_device Device;
        std::seed_seq Seed{Device(), Device(), Device(), Device(), Device(), Device()};
        return std::mt19937_64(Seed);
    }();
    std::array<std::uint8_t, 16> Bytes{};
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        const std::uint64_t High = Random(), Low = Random();
        for (int i = 0; i < 8; ++i) {
            Bytes[i] = static_cast<std::uint8_t>(High >> (56 - 8 * i));
            Bytes[8 + i] = static_cast<std::uint8_t>(Low >> (56 - 8 * i));
        }
    }
    Bytes[6] = static_cast<std::uint8_t>((Bytes[6] & 0x0F) | 0x40); // version 4
    Bytes[8] = static_cast<std::uint8_t>((Bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char Hex[] = "0123456789abcdef";
    std::string Text;
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            Text += '-';
        Text += Hex[Bytes[i] >> 4];
        Text += Hex[Bytes[i] & 0xF];
    }
    return Text;
}
