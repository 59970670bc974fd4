#include "flash/Pacing.h"

#include <chrono>
#include <cmath>
#include <thread>

void TPacing::SetScales(double PauseScale, double TimeoutScale) {
    FPauseScale.store(PauseScale > 0 ? PauseScale : 1.0, std::memory_order_relaxed);
    FTimeoutScale.store(TimeoutScale > 0 ? TimeoutScale : 1.0, std::memory_order_relaxed);
}

void TPacing::Sleep(std::uint32_t Ms) {
    const double Factor = PauseScale();
    std::chrono::microseconds Pause(static_cast<std::int64_t>(Ms) * 1000);
    if (Factor != 1.0)
        Pause = std::chrono::microseconds(std::llround(Ms * 1000.0 * Factor));
    FPausedMicroseconds.fetch_add(static_cast<std::uint64_t>(Pause.count()),
                                  std::memory_order_relaxed);
    if (Pause.count() > 0)
        std::this_thread::sleep_for(Pause);
}

unsigned long TPacing::ReadTimeout(std::uint32_t Ms) const {
    const double Factor = TimeoutScale();
    if (Factor == 1.0)
        return Ms;
    const long long Scaled = std::llround(Ms * Factor);
    return Ms == 0 ? 0 : static_cast<unsigned long>(Scaled < 1 ? 1 : Scaled);
}

std::chrono::microseconds TPacing::StatusPollTime() const {
    const double Pause = 2.0 * CommandPause * 1000.0 * PauseScale();
    const double Timeout = 1000.0 * static_cast<double>(ReadTimeout(ReplyTimeout));
    return std::chrono::microseconds(std::llround(StatusAttempts * (Pause + Timeout)));
}
