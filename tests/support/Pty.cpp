/*
 * Wraps a pseudo-terminal pair whose master side, made non-blocking, plays the far end of a serial
 * line. The constructor opens the pair in raw mode at 9600 baud. Write, ReadAvailable and
 * ReadExactly each loop on poll against a deadline from RemainingMs, so a stalled line returns
 * what was done instead of blocking. The pending counts and the settings come from ioctl and
 * tcgetattr, and a closed side has its descriptor set to -1, which each method checks.
 */
#include "tests/support/Pty.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

// Milliseconds left, rounded up so 0.4 ms still polls for 1 ms instead of 0. A past deadline gives
// 0, and a huge one is clamped to INT_MAX, the limit of poll's int timeout.
int RemainingMs(TClock::time_point Deadline) {
    auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    if (Left < 0)
        return 0;
    return Left > INT_MAX ? INT_MAX : static_cast<int>(Left);
}

} // namespace

TPty::TPty() {
    char Name[PATH_MAX] = {};
    termios Raw{};
    cfmakeraw(&Raw);
    cfsetispeed(&Raw, B9600);
    cfsetospeed(&Raw, B9600);
    // openpty applies Raw to the slave, so it starts without echo or line editing, and writes the
    // slave's path into Name.
    if (openpty(&FMasterFd, &FSlaveFd, Name, &Raw, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    FSlavePath = Name;
    // Close-on-exec keeps both descriptors out of programs the test starts.
    fcntl(FMasterFd, F_SETFD, FD_CLOEXEC);
    fcntl(FSlaveFd, F_SETFD, FD_CLOEXEC);
    // With a non-blocking master, a full line makes write fail with EAGAIN instead of hanging, and
    // Write then polls for room.
    fcntl(FMasterFd, F_SETFL, fcntl(FMasterFd, F_GETFL) | O_NONBLOCK);
}

TPty::~TPty() {
    CloseMaster();
    CloseSlave();
}

// Partial writes advance Done and EINTR retries. EAGAIN or a zero write polls for room within what
// is left of the 2 s, while any other error, a closed master or the deadline returns false.
bool TPty::Write(const std::string& Bytes) {
    auto Deadline = TClock::now() + std::chrono::seconds(2);
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        if (FMasterFd < 0)
            return false;
        ssize_t N = ::write(FMasterFd, Bytes.data() + Done, Bytes.size() - Done);
        if (N > 0) {
            Done += static_cast<std::size_t>(N);
            continue;
        }
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0 && errno != EAGAIN)
            return false;
        pollfd P{FMasterFd, POLLOUT, 0};
        int Wait = RemainingMs(Deadline);
        if (Wait == 0 || ::poll(&P, 1, Wait) <= 0)
            return false;
    }
    return true;
}

// Before the first byte, waits until the Deadline. After it, each poll lasts at most Quiet: with
// Wait 500 and Quiet 20, data at 100 ms followed by silence returns at about 120 ms.
std::string TPty::ReadAvailable(std::chrono::milliseconds Wait, std::chrono::milliseconds Quiet) {
    std::string Result;
    auto Deadline = TClock::now() + Wait;
    while (FMasterFd >= 0) {
        auto Until = Deadline;
        if (!Result.empty())
            Until = std::min(Deadline, TClock::now() + Quiet);
        pollfd P{FMasterFd, POLLIN, 0};
        int Ready = ::poll(&P, 1, RemainingMs(Until));
        if (Ready < 0 && errno == EINTR)
            continue;
        // A hang-up without POLLIN, a timeout or a poll error ends reading with what has been
        // collected.
        if (Ready <= 0 || !(P.revents & POLLIN))
            break;
        char Buffer[4096];
        ssize_t N = ::read(FMasterFd, Buffer, sizeof Buffer);
        if (N <= 0)
            break;
        Result.append(Buffer, static_cast<std::size_t>(N));
    }
    return Result;
}

std::string TPty::ReadExactly(std::size_t Count, std::chrono::milliseconds Timeout) {
    std::string Result;
    auto Deadline = TClock::now() + Timeout;
    while (FMasterFd >= 0 && Result.size() < Count) {
        pollfd P{FMasterFd, POLLIN, 0};
        int Ready = ::poll(&P, 1, RemainingMs(Deadline));
        if (Ready < 0 && errno == EINTR)
            continue;
        if (Ready <= 0 || !(P.revents & POLLIN))
            break;
        char Buffer[4096];
        // Capping the read at what is still wanted leaves any later bytes for the next call.
        std::size_t Want = std::min(sizeof Buffer, Count - Result.size());
        ssize_t N = ::read(FMasterFd, Buffer, Want);
        if (N <= 0)
            break;
        Result.append(Buffer, static_cast<std::size_t>(N));
    }
    return Result;
}

// FIONREAD on the master counts bytes the slave wrote; any failure is reported as 0.
std::size_t TPty::PendingFromSlave() const {
    int N = 0;
    if (FMasterFd < 0 || ioctl(FMasterFd, FIONREAD, &N) != 0 || N < 0)
        return 0;
    return static_cast<std::size_t>(N);
}

std::size_t TPty::PendingToSlave() const {
    int N = 0;
    if (FSlaveFd < 0 || ioctl(FSlaveFd, FIONREAD, &N) != 0 || N < 0)
        return 0;
    return static_cast<std::size_t>(N);
}

termios TPty::SlaveTermios() const {
    termios T{};
    // On Linux the master side reports the slave's settings.
    int Fd = FMasterFd >= 0 ? FMasterFd : FSlaveFd;
    if (Fd < 0 || tcgetattr(Fd, &T) != 0)
        throw std::runtime_error(std::string("tcgetattr: ") + std::strerror(errno));
    return T;
}

int TPty::SlaveBaudRate() const {
    termios T = SlaveTermios();
    return SpeedToBaudRate(cfgetospeed(&T));
}

void TPty::CloseSlave() {
    if (FSlaveFd >= 0)
        ::close(FSlaveFd);
    FSlaveFd = -1;
}

void TPty::CloseMaster() {
    if (FMasterFd >= 0)
        ::close(FMasterFd);
    FMasterFd = -1;
}

// Constants not listed, such as B50, give 0.
int TPty::SpeedToBaudRate(speed_t Speed) {
    switch (Speed) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}
