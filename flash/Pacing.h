#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Every pause and reply time-out of the boot-loader dialogue goes through one object, so that
// the dialogue keeps its exact timing in production while tests may run it faster. The scale
// is 1 unless a test sets it; the program itself never changes it.
class TPacing {
public:
    // The boot loader's timing, in milliseconds.
    static constexpr std::uint32_t CommandPause = 20;  // around commands and status reads
    static constexpr std::uint32_t ReplyPause = 50;    // before a page or ID-check reply
    static constexpr std::uint32_t ReplyTimeout = 500; // for each awaited reply byte
    static constexpr int StatusAttempts = 79;          // status reads of one busy poll
    static constexpr int BaudCommandRepeats = 16;      // resends on a wrong baud echo
    // Fast mode waits for the device by status alone: after the first status read, which
    // follows the command at once and mostly finds the device busy, it is asked again after
    // these pauses. A page program takes about 3 ms: the second request comes when it should
    // be done, as each request costs a round trip. An erase takes about 300 ms per 64 KB (the
    // smallest block is 4 KB): asked every 10 ms, it is found ready soon after it has finished.
    static constexpr std::uint32_t ProgramPollPause = 3;
    static constexpr std::uint32_t ErasePollPause = 10;

    // Factor applied to every pause and time-out; values <= 0 count as 1.
    void SetScale(double Scale) { SetScales(Scale, Scale); }
    // Separate factors for the pauses and for the reply time-outs.
    void SetScales(double PauseScale, double TimeoutScale);
    double PauseScale() const { return FPauseScale.load(std::memory_order_relaxed); }
    double TimeoutScale() const { return FTimeoutScale.load(std::memory_order_relaxed); }

    // Sleeps Ms milliseconds (scaled) and adds the time asked for to PausedMicroseconds.
    void Sleep(std::uint32_t Ms);
    // The read time-out to hand to the serial port for Ms milliseconds (at least 1 when scaled).
    unsigned long ReadTimeout(std::uint32_t Ms) const;
    // How long a status poll may go on while the device says it is busy: the time its
    // StatusAttempts status reads take when none is answered (two pauses and a reply time-out
    // each), scaled.
    std::chrono::microseconds StatusPollTime() const;

    // Sum of the pauses asked for since the last reset, for measurements.
    std::uint64_t PausedMicroseconds() const {
        return FPausedMicroseconds.load(std::memory_order_relaxed);
    }
    void ResetStatistics() { FPausedMicroseconds.store(0, std::memory_order_relaxed); }

private:
    std::atomic<double> FPauseScale{1.0};
    std::atomic<double> FTimeoutScale{1.0};
    std::atomic<std::uint64_t> FPausedMicroseconds{0};
};
