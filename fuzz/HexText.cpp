#include "HexText.h"

#include <algorithm>
#include <cstdio>

std::vector<std::pair<std::uint32_t, std::uint8_t>> TByteMap::Sorted() const {
    auto Bytes = FBytes;
    std::reverse(Bytes.begin(), Bytes.end()); // the last write first ...
    std::stable_sort(Bytes.begin(), Bytes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // ... so that unique keeps it
    Bytes.erase(std::unique(Bytes.begin(), Bytes.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                Bytes.end());
    return Bytes;
}

std::string HexRecord(std::uint8_t Type, std::uint16_t Offset, const std::uint8_t* Data,
                      std::size_t Count) {
    std::vector<std::uint8_t> Record = {static_cast<std::uint8_t>(Count),
                                        static_cast<std::uint8_t>(Offset >> 8),
                                        static_cast<std::uint8_t>(Offset & 0xFF), Type};
    Record.insert(Record.end(), Data, Data + Count);
    unsigned Sum = 0;
    for (std::uint8_t Byte : Record)
        Sum += Byte;
    Record.push_back(static_cast<std::uint8_t>(-Sum & 0xFF));
    std::string Line = ":";
    char Pair[3];
    for (std::uint8_t Byte : Record) {
        std::snprintf(Pair, sizeof Pair, "%02X", Byte);
        Line += Pair;
    }
    return Line + "\n";
}

std::string ToHexText(const TByteMap& Map) {
    const auto Bytes = Map.Sorted();
    std::string Text;
    std::uint32_t Upper = 0;
    auto It = Bytes.begin();
    while (It != Bytes.end()) {
        const std::uint32_t Start = It->first;
        if ((Start >> 16) != Upper) {
            Upper = Start >> 16;
            const std::uint8_t Data[2] = {static_cast<std::uint8_t>(Upper >> 8),
                                          static_cast<std::uint8_t>(Upper & 0xFF)};
            Text += HexRecord(4, 0, Data, 2);
        }
        // A run of consecutive addresses inside one 64 KiB segment, at most 16 bytes.
        std::uint8_t Data[16];
        std::size_t Count = 0;
        std::uint32_t Next = Start;
        while (It != Bytes.end() && It->first == Next && Count < 16 && (Next >> 16) == Upper) {
            Data[Count++] = It->second;
            ++It;
            ++Next;
        }
        Text += HexRecord(0, static_cast<std::uint16_t>(Start & 0xFFFF), Data, Count);
    }
    return Text + ":00000001FF\n";
}
