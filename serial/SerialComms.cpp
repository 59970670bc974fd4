#include "serial/SerialComms.h"

#include "core/Exception.h"
#include "serial/MessageClient.h"
#include "serial/SerialReceiverThread.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

std::mutex& DevicePathLock() {
    static std::mutex Lock;
    return Lock;
}

std::array<std::string, CommPortCount>& DevicePaths() {
    static std::array<std::string, CommPortCount> Paths = [] {
        std::array<std::string, CommPortCount> Defaults;
        for (int I = 0; I < CommPortCount; ++I)
            Defaults[I] = TSerialComms::DefaultDevicePath(static_cast<TCommPort>(I));
        return Defaults;
    }();
    return Paths;
}

bool InRange(TCommPort Port) {
    return static_cast<int>(Port) < CommPortCount;
}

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

// Waits in the kernel on one descriptor until Deadline; the deadline is kept on the monotonic
// clock, so a change of the wall clock neither shortens nor stretches the wait.
int PollUntil(pollfd& Poll, TClock::time_point Deadline) {
    auto Left = Deadline - TClock::now();
    if (Left < TClock::duration::zero())
        Left = TClock::duration::zero();
    auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Left);
    timespec Wait{};
    Wait.tv_sec = static_cast<time_t>(Seconds.count());
    Wait.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Left - Seconds).count());
    return ppoll(&Poll, 1, &Wait, nullptr);
}

// A time-out in ms as a deadline on the monotonic clock. Time-outs are cut at 2^32-1 ms (49 days),
// which keeps the sum far from the clock's range.
TClock::time_point DeadlineAfter(unsigned long long Ms) {
    return TClock::now() +
           std::chrono::milliseconds(std::min<unsigned long long>(Ms, 0xFFFFFFFFull));
}

constexpr short HangUpEvents = POLLHUP | POLLERR | POLLNVAL;

} // namespace

TSerialComms::TSerialComms(TComponent* AOwner)
    : TComponent(AOwner), FInput(static_cast<std::size_t>(InputBufferSize)) {
    SetCommPort(spCOM1);
    SetBaud(cb9600);
    SetDataRxd(nullptr);
    // The message window is the one hosted by the owner or the nearest owner above it.
    for (TComponent* Candidate = Owner(); Candidate; Candidate = Candidate->Owner()) {
        FMessageClient = Candidate->HostedMessageClient();
        if (FMessageClient)
            break;
    }
    if (!FMessageClient)
        throw Exception("Unable to hook windowed control");
}

TSerialComms::~TSerialComms() {
    Close();
    // The handlers stay attached after a failed Open and a timer may still be armed: neither
    // may reach this object once it is gone.
    ClearTimeout();
    if (FHandlersAttached)
        FMessageClient->ClearMessageHandlers();
}

bool TSerialComms::IsOpen() const {
    return FFd >= 0;
}

void TSerialComms::Open() {
    if (FFd >= 0)
        throw Exception("Communications port already open");

    FMessageClient->SetMessageHandlers([this](unsigned Message) { DataRxTimeout(Message); },
                                       [this](unsigned Message) { DataRxd(Message); });
    FHandlersAttached = true;

    int Fd = ::open(DeviceToOpen().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0)
        throw Exception("Unable to open communications port");
    // Exclusive use: an advisory lock first, so that a port another program holds is refused
    // before this one touches the terminal's exclusive mode on that program's behalf.
    if (!isatty(Fd) || flock(Fd, LOCK_EX | LOCK_NB) != 0 || ioctl(Fd, TIOCEXCL) != 0) {
        ::close(Fd);
        throw Exception("Unable to open communications port");
    }
    FFd = Fd;
    FLinesHeld = false;
    FHungUp = false;
    {
        std::lock_guard Guard(FInputLock);
        FInputHead = FInputTail = 0;
    }
    // Errors counted before this opening are not ours.
    serial_icounter_struct Counts{};
    FErrorCountersSupported = ioctl(FFd, TIOCGICOUNT, &Counts) == 0;
    FLastErrorCount = 0;
    if (FErrorCountersSupported)
        TakeLineErrors();

    try {
        SetTimeout();
        SetBaud(FBaud);
        // What the line queued before this opening belongs to an earlier conversation: a real
        // port drops it at its last close, but a pseudo-terminal whose far end stays open keeps
        // the replies a killed programmer never read.
        tcflush(FFd, TCIFLUSH);
        SetDataRxd(FOnDataRxd);
    } catch (...) {
        Close();
        throw;
    }
}

