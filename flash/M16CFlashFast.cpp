#include "flash/M16CFlashThread.h"

#include "image/BinaryImage.h"

#include <algorithm>

// Fast mode: the device is waited for by its status alone, and pages that would only write FF
// into a block this session erased are left out. The standard dialogue keeps every pause.

namespace {

constexpr std::uint16_t EraseStatusBit = 1u << 5;

// The end (exclusive) of what an erase at Address is sure to have erased: up to the next
// boundary of the block table or of the top block's parts, whichever layout the part has.
std::uint32_t ErasedEnd(std::uint32_t Address) {
    std::uint32_t End = TM16CFlashThread::FlashBlockTable.back();
    for (std::uint32_t Boundary : TM16CFlashThread::FlashBlockTable)
        if (Boundary > Address)
            End = std::min(End, Boundary);
    for (std::uint32_t Boundary : TM16CFlashThread::TopBlockParts)
        if (Boundary > Address)
            End = std::min(End, Boundary);
    return End;
}

} // namespace

void TM16CFlashThread::FixedPause(std::uint32_t Ms) {
    if (!FastMode())
        FPacing.Sleep(Ms);
}

void TM16CFlashThread::PauseBetweenStatusReads(std::uint16_t Bit) {
    FPacing.Sleep(Bit == EraseStatusBit ? TPacing::ErasePollPause : TPacing::ProgramPollPause);
}

void TM16CFlashThread::NoteErased(std::uint32_t Address) {
    FErased.emplace_back(Address, ErasedEnd(Address) - 1);
}

void TM16CFlashThread::NoteAllErased() {
    FErased.emplace_back(FlashBlockTable.front(), FlashBlockTable.back() - 1);
}

bool TM16CFlashThread::SkipsBlankPage(const TBinaryImage* Image, std::uint32_t Page) const {
    if (!FastMode())
        return false;
    const std::uint32_t Last = Page + (PageSize - 1);
    const bool Erased = std::any_of(FErased.begin(), FErased.end(), [&](const auto& Range) {
        return Range.first <= Page && Last <= Range.second;
    });
    if (!Erased)
        return false;
    for (std::uint32_t Offset = 0; Offset < PageSize; ++Offset)
        if (Image->ByteAt(Page + Offset) != 0xFF)
            return false;
    return true;
}

void TM16CFlashThread::Notice(const std::string& Text) {
    const TFlashNoticeEvent Handler = OnFlashNotice();
    if (Handler)
        Handler(FOwner, Text);
}
