#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The most bytes a program file may hold. The largest Intel HEX file of the whole flash
// (0xA0000..0xFFFFF, one data byte a record, each after an address record of its own) is about
// 12 MiB; a file this much larger is no program, and reading it would only fill the memory.
constexpr std::uint64_t MaxHexFileBytes = std::uint64_t{64} << 20;

// What reading a program file whole gave.
enum class TFileRead {
    Read,       // Bytes holds the whole file
    CannotOpen, // missing, no permission, or a read error
    NotRegular, // a folder, a named pipe (whose open would wait for a writer), a device
    TooLarge,   // more than the limit, also a file that kept growing while it was read
};

// Reads FileName whole into Bytes when it is a regular file of at most MaxBytes. Never waits on
// a named pipe and never reads more than MaxBytes + 1 bytes.
TFileRead ReadProgramFile(const std::string& FileName, std::string& Bytes,
                          std::uint64_t MaxBytes = MaxHexFileBytes);

// Size of the buffer one Intel HEX line is parsed into: 255 data bytes plus length, the two
// offset bytes, type and checksum.
constexpr std::size_t RecordBufferSize = 260;

// Contract between the file reader and a line parser. Returns the record type (0..255),
// -1 for a line that is not a valid record, -2 for a checksum mismatch. Line may be replaced
// by its trimmed form; the data bytes are left at the start of Buffer.
using TLineParser = int (*)(std::string& Line, std::uint8_t* Buffer, std::uint16_t& Offset,
                            std::uint8_t& Length);

// The Intel HEX line parser.
int ParseHexLine(std::string& Line, std::uint8_t* Buffer, std::uint16_t& Offset,
                 std::uint8_t& Length);

// A stretch of the target's address space: one 32-bit cell per address, holding a byte value
// 0..255 or UnwrittenCell when nothing has been stored there. Unwritten cells read as 0xFF.
class TBinaryImage {
public:
    static constexpr std::int32_t UnwrittenCell = -1;

    TBinaryImage(std::uint32_t StartAddress, std::uint32_t Size);
    ~TBinaryImage();

    TBinaryImage(const TBinaryImage&) = delete;
    TBinaryImage& operator=(const TBinaryImage&) = delete;

    std::uint32_t StartAddress() const { return FStartAddress; }
    std::uint32_t EndAddress() const { return FStartAddress + FSize - 1; }
    std::uint32_t Size() const { return FSize; }
    std::uint32_t HighestAddress() const { return FHighestAddress; }

    // True when Address lies in StartAddress..EndAddress.
    bool Contains(std::uint32_t Address) const { return Address - FStartAddress < FSize; }

    // Direct cell access. An address outside the image raises instead of touching memory
    // outside the array.
    std::int32_t& Cell(std::uint32_t Address);
    std::int32_t Cell(std::uint32_t Address) const;
    std::uint8_t ByteAt(std::uint32_t Address) const;

    void ClearRange(std::uint32_t Address, std::uint32_t Count);

    // BigEndian == 1: most significant byte at the lowest address; any other value:
    // little-endian.
    std::uint16_t ReadWord(std::uint32_t Address, std::uint8_t BigEndian) const;
    void WriteWord(std::uint32_t Address, std::uint16_t Value, std::uint8_t BigEndian);
    std::uint32_t ReadLong(std::uint32_t Address, std::uint8_t BigEndian) const;
    void WriteLong(std::uint32_t Address, std::uint32_t Value, std::uint8_t BigEndian);

    // Copies Count raw cells from Source into unwritten cells of this image; stops and returns
    // false at the first destination cell that is already written. Destination addresses
    // outside this image are skipped.
    bool CopyFrom(std::uint32_t Address, const TBinaryImage* Source, std::uint32_t SourceAddress,
                  std::uint32_t Count);

    void LoadFromHexFile(const std::string& FileName);
    void LoadFromFile(const std::string& FileName, TLineParser LineParser);

    // The whole array, for bulk readers (device model, output writers).
    const std::int32_t* Cells() const { return FCells.get(); }

private:
    std::uint32_t Index(std::uint32_t Address) const;

    std::uint32_t FStartAddress;
    std::uint32_t FHighestAddress;
    std::uint32_t FSize;
    std::unique_ptr<std::int32_t[]> FCells;
};
