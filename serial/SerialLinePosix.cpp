#include "serial/SerialLine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using TClock = TSerialLine::TClock;

speed_t SpeedOf(int BaudRate) {
    switch (BaudRate) {
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B9600;
    }
}

// Waits in the kernel until Deadline; the deadline is kept on the monotonic clock, so a change
// of the wall clock neither shortens nor stretches the wait.
int PollUntil(pollfd* Polls, nfds_t Count, TClock::time_point Deadline) {
    if (Deadline == TClock::time_point::max())
        return ppoll(Polls, Count, nullptr, nullptr);
    auto Left = Deadline - TClock::now();
    if (Left < TClock::duration::zero())
        Left = TClock::duration::zero();
    auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Left);
    timespec Wait{};
    Wait.tv_sec = static_cast<time_t>(Seconds.count());
    Wait.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Left - Seconds).count());
    return ppoll(Polls, Count, &Wait, nullptr);
}

TClock::time_point DeadlineAfter(unsigned long long Ms) {
    return TClock::now() +
           std::chrono::milliseconds(std::min<unsigned long long>(Ms, 0xFFFFFFFFull));
}

constexpr short HangUpEvents = POLLHUP | POLLERR | POLLNVAL;

class TPosixSerialLine final : public TSerialLine {
public:
    TPosixSerialLine(int Fd, int StopFd) : FFd(Fd), FStopFd(StopFd) {}
    ~TPosixSerialLine() override {
        ioctl(FFd, TIOCNXCL);
        ::close(FFd); // also releases the advisory lock
        ::close(FStopFd);
    }

