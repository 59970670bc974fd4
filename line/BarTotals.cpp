/*
 * Computes the byte totals behind progress bars: a download counts the whole image on the
 * whole-flash path, else the bytes between its touched blocks' table entries; a read counts whole
 * 256-byte pages.
 */
#include "line/BarTotals.h"

#include "flash/M16CFlashThread.h"

std::uint64_t DownloadBarTotal(std::uint32_t Start, std::uint32_t End) {
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    if (Start == Table.front() && End == Table.back() - 1)
        return std::uint64_t{End} - Start + 1;
    const auto [First, Last] = TM16CFlashThread::TouchedBlocks(Start, End);
    if (Last <= First)
        return std::uint64_t{End} - Start + 1;
    return std::uint64_t{Table[Last]} - Table[First];
}

std::uint64_t ReadBarTotal(std::uint32_t Start, std::uint32_t End) {
    // Rounds Start down and End up to 256-byte boundaries, e.g. 0x1234..0x1300 gives 0x13FF -
    // 0x1200 + 1 = 512.
    return std::uint64_t{End | 0xFFu} - (Start & ~0xFFu) + 1;
}
