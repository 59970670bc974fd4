#pragma once

// Helpers of the image tests: a temporary folder, Intel HEX text built from bytes, language
// blocks and program images built from parts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace px80test {

using TBytes = std::vector<std::uint8_t>;
// A sparse memory image: address -> byte.
using TByteMap = std::map<std::uint32_t, std::uint8_t>;

// A folder under /tmp made with mkdtemp, removed with everything in it.
class TTempDir {
public:
    TTempDir() {
        char Template[] = "/tmp/px80-image-test-XXXXXX";
        if (!::mkdtemp(Template))
            throw std::runtime_error("mkdtemp failed");
        FPath = Template;
    }
    ~TTempDir() {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return FPath; }
    std::string File(const std::string& Name) const { return FPath + "/" + Name; }

    // Writes Content as it is (no line-end translation) and returns the full name.
    std::string Write(const std::string& Name, const std::string& Content) const {
        const std::string FileName = File(Name);
        std::ofstream Out(FileName, std::ios::binary);
        Out.write(Content.data(), static_cast<std::streamsize>(Content.size()));
        if (!Out)
            throw std::runtime_error("cannot write " + FileName);
        return FileName;
    }
    std::string Write(const std::string& Name, const TBytes& Content) const {
        return Write(Name, std::string(Content.begin(), Content.end()));
    }

private:
    std::string FPath;
};

inline std::string Hex2(unsigned Value) {
    char Text[3];
    std::snprintf(Text, sizeof Text, "%02X", Value & 0xFF);
    return Text;
}

// One Intel HEX record with a correct checksum (Checksum: add this to the correct one).
inline std::string Record(unsigned Type, unsigned Offset, const TBytes& Data,
                          unsigned ChecksumError = 0) {
    TBytes Body = {static_cast<std::uint8_t>(Data.size()), static_cast<std::uint8_t>(Offset >> 8),
                   static_cast<std::uint8_t>(Offset), static_cast<std::uint8_t>(Type)};
    Body.insert(Body.end(), Data.begin(), Data.end());
    unsigned Sum = 0;
    std::string Line = ":";
    for (auto b : Body) {
        Sum += b;
        Line += Hex2(b);
    }
    return Line + Hex2((0x100 - Sum + ChecksumError) & 0xFF);
}

inline std::string EndRecord() {
    return ":00000001FF";
}

// Intel HEX text of a sparse image: runs of up to PerRecord bytes, an extended linear address
// record wherever the upper 16 bits change, an end record; lines end with Eol.
inline std::string HexText(const TByteMap& Bytes, std::size_t PerRecord = 16,
                           const std::string& Eol = "\n") {
    std::string Text;
    long long Upper = -1;
    auto It = Bytes.begin();
    while (It != Bytes.end()) {
        const std::uint32_t First = It->first;
        TBytes Run;
        while (It != Bytes.end() && It->first == First + Run.size() && Run.size() < PerRecord &&
               (Run.empty() || ((First + Run.size()) & 0xFFFF) != 0)) {
            Run.push_back(It->second);
            ++It;
        }
        if (static_cast<long long>(First >> 16) != Upper) {
            Upper = First >> 16;
            Text +=
                Record(4, 0,
                       {static_cast<std::uint8_t>(Upper >> 8), static_cast<std::uint8_t>(Upper)}) +
                Eol;
        }
        Text += Record(0, First & 0xFFFF, Run) + Eol;
    }
    return Text + EndRecord() + Eol;
}

inline void Put(TByteMap& Map, std::uint32_t Address, const TBytes& Data) {
    for (std::size_t i = 0; i < Data.size(); ++i)
        Map[Address + static_cast<std::uint32_t>(i)] = Data[i];
}

inline void PutLong(TByteMap& Map, std::uint32_t Address, std::uint32_t Value) {
    Put(Map, Address,
        {static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8),
         static_cast<std::uint8_t>(Value >> 16), static_cast<std::uint8_t>(Value >> 24)});
}

// A language block of Size bytes (at least 12): header words pointing at the two bound strings
// "Lower\0" and "Upper\0" right after the header, then filler bytes that are not 0xFF.
inline TBytes LanguageBlock(const std::string& Lower, const std::string& Upper,
                            std::size_t Size = 64, std::uint8_t Seed = 1) {
    // Byte by byte: GCC 12 at -O3 wrongly reports a range insert into this vector as out of
    // bounds (-Warray-bounds).
    TBytes Block = {4, 0, static_cast<std::uint8_t>(4 + Lower.size() + 1), 0};
    for (const std::string* Bound : {&Lower, &Upper}) {
        for (const char c : *Bound)
            Block.push_back(static_cast<std::uint8_t>(c));
        Block.push_back(0);
    }
    std::uint8_t Value = Seed;
    while (Block.size() < Size) {
        Value = static_cast<std::uint8_t>(Value * 37 + 11);
        Block.push_back(Value == 0xFF ? 0x7E : Value);
    }
    return Block;
}

inline std::string LanguageHex(const TBytes& Block) {
    TByteMap Map;
    Put(Map, 0, Block);
    return HexText(Map);
}

} // namespace px80test