void TSerialComms::Close() {
    if (FFd < 0)
        return;
    FReceiverThread.reset();
    FMessageClient->ClearMessageHandlers();
    FHandlersAttached = false;
    CleanUp();
    ioctl(FFd, TIOCNXCL);
    ::close(FFd); // also releases the advisory lock
    FFd = -1;
}

void TSerialComms::SetCommPort(TCommPort Port) {
    FCommPort = Port;
    if (FFd >= 0) {
        Close();
        Open();
    }
}

std::string TSerialComms::DeviceToOpen() const {
    return FPortDevice.empty() ? DevicePath(FCommPort) : FPortDevice;
}

void TSerialComms::SetPortDevice(const std::string& Path) {
    FPortDevice = Path;
}

void TSerialComms::SetBaud(TCommBaud Baud) {
    FBaud = Baud;
    if (FFd < 0)
        return;
    termios Settings{};
    if (tcgetattr(FFd, &Settings) != 0) {
        // A terminal whose far end went away refuses even to tell its settings.
        if (errno == EIO)
            FHungUp = true;
        throw Exception("Unable to fetch existing port setup");
    }
    // Raw 8N1: no input or output processing, no parity, receiver on, modem lines ignored, no
    // hardware or software flow control. VMIN and VTIME belong to SetTimeout.
    Settings.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                          ICRNL | IXON | IXOFF | IXANY | IMAXBEL | IUCLC | IUTF8);
    Settings.c_oflag &= ~OPOST;
    Settings.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    Settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    Settings.c_cflag |= CS8 | CLOCAL | CREAD;
    speed_t Speed = SpeedOf(GetBaudRate());
    // Applied at once and without a flush, so unread input survives a change of speed.
    if (cfsetispeed(&Settings, Speed) != 0 || cfsetospeed(&Settings, Speed) != 0 ||
        tcsetattr(FFd, TCSANOW, &Settings) != 0)
        throw Exception("Unable to set new baud rate");
    // tcsetattr succeeds when any part was applied; the speed is the part that matters.
    termios Applied{};
    if (tcgetattr(FFd, &Applied) != 0 || cfgetospeed(&Applied) != Speed)
        throw Exception("Unable to set new baud rate");
    // DTR and RTS off, unless a fixture's sequence holds them (a panel kept in boot mode must
    // stay there across the session's change of speed); a pseudo-terminal has no modem lines
    // and refuses, which is harmless.
    if (!FLinesHeld) {
        int Lines = TIOCM_DTR | TIOCM_RTS;
        ioctl(FFd, TIOCMBIC, &Lines);
    }
}

int TSerialComms::GetBaudRate() const {
    return BaudRateOf(FBaud);
}

int BaudRateOf(TCommBaud Baud) {
    switch (Baud) {
    case cb9600:
        return 9600;
    case cb19200:
        return 19200;
    case cb38400:
        return 38400;
    case cb57600:
        return 57600;
    case cb115200:
        return 115200;
    default:
        return 9600;
    }
}

void TSerialComms::SetTimeout() {
    if (FFd < 0)
        throw Exception("Communications port is not open");
    // The driver applies no read time-out of its own: VMIN 1 and VTIME 0 make a read of an empty
    // queue report "would block" (a read of 0 then means a hang-up) and make poll wake at the
    // first byte. The write time-out (50 ms per byte) is kept by Write itself.
    termios Settings{};
    tcgetattr(FFd, &Settings);
    Settings.c_cc[VMIN] = 1;
    Settings.c_cc[VTIME] = 0;
    if (tcsetattr(FFd, TCSANOW, &Settings) != 0)
        throw Exception("Unable set communications port timeout");
}

void TSerialComms::PurgeComms() {
    if (FFd < 0)
        return;
    std::lock_guard Guard(FInputLock);
    tcflush(FFd, TCIFLUSH);
    FInputHead = FInputTail = 0;
}

void TSerialComms::CleanUp() {
    if (FFd < 0)
        return;
    TakeLineErrors();
    PurgeComms();
}

