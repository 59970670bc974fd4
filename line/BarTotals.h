#pragma once

#include <cstdint>

// The bytes a session's progress bar stands for, for the byte count beside it.

// A download over Start..End: the whole image on the whole-flash path, else the touched
// blocks (the work image of the block path).
std::uint64_t DownloadBarTotal(std::uint32_t Start, std::uint32_t End);
// A read of the device over Start..End: the whole pages that cover it.
std::uint64_t ReadBarTotal(std::uint32_t Start, std::uint32_t End);
