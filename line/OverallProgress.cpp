#include "line/OverallProgress.h"

#include "flash/M16CFlashThread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using TThread = TM16CFlashThread;
constexpr std::uint32_t PageSize = TThread::PageSize;

// The boot loader's exchanges, as the session paces them: bytes on the line and the fixed
// pauses around them. Only a first guess: the rate the session shows corrects it.
constexpr double PausesSeconds = 0.04; // a command pause before and after a status read
constexpr double ReplyPauseSeconds = 0.05;
constexpr double ProgramPauseSeconds = 0.005; // the interval after each page
constexpr double BlockEraseSeconds = 0.3;     // the chip's own time for a block
constexpr double EraseAllSeconds = 2.0;
// Synchronisation, the speed's switch, the version and the ID check: their pauses.
constexpr double ConnectSeconds = 1.0;
constexpr std::uint32_t ConnectBytes = 64;
// The session's rate replaces the line's speed fully once this share of the work is done.
constexpr double LearnShare = 0.1;

std::uint32_t PagesOf(std::uint32_t Start, std::uint32_t End) {
    return ((End | (PageSize - 1)) - (Start & ~(PageSize - 1)) + 1) / PageSize;
}

} // namespace

std::string TimeLeftText(std::chrono::seconds Left) {
    const long long Seconds = std::max<long long>(Left.count(), 0);
    char Text[32];
    std::snprintf(Text, sizeof Text, "%02lld:%02lld left", Seconds / 60, Seconds % 60);
    return Text;
}

TOverallProgress TOverallProgress::Download(std::uint32_t Start, std::uint32_t End,
                                            TFlashOptions Options, TCommBaud Baud) {
    TOverallProgress Progress;
    Progress.FOptions = Options;
    Progress.SetBaud(Baud);
    const auto& Table = TThread::FlashBlockTable;
    Progress.FWholeFlash = Start == Table.front() && End == Table.back() - 1;
    if (Progress.FWholeFlash || End < Start) {
        Progress.FWorkPages = End < Start ? 0 : PagesOf(Start, End);
        return Progress;
    }
    const auto [First, Last] = TThread::TouchedBlocks(Start, End);
    for (std::size_t B = First; B < Last; ++B) {
        const std::uint32_t BlockStart = Table[B];
        const std::uint32_t BlockEnd = Table[B + 1] - 1;
        const std::uint32_t Pages = (BlockEnd - BlockStart + 1) / PageSize;
        Progress.FWorkPages += Pages;
        // The top block is erased in its three parts.
        Progress.FBlockErases += BlockStart == TThread::TopBlockParts.front()
                                     ? static_cast<std::uint32_t>(TThread::TopBlockParts.size())
                                     : 1;
        if (Start > BlockStart || End < BlockEnd) {
            // Every page is read; a page that holds bytes outside the image, twice.
            std::uint32_t Outside = 0;
            for (std::uint32_t Page = BlockStart; Page < BlockEnd; Page += PageSize)
                if (Page < Start || Page + (PageSize - 1) > End)
                    ++Outside;
            Progress.FReadBackPages += Pages + Outside;
        }
    }
    return Progress;
}

TOverallProgress TOverallProgress::Read(std::uint32_t Start, std::uint32_t End, TCommBaud Baud,
                                        bool Verify) {
    TOverallProgress Progress;
    Progress.FDownload = false;
    Progress.FVerifyOnly = Verify;
    Progress.SetBaud(Baud);
    Progress.FWorkPages = End < Start ? 0 : PagesOf(Start, End);
    return Progress;
}

void TOverallProgress::SetBaud(TCommBaud Baud) {
    FByteTime = 10.0 / std::max(BaudRateOf(Baud), 1);
}

double TOverallProgress::Cost(TPart Part) const {
    const double PageRead = 3 * FByteTime + std::max(ReplyPauseSeconds, PageSize * FByteTime);
    // The page goes out while the session pauses for the interval and the status read.
    const double PageProgram =
        3 * FByteTime + std::max((3 + PageSize) * FByteTime, ProgramPauseSeconds + PausesSeconds);
    const double Erase = 4 * FByteTime + PausesSeconds;
    switch (Part) {
    case TPart::Connect:
        return ConnectSeconds + ConnectBytes * FByteTime;
    case TPart::Erase:
        if (FWholeFlash)
            return FOptions.Contains(ofErase) ? Erase + EraseAllSeconds : 0;
        return FReadBackPages * PageRead +
               (FOptions.Contains(ofErase) ? FBlockErases * (Erase + BlockEraseSeconds) : 0);
    case TPart::Program:
        return FOptions.Contains(ofProgram) ? FWorkPages * PageProgram : 0;
    case TPart::Verify:
        return FOptions.Contains(ofVerify) || !FDownload ? FWorkPages * PageRead : 0;
    case TPart::Read:
        return FWorkPages * PageRead;
    }
    return 0;
}

