#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

enum TFlashOption : std::uint8_t {
    ofSynched,
    ofErase,
    ofProgram,
    ofVerify,
    ofLoadAfterIDCheck,
};

// A set of TFlashOption in one byte: bit n for the option of ordinal n.
class TFlashOptions {
public:
    constexpr TFlashOptions() = default;
    constexpr TFlashOptions(std::initializer_list<TFlashOption> Options) {
        for (TFlashOption Option : Options)
            FBits = static_cast<std::uint8_t>(FBits | Bit(Option));
    }
    static constexpr TFlashOptions FromByte(std::uint8_t Byte) {
        TFlashOptions Set;
        Set.FBits = static_cast<std::uint8_t>(Byte & 0x1F);
        return Set;
    }
    constexpr std::uint8_t ToByte() const { return FBits; }
    constexpr bool Contains(TFlashOption Option) const { return (FBits & Bit(Option)) != 0; }
    constexpr TFlashOptions& Include(TFlashOption Option) {
        FBits = static_cast<std::uint8_t>(FBits | Bit(Option));
        return *this;
    }
    constexpr TFlashOptions& Exclude(TFlashOption Option) {
        FBits = static_cast<std::uint8_t>(FBits & ~Bit(Option));
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }
    friend constexpr bool operator==(TFlashOptions, TFlashOptions) = default;

private:
    static constexpr std::uint8_t Bit(TFlashOption Option) {
        return static_cast<std::uint8_t>(1u << Option);
    }
    std::uint8_t FBits = 0;
};

enum TFlashProgress : std::uint8_t {
    fpStarted,
    fpImageReady,
    fpSynchronised,
    fpVersionRead,
    fpIDChecked,
    fpErased,
    fpProgrammed,
    fpVerified,
};

enum TFlashErrors : std::uint8_t {
    feOutsideRange,
    fePortOpen,
    feSyncFailed,
    feBaudFailed,
    feVersionFailed,
    feIDNotMatched,
    feEraseFailed,
    feProgramFailed,
    feVerifyFailed,
};

constexpr int FlashErrorCount = 9;

// The operator's text of an error code ("Erase Failed", ...); an empty text for a value that
// is no code.
const char* FlashErrorText(TFlashErrors Code);

// Reads a failure message as an integer (decimal, or hexadecimal after "$" or "0x"); false
// when the message is no number.
bool FlashMessageToNumber(const std::string& Message, long& Number);

// The text the error box shows for a failure message: a code 0..8 gives its text, any other
// number "Unknown exception - " and the message, anything else the message unchanged.
std::string FlashErrorBoxText(const std::string& Message);

// Caption of the error box.
constexpr const char* FlashErrorCaption = "M16C Flash Error";
