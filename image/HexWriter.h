#pragma once

#include "image/BinaryImage.h"

#include <string>

// The written cells of Image as Intel HEX text: an extended linear address record before the
// first data record of every 64 KB segment, data records of at most 32 bytes that never cross
// a 32-byte boundary, and the end record.
std::string IntelHexText(const TBinaryImage& Image);