    bool SetSpeed(int BaudRate, bool DropLines) override {
        termios Settings{};
        if (tcgetattr(FFd, &Settings) != 0) {
            // A terminal whose far end went away refuses even to tell its settings.
            NoteFailure();
            return false;
        }
        // Raw 8N1: no input or output processing, no parity, receiver on, modem lines ignored,
        // no hardware or software flow control. VMIN and VTIME belong to SetImmediateReads.
        Settings.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                              ICRNL | IXON | IXOFF | IXANY | IMAXBEL | IUCLC | IUTF8);
        Settings.c_oflag &= ~OPOST;
        Settings.c_lflag &=
            ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
        Settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        Settings.c_cflag |= CS8 | CLOCAL | CREAD;
        speed_t Speed = SpeedOf(BaudRate);
        // Applied at once and without a flush, so unread input survives a change of speed.
        if (cfsetispeed(&Settings, Speed) != 0 || cfsetospeed(&Settings, Speed) != 0 ||
            tcsetattr(FFd, TCSANOW, &Settings) != 0)
            return false;
        // tcsetattr succeeds when any part was applied; the speed is the part that matters.
        termios Applied{};
        if (tcgetattr(FFd, &Applied) != 0 || cfgetospeed(&Applied) != Speed)
            return false;
        // A pseudo-terminal has no modem lines and refuses, which is harmless.
        if (DropLines) {
            int Lines = TIOCM_DTR | TIOCM_RTS;
            ioctl(FFd, TIOCMBIC, &Lines);
        }
        return true;
    }

    bool SetImmediateReads() override {
        // The driver applies no read time-out of its own: VMIN 1 and VTIME 0 make a read of an
        // empty queue report "would block" (a read of 0 then means a hang-up) and make poll wake
        // at the first byte.
        termios Settings{};
        tcgetattr(FFd, &Settings);
        Settings.c_cc[VMIN] = 1;
        Settings.c_cc[VTIME] = 0;
        return tcsetattr(FFd, TCSANOW, &Settings) == 0;
    }

    void DiscardInput() override { tcflush(FFd, TCIFLUSH); }

    long Write(const char* Data, std::size_t Count, unsigned long long TimeoutMs) override {
        std::size_t Written = 0;
        // Computed only when the line does not take the bytes at once, so that a single-byte
        // write costs one system call.
        bool HaveDeadline = false;
        TClock::time_point Deadline;
        for (;;) {
            ssize_t N = ::write(FFd, Data + Written, Count - Written);
            if (N > 0) {
                Written += static_cast<std::size_t>(N);
                if (Written == Count)
                    return static_cast<long>(Count);
                continue;
            }
            if (N < 0 && errno == EINTR)
                continue;
            if (N < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                NoteFailure();
                return -1; // hang-up (EIO) or another failure
            }
            if (!HaveDeadline) {
                Deadline = DeadlineAfter(TimeoutMs);
                HaveDeadline = true;
            }
            if (TClock::now() >= Deadline)
                return static_cast<long>(Written); // the write time-out cut the write short
            pollfd Poll{FFd, POLLOUT, 0};
            int Ready = PollUntil(&Poll, 1, Deadline);
            if (Ready < 0 && errno != EINTR)
                return -1;
            if (Ready > 0 && (Poll.revents & HangUpEvents)) {
                FHungUp = true;
                return -1;
            }
        }
    }

    long ReadQueued(char* Buffer, std::size_t Size) override {
        std::size_t Got = 0;
        while (Got < Size) {
            ssize_t N = ::read(FFd, Buffer + Got, Size - Got);
            if (N > 0) {
                Got += static_cast<std::size_t>(N);
                continue;
            }
            if (N < 0 && errno == EINTR)
                continue;
            if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // With VMIN 1 an empty queue gives EAGAIN, so 0 is a hung-up terminal; EIO is a far
            // end that went away (pseudo-terminal master closed, adapter pulled).
            FHungUp = true;
            return -1;
        }
        return static_cast<long>(Got);
    }

    long QueuedInput() override {
        int Queued = 0;
        if (ioctl(FFd, FIONREAD, &Queued) != 0 || Queued < 0)
            return -1;
        return Queued;
    }

    TWait WaitReadable(TClock::time_point Deadline, bool WantInput) override {
        pollfd Polls[2] = {{FStopFd, POLLIN, 0},
                           {FFd, static_cast<short>(WantInput ? POLLIN : 0), 0}};
        int Ready = PollUntil(Polls, 2, Deadline);
        if (Ready < 0)
            return errno == EINTR ? TWait::TimedOut : TWait::Gone;
        if (Ready == 0)
            return TWait::TimedOut;
        if (Polls[0].revents & POLLIN)
            return TWait::Stopped;
        if (Polls[1].revents & HangUpEvents) {
            FHungUp = true;
            return TWait::Gone;
        }
        return TWait::Ready;
    }

    void WaitForStop(TClock::time_point Deadline) override {
        pollfd Poll{FStopFd, POLLIN, 0};
        PollUntil(&Poll, 1, Deadline);
    }

    void Stop() override {
        std::uint64_t One = 1;
        // Only fails when the counter is already set, which wakes the waits just as well.
        [[maybe_unused]] ssize_t Ignored = ::write(FStopFd, &One, sizeof One);
    }

    void ResetStop() override {
        std::uint64_t Count;
        [[maybe_unused]] ssize_t Ignored = ::read(FStopFd, &Count, sizeof Count);
    }

    std::optional<std::uint64_t> LineErrorCount() override {
        serial_icounter_struct Counts{};
        if (ioctl(FFd, TIOCGICOUNT, &Counts) != 0)
            return std::nullopt;
        // The counters only grow (and wrap); the caller compares sums.
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(Counts.frame)) +
               static_cast<std::uint32_t>(Counts.overrun) +
               static_cast<std::uint32_t>(Counts.parity) + static_cast<std::uint32_t>(Counts.brk) +
               static_cast<std::uint32_t>(Counts.buf_overrun);
    }

    bool SetOutputLine(TOutputLine Line, bool Asserted, std::string& Reason) override {
        int Bits = Line == TOutputLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        if (ioctl(FFd, Asserted ? TIOCMBIS : TIOCMBIC, &Bits) == 0)
            return true;
        Reason = std::strerror(errno);
        return false;
    }

    std::optional<bool> InputLineAsserted(TInputLine Line, std::string& Reason) override {
        int Bits = 0;
        if (ioctl(FFd, TIOCMGET, &Bits) != 0) {
            Reason = std::strerror(errno);
            return std::nullopt;
        }
        int Bit = Line == TInputLine::Cts   ? TIOCM_CTS
                  : Line == TInputLine::Dsr ? TIOCM_DSR
                                            : TIOCM_CAR;
        return (Bits & Bit) != 0;
    }

    std::optional<TModemLines> ModemLines(std::string& Reason) override {
        int Bits = 0;
        if (ioctl(FFd, TIOCMGET, &Bits) != 0) {
            Reason = std::strerror(errno);
            return std::nullopt;
        }
        TModemLines Lines;
        Lines.Cts = (Bits & TIOCM_CTS) != 0;
        Lines.Dsr = (Bits & TIOCM_DSR) != 0;
        Lines.Dcd = (Bits & TIOCM_CAR) != 0;
        Lines.Ri = (Bits & TIOCM_RNG) != 0;
        Lines.Dtr = (Bits & TIOCM_DTR) != 0;
        Lines.Rts = (Bits & TIOCM_RTS) != 0;
        return Lines;
    }

    bool HungUp() const override { return FHungUp; }

private:
    // EIO is a far end that went away (pseudo-terminal master closed, adapter pulled).
    void NoteFailure() {
        if (errno == EIO)
            FHungUp = true;
    }

    std::atomic<bool> FHungUp{false};
    int FFd;
    int FStopFd; // eventfd: readable once a stop is requested
};

} // namespace

std::unique_ptr<TSerialLine> TSerialLine::Open(const std::string& Device) {
    int Fd = ::open(Device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0)
        return nullptr;
    // Exclusive use: an advisory lock first, so that a port another program holds is refused
    // before this one touches the terminal's exclusive mode on that program's behalf.
    if (!isatty(Fd) || flock(Fd, LOCK_EX | LOCK_NB) != 0 || ioctl(Fd, TIOCEXCL) != 0) {
        ::close(Fd);
        return nullptr;
    }
    int StopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (StopFd < 0) {
        ioctl(Fd, TIOCNXCL);
        ::close(Fd);
        return nullptr;
    }
    return std::make_unique<TPosixSerialLine>(Fd, StopFd);
}

bool TSerialLine::NamesDevice(const std::string& Name) {
    return Name.find('/') != std::string::npos;
}

std::string TSerialLine::DefaultDevice(int Index) {
    return "/dev/ttyS" + std::to_string(Index);
}
