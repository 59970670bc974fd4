#include "store/Utf8Text.h"

namespace {

// The length of the well-formed UTF-8 sequence at Text[I], or 0 when none starts there.
std::size_t SequenceAt(const std::string& Text, std::size_t I) {
    const auto Byte = [&Text](std::size_t K) { return static_cast<unsigned char>(Text[K]); };
    const unsigned char Lead = Byte(I);
    if (Lead < 0x80)
        return 1;
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    std::size_t Length = 0;
    unsigned char Low = 0x80, High = 0xBF;
    if (Lead >= 0xC2 && Lead <= 0xDF) {
        Length = 2;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Length = 3;
        Low = Lead == 0xE0 ? 0xA0 : Low;
        High = Lead == 0xED ? 0x9F : High;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Length = 4;
        Low = Lead == 0xF0 ? 0x90 : Low;
        High = Lead == 0xF4 ? 0x8F : High;
    } else {
        return 0;
    }
    if (Text.size() - I < Length || Byte(I + 1) < Low || Byte(I + 1) > High)
        return 0;
    for (std::size_t K = 2; K < Length; ++K)
        if (Byte(I + K) < 0x80 || Byte(I + K) > 0xBF)
            return 0;
    return Length;
}

} // namespace

bool IsValidUtf8(const std::string& Text) {
    for (std::size_t I = 0; I < Text.size();) {
        const std::size_t Length = SequenceAt(Text, I);
        if (Length == 0)
            return false;
        I += Length;
    }
    return true;
}

std::string ValidUtf8(const std::string& Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (std::size_t I = 0; I < Text.size();) {
        const std::size_t Length = SequenceAt(Text, I);
        if (Length == 0) {
            Out += "\xEF\xBF\xBD";
            ++I;
        } else {
            Out.append(Text, I, Length);
            I += Length;
        }
    }
    return Out;
}

std::string Latin1AsUtf8(const std::string& Bytes) {
    std::string Out;
    Out.reserve(Bytes.size() * 2);
    for (const char C : Bytes) {
        const auto Byte = static_cast<unsigned char>(C);
        if (Byte < 0x80) {
            Out += C;
        } else {
            Out += static_cast<char>(0xC0 | (Byte >> 6));
            Out += static_cast<char>(0x80 | (Byte & 0x3F));
        }
    }
    return Out;
}
