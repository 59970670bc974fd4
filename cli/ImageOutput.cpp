#include "cli/ImageOutput.h"

#include "core/Exception.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t BytesPerRecord = 32;

void AppendRecord(std::string& Text, std::uint8_t Type, std::uint16_t Offset,
                  const std::uint8_t* Data, std::size_t Length) {
    static const char Digits[] = "0123456789ABCDEF";
    auto Put = [&Text](std::uint8_t Byte) {
        Text += Digits[Byte >> 4];
        Text += Digits[Byte & 0x0F];
    };
    std::uint8_t Sum = 0;
    auto PutSummed = [&](std::uint8_t Byte) {
        Put(Byte);
        Sum = static_cast<std::uint8_t>(Sum + Byte);
    };
    Text += ':';
    PutSummed(static_cast<std::uint8_t>(Length));
    PutSummed(static_cast<std::uint8_t>(Offset >> 8));
    PutSummed(static_cast<std::uint8_t>(Offset & 0xFF));
    PutSummed(Type);
    for (std::size_t i = 0; i < Length; ++i)
        PutSummed(Data[i]);
    Put(static_cast<std::uint8_t>(0x100 - Sum));
    Text += '\n';
}

// Writes Bytes to FileName through a temporary file beside it, so that a failed write never
// leaves half a file under the name asked for.
void WriteWholeFile(const std::string& FileName, const std::string& Bytes) {
    const std::string Failure = "Unable to write to " + FileName;
    std::string Temporary = FileName + ".XXXXXX";
    std::vector<char> Template(Temporary.begin(), Temporary.end());
    Template.push_back('\0');
    const int Fd = ::mkstemp(Template.data());
    if (Fd < 0)
        throw Exception(Failure);
    Temporary = Template.data();
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    bool Ok = ::fchmod(Fd, 0666 & ~Mask) == 0;
    std::size_t Done = 0;
    while (Ok && Done < Bytes.size()) {
        const ssize_t Got = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            Ok = false;
        else
            Done += static_cast<std::size_t>(Got);
    }
    if (::close(Fd) != 0)
        Ok = false;
    if (Ok && ::rename(Temporary.c_str(), FileName.c_str()) != 0)
        Ok = false;
    if (!Ok) {
        ::unlink(Temporary.c_str());
        throw Exception(Failure);
    }
}

} // namespace

std::string IntelHexText(const TBinaryImage& Image) {
    std::string Text;
    const std::int32_t* Cells = Image.Cells();
    const std::uint64_t Start = Image.StartAddress();
    const std::uint64_t End = Start + Image.Size(); // one past the last address
    std::int64_t Segment = -1;
    std::uint8_t Data[BytesPerRecord];
    std::uint64_t Address = Start;
    while (Address < End) {
        if (Cells[Address - Start] == TBinaryImage::UnwrittenCell) {
            ++Address;
            continue;
        }
        // A record runs over written cells up to the next 32-byte boundary.
        const std::uint64_t Boundary = (Address / BytesPerRecord + 1) * BytesPerRecord;
        std::size_t Length = 0;
        const std::uint64_t First = Address;
        while (Address < End && Address < Boundary &&
               Cells[Address - Start] != TBinaryImage::UnwrittenCell) {
            Data[Length++] = static_cast<std::uint8_t>(Cells[Address - Start]);
            ++Address;
        }
        const std::int64_t RecordSegment = static_cast<std::int64_t>(First >> 16);
        if (RecordSegment != Segment) {
            const std::uint8_t Upper[2] = {static_cast<std::uint8_t>(RecordSegment >> 8),
                                           static_cast<std::uint8_t>(RecordSegment & 0xFF)};
            AppendRecord(Text, 0x04, 0, Upper, 2);
            Segment = RecordSegment;
        }
        AppendRecord(Text, 0x00, static_cast<std::uint16_t>(First & 0xFFFF), Data, Length);
    }
    AppendRecord(Text, 0x01, 0, nullptr, 0);
    return Text;
}

void WriteIntelHexFile(const TBinaryImage& Image, const std::string& FileName) {
    WriteWholeFile(FileName, IntelHexText(Image));
}

void WriteBinaryFile(const TBinaryImage& Image, std::uint32_t First, std::uint32_t Last,
                     const std::string& FileName) {
    std::string Bytes;
    Bytes.reserve(Last - First + 1);
    for (std::uint64_t Address = First; Address <= Last; ++Address)
        Bytes += static_cast<char>(Image.ByteAt(static_cast<std::uint32_t>(Address)));
    WriteWholeFile(FileName, Bytes);
}