double TOverallProgress::Total() const {
    if (FDownload)
        return Cost(TPart::Connect) + Cost(TPart::Erase) + Cost(TPart::Program) +
               Cost(TPart::Verify);
    return Cost(TPart::Connect) + Cost(TPart::Read);
}

void TOverallProgress::Enter(TPart Part) {
    if (Part != FPart) {
        // The parts before the new one are over, whatever their bar said.
        FDone = 0;
        const TPart Order[] = {TPart::Connect, TPart::Erase, TPart::Program, TPart::Verify};
        if (FDownload) {
            for (TPart Before : Order) {
                if (Before == Part)
                    break;
                FDone += Cost(Before);
            }
        } else if (Part == TPart::Read) {
            FDone = Cost(TPart::Connect);
        }
        FPart = Part;
        FPartFraction = 0;
    }
    Update();
}

void TOverallProgress::Stage(TFlashProgress Stage, TClock::time_point Now) {
    switch (Stage) {
    case fpStarted:
        if (!FStarted) {
            FStarted = true;
            FStart = Now;
        }
        Enter(TPart::Connect);
        break;
    // The connection's steps, by the share of its time each one ends.
    case fpImageReady:
        FPartFraction = std::max(FPartFraction, 0.1);
        Update();
        break;
    case fpSynchronised:
        FPartFraction = std::max(FPartFraction, 0.5);
        Update();
        break;
    case fpVersionRead:
        FPartFraction = std::max(FPartFraction, 0.7);
        Update();
        break;
    case fpIDChecked:
        Enter(FDownload ? TPart::Erase : TPart::Read);
        break;
    // A stage the options leave out is never named: the session goes past it at once.
    case fpErased:
        if (FDownload && FOptions.Contains(ofProgram))
            Enter(TPart::Program);
        else if (FDownload && FOptions.Contains(ofVerify))
            Enter(TPart::Verify);
        else
            Bar(1, 0, 1);
        break;
    case fpProgrammed:
        if (FDownload && FOptions.Contains(ofVerify))
            Enter(TPart::Verify);
        else
            Bar(1, 0, 1);
        break;
    case fpVerified:
        FFinished = true;
        FShown = 1;
        break;
    }
}

void TOverallProgress::Bar(int Position, int Min, int Max) {
    // The bar stands still while the session connects; its moves then belong to a stage.
    if (FPart == TPart::Connect || FFinished || Max <= Min)
        return;
    FPartFraction = std::clamp(double(Position - Min) / (Max - Min), 0.0, 1.0);
    Update();
}

void TOverallProgress::Update() {
    if (FFinished)
        return;
    const double Total = this->Total();
    const double Now = Total > 0 ? (FDone + Cost(FPart) * FPartFraction) / Total : 0;
    FShown = std::max(FShown, std::min(Now, 1.0));
}

TOverallView TOverallProgress::View(TClock::time_point Now) const {
    TOverallView View;
    View.Finished = FFinished;
    if (FFinished) {
        View.Percent = 100;
        View.Stage = "Complete";
        return View;
    }
    // A session is done only when it says so: a full bar before its last report is 99 %.
    View.Percent = std::min(99, static_cast<int>(std::floor(FShown * 100)));
    switch (FPart) {
    case TPart::Connect:
        View.Stage = "Connecting";
        break;
    case TPart::Erase:
        View.Stage = "Erasing";
        break;
    case TPart::Program:
        View.Stage = "Programming";
        break;
    case TPart::Verify:
        View.Stage = "Verifying";
        break;
    case TPart::Read:
        View.Stage = FVerifyOnly ? "Verifying" : "Reading";
        break;
    }
    const double Total = this->Total();
    const double Done = FShown * Total;
    double Factor = 1;
    const double Elapsed = FStarted ? std::chrono::duration<double>(Now - FStart).count() : 0.0;
    if (Done > 0 && Elapsed > 0) {
        const double Weight = std::min(1.0, Done / (LearnShare * Total));
        Factor = (1 - Weight) + Weight * (Elapsed / Done);
    }
    // Until the session says it has finished, something is left: its last exchanges.
    View.Left = std::chrono::seconds(
        std::max(1LL, static_cast<long long>(std::ceil((Total - Done) * Factor))));
    return View;
}
