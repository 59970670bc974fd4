/*
 * Writes an image as Intel HEX or raw binary through WriteOutputFile, and keeps the hook that the
 * system's writer calls after each piece.
 */
#include "cli/system/OutputFile.h"

#include <utility>

namespace {

std::function<void(const std::string&)> GProgressHook;

} // namespace

void WriteIntelHexFile(const TBinaryImage& Image, const std::string& FileName) {
    WriteOutputFile(FileName, IntelHexText(Image));
}

void WriteBinaryFile(const TBinaryImage& Image, std::uint32_t First, std::uint32_t Last,
                     const std::string& FileName) {
    std::string Bytes;
    Bytes.reserve(Last - First + 1);
    // A 64-bit counter lets the loop end when Last is 0xFFFFFFFF, where a 32-bit one would wrap to
    // 0 and never pass Last.
    for (std::uint64_t Address = First; Address <= Last; ++Address)
        Bytes += static_cast<char>(Image.ByteAt(static_cast<std::uint32_t>(Address)));
    WriteOutputFile(FileName, Bytes);
}

void SetOutputProgressHook(std::function<void(const std::string& Written)> Hook) {
    GProgressHook = std::move(Hook);
}

void OutputPieceWritten(const std::string& Written) {
    if (GProgressHook)
        GProgressHook(Written);
}