int TSerialComms::Write(char Data) {
    return Write(&Data, 1);
}

int TSerialComms::Write(const char* Text) {
    if (!Text)
        return 0;
    std::size_t Length = std::strlen(Text);
    return Write(Text, static_cast<int>(std::min<std::size_t>(Length, INT_MAX)));
}

int TSerialComms::Write(const char* Buffer, int Count) {
    if (FFd < 0 || !Buffer || Count <= 0)
        return 0;
    int Written = 0;
    // Computed only when the line does not take the bytes at once, so that a single-byte
    // write costs one system call.
    bool HaveDeadline = false;
    TClock::time_point Deadline;
    for (;;) {
        ssize_t N = ::write(FFd, Buffer + Written, static_cast<std::size_t>(Count - Written));
        if (N > 0) {
            Written += static_cast<int>(N);
            if (Written == Count)
                return Count;
            continue;
        }
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (errno == EIO)
                FHungUp = true;
            return 0; // hang-up (EIO) or another failure
        }
        if (!HaveDeadline) {
            Deadline =
                DeadlineAfter(static_cast<unsigned long long>(Count) * WriteTimeoutPerByteMs);
            HaveDeadline = true;
        }
        if (TClock::now() >= Deadline)
            return Written; // the line's write time-out cut the write short
        pollfd Poll{FFd, POLLOUT, 0};
        int Ready = PollUntil(Poll, Deadline);
        if (Ready < 0 && errno != EINTR)
            return 0;
        if (Ready > 0 && (Poll.revents & HangUpEvents)) {
            FHungUp = true;
            return 0;
        }
    }
}

int TSerialComms::Read(char& Data, unsigned long Timeout) {
    return Read(&Data, 1, Timeout);
}

bool TSerialComms::FillInput() {
    // Caller holds FInputLock.
    if (FInputHead == FInputTail)
        FInputHead = FInputTail = 0;
    for (;;) {
        if (FInputTail == FInput.size()) {
            if (FInputHead == 0)
                return true; // full: the rest waits in the driver's queue
            std::memmove(FInput.data(), FInput.data() + FInputHead, FInputTail - FInputHead);
            FInputTail -= FInputHead;
            FInputHead = 0;
        }
        ssize_t N = ::read(FFd, FInput.data() + FInputTail, FInput.size() - FInputTail);
        if (N > 0) {
            FInputTail += static_cast<std::size_t>(N);
            continue;
        }
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // With VMIN 1 an empty queue gives EAGAIN, so 0 is a hung-up terminal; EIO is a far end
        // that went away (pseudo-terminal master closed, adapter pulled).
        FHungUp = true;
        return false;
    }
}

int TSerialComms::Read(char* Buffer, int Count, unsigned long Timeout) {
    if (FFd < 0 || !Buffer || Count <= 0)
        return 0;
    // The deadline is taken only when a pass falls short, so a read of queued bytes costs no
    // clock reading.
    bool HaveDeadline = false;
    TClock::time_point Deadline;
    for (;;) {
        // One poll: take the error flags, move what the driver holds into our buffer, and
        // deliver when no error was flagged and enough bytes are there.
        bool LineError = TakeLineErrors();
        {
            std::lock_guard Guard(FInputLock);
            if (!FillInput()) {
                // The device is gone, and with it what it had delivered.
                FInputHead = FInputTail = 0;
                return 0;
            }
            if (!LineError && InputCount() >= Count) {
                std::memcpy(Buffer, FInput.data() + FInputHead, static_cast<std::size_t>(Count));
                FInputHead += static_cast<std::size_t>(Count);
                return Count;
            }
        }
        if (!HaveDeadline) {
            Deadline = DeadlineAfter(Timeout);
            HaveDeadline = true;
        }
        if (TClock::now() >= Deadline)
            return 0;
        if (LineError)
            continue; // the bytes are delivered on the next pass
        // Sleep in the kernel until a byte arrives, the line hangs up or the time is up. A read
        // larger than our buffer can never be satisfied: then only a hang-up ends the wait early.
        pollfd Poll{FFd, static_cast<short>(Count > InputBufferSize ? 0 : POLLIN), 0};
        int Ready = PollUntil(Poll, Deadline);
        if (Ready < 0 && errno != EINTR)
            return 0;
        if (Ready > 0 && (Poll.revents & HangUpEvents)) {
            FHungUp = true;
            std::lock_guard Guard(FInputLock);
            FInputHead = FInputTail = 0;
            return 0;
        }
    }
}

