#include "HostLine.h"

#include "core/Exception.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

speed_t SpeedOf(std::uint32_t Baud) {
    switch (Baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        throw Exception("No such speed " + std::to_string(Baud));
    }
}

} // namespace

THostLine::THostLine(const std::string& Path, std::uint32_t Baud) {
    FFd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0)
        throw Exception("Cannot open " + Path + ": " + std::strerror(errno));
    termios Settings{};
    ::tcgetattr(FFd, &Settings);
    ::cfmakeraw(&Settings);
    Settings.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(FFd, TCSANOW, &Settings);
    SetSpeed(Baud);
}

THostLine::~THostLine() {
    if (FFd >= 0)
        ::close(FFd);
}

void THostLine::SetSpeed(std::uint32_t Baud) {
    termios Settings{};
    ::tcgetattr(FFd, &Settings);
    ::cfsetispeed(&Settings, SpeedOf(Baud));
    ::cfsetospeed(&Settings, SpeedOf(Baud));
    ::tcsetattr(FFd, TCSANOW, &Settings);
}

bool THostLine::Write(const std::vector<std::uint8_t>& Bytes) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        ssize_t Written = ::write(FFd, Bytes.data() + Done, Bytes.size() - Done);
        if (Written > 0) {
            Done += static_cast<std::size_t>(Written);
        } else if (Written < 0 && errno == EAGAIN) {
            pollfd Fd{FFd, POLLOUT, 0};
            ::poll(&Fd, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> THostLine::Read(std::size_t Count, std::chrono::milliseconds Timeout) {
    std::vector<std::uint8_t> Got;
    while (Got.size() < Count && !FHungUp) {
        pollfd Fd{FFd, POLLIN, 0};
        if (::poll(&Fd, 1, static_cast<int>(Timeout.count())) <= 0)
            break;
        if (Fd.revents & POLLIN) {
            std::uint8_t Buffer[512];
            std::size_t Want = std::min(sizeof(Buffer), Count - Got.size());
            ssize_t Read = ::read(FFd, Buffer, Want);
            if (Read > 0) {
                Got.insert(Got.end(), Buffer, Buffer + Read);
                continue;
            }
            if (Read < 0 && errno == EAGAIN)
                continue;
            FHungUp = true;
        } else if (Fd.revents & (POLLHUP | POLLERR)) {
            FHungUp = true;
        }
    }
    return Got;
}

std::vector<std::uint8_t> THostLine::Exchange(const std::vector<std::uint8_t>& Bytes,
                                              std::size_t Count,
                                              std::chrono::milliseconds Timeout) {
    Write(Bytes);
    return Read(Count, Timeout);
}

void THostLine::Purge() {
    ::tcflush(FFd, TCIFLUSH);
}
