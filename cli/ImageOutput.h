#pragma once

#include "image/BinaryImage.h"
#include "image/HexWriter.h"

#include <cstdint>
#include <string>

// Writes the written cells of Image as Intel HEX: an extended linear address record before
// the first data record of every 64 KB segment, data records of at most 32 bytes that never
// cross a 32-byte boundary, and the end record. Raises "Unable to write to <file>" when the
// file cannot be written; the file is replaced only once it is complete.
void WriteIntelHexFile(const TBinaryImage& Image, const std::string& FileName);

// Writes the bytes of First..Last, unwritten cells as FF, as a raw binary file. Raises as
// above.
void WriteBinaryFile(const TBinaryImage& Image, std::uint32_t First, std::uint32_t Last,
                     const std::string& FileName);