int TSerialComms::GetAvailableByteCount() {
    if (FFd < 0)
        return 0;
    TakeLineErrors();
    int Queued = 0;
    if (ioctl(FFd, FIONREAD, &Queued) != 0 || Queued < 0)
        return 0;
    std::lock_guard Guard(FInputLock);
    long long Total = static_cast<long long>(Queued) + InputCount();
    return static_cast<int>(std::min<long long>(Total, INT_MAX));
}

bool TSerialComms::TakeLineErrors() {
    if (FFd < 0 || !FErrorCountersSupported)
        return false;
    serial_icounter_struct Counts{};
    if (ioctl(FFd, TIOCGICOUNT, &Counts) != 0)
        return false;
    // The counters only grow (and wrap); any change since the last poll is a new error.
    std::uint64_t Errors = static_cast<std::uint32_t>(Counts.frame) +
                           static_cast<std::uint64_t>(static_cast<std::uint32_t>(Counts.overrun)) +
                           static_cast<std::uint32_t>(Counts.parity) +
                           static_cast<std::uint32_t>(Counts.brk) +
                           static_cast<std::uint32_t>(Counts.buf_overrun);
    return FLastErrorCount.exchange(Errors) != Errors;
}

std::string TSerialComms::DefaultDevicePath(TCommPort Port) {
    return "/dev/ttyS" + std::to_string(static_cast<int>(Port));
}

void TSerialComms::SetDevicePath(TCommPort Port, const std::string& Path) {
    if (!InRange(Port))
        return; // there is no such port to map
    std::lock_guard Guard(DevicePathLock());
    DevicePaths()[Port] = Path.empty() ? DefaultDevicePath(Port) : Path;
}

std::string TSerialComms::DevicePath(TCommPort Port) {
    if (!InRange(Port))
        return DefaultDevicePath(Port);
    std::lock_guard Guard(DevicePathLock());
    return DevicePaths()[Port];
}

void TSerialComms::ResetDevicePaths() {
    std::lock_guard Guard(DevicePathLock());
    for (int I = 0; I < CommPortCount; ++I)
        DevicePaths()[I] = DefaultDevicePath(static_cast<TCommPort>(I));
}

// Receiver thread and notifications.

void TSerialComms::SetDataRxd(TDataRxdEvent Handler) {
    if (FFd < 0) {
        FOnDataRxd = std::move(Handler);
        return;
    }
    if (Handler) {
        // The receiver thread never calls the handler (DataRxd does, on the owner's thread),
        // so it need not pause while the handler is replaced.
        FOnDataRxd = std::move(Handler);
        if (!FReceiverThread)
            FReceiverThread = std::make_unique<TSerialReceiverThread>(this);
    } else if (FReceiverThread) {
        FReceiverThread.reset();
        FOnDataRxd = nullptr;
    }
}

void TSerialComms::StartTimeout(TRxTimeoutEvent Handler, unsigned int Period) {
    if (FTimerId != 0)
        ClearTimeout();
    OnRxTimeout = std::move(Handler);
    FTimerId = FMessageClient->SetTimer(Period);
}

void TSerialComms::ClearTimeout() {
    if (FTimerId == 0)
        return;
    FMessageClient->KillTimer(FTimerId);
    FTimerId = 0;
}

void TSerialComms::DataRxd(unsigned /*Message*/) {
    TDataRxdEvent Handler = FOnDataRxd;
    if (!Handler)
        return;
    std::string Received;
    {
        std::lock_guard Guard(FReceiveLock);
        if (FReceiveBuffer.empty())
            return;
        Received.swap(FReceiveBuffer);
    }
    // Delivered outside the receive lock, so the receiver thread keeps collecting meanwhile
    // and a handler may close the port without waiting on itself.
    for (char Byte : Received) {
        char Data = Byte;
        Handler(this, Data);
    }
}

void TSerialComms::DataRxTimeout(unsigned /*Message*/) {
    ClearTimeout();
    TRxTimeoutEvent Handler = OnRxTimeout;
    if (Handler)
        Handler(this);
}
