#include "sim/SimulatedPanel.h"

#include "core/Exception.h"
#include "image/BinaryImage.h"
#include "image/HexWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A serial byte is a start bit, eight data bits and a stop bit.
std::chrono::nanoseconds ByteTime(std::uint32_t Baud) {
    if (Baud == 0)
        return 0ns;
    return std::chrono::nanoseconds(10'000'000'000LL / Baud);
}

std::uint32_t SpeedToBaud(speed_t Speed) {
    switch (Speed) {
    case B0:
        return 0;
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
        return static_cast<std::uint32_t>(Speed);
    }
}

constexpr auto SpeedWatchInterval = 100ms;
constexpr auto OutputBurst = 4ms;

std::string SystemError(const std::string& What) {
    return What + ": " + std::strerror(errno);
}

void CloseFd(int& Fd) {
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

} // namespace

TSimulatedPanel::TSimulatedPanel(TSimOptions Options)
    : FOptions(std::move(Options)), FDevice(static_cast<const TDeviceOptions&>(FOptions)),
      FLines(FOptions.Fixture) {}

TSimulatedPanel::~TSimulatedPanel() {
    Stop();
}

void TSimulatedPanel::Start() {
    if (FRunning)
        return;
    const bool Replug = FLoaded;
    if (!FLoaded) {
        std::lock_guard Guard(FLock);
        if (!FOptions.ImageFile.empty()) {
            TBinaryImage Image(TM16CDevice::FlashStart, TM16CDevice::FlashSize);
            Image.LoadFromHexFile(FOptions.ImageFile);
            FDevice.LoadImage(Image);
        }
        if (FOptions.ID)
            FDevice.SetStoredID(*FOptions.ID);
        FLoaded = true;
    }

    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0)
        throw Exception(SystemError("Cannot open a pseudo-terminal"));
    char Name[128];
    if (::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0 ||
        ::ptsname_r(FMaster, Name, sizeof(Name)) != 0) {
        std::string Message = SystemError("Cannot prepare the pseudo-terminal");
        CloseLine();
        throw Exception(Message);
    }
    FSlavePath = Name;
    FSlave = ::open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FSlave < 0) {
        std::string Message = SystemError("Cannot open " + FSlavePath);
        CloseLine();
        throw Exception(Message);
    }
    // Raw until the host sets the line up itself, so nothing is echoed or translated.
    termios Settings{};
    ::tcgetattr(FSlave, &Settings);
    ::cfmakeraw(&Settings);
    ::cfsetispeed(&Settings, B9600);
    ::cfsetospeed(&Settings, B9600);
    ::tcsetattr(FSlave, TCSANOW, &Settings);
    ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);

    int Pipe[2];
    if (::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::string Message = SystemError("Cannot create a pipe");
        CloseLine();
        throw Exception(Message);
    }
    FWakeRead = Pipe[0];
    FWakeWrite = Pipe[1];

    if (!FOptions.LinkPath.empty()) {
        struct stat Info {};
        if (::lstat(FOptions.LinkPath.c_str(), &Info) == 0 && S_ISLNK(Info.st_mode))
            ::unlink(FOptions.LinkPath.c_str()); // left behind by an earlier run
        if (::symlink(FSlavePath.c_str(), FOptions.LinkPath.c_str()) != 0) {
            std::string Message = SystemError("Cannot create the link " + FOptions.LinkPath);
            CloseLine();
            CloseFd(FWakeRead);
            CloseFd(FWakeWrite);
            throw Exception(Message);
        }
        FLinkMade = true;
    }

    if (!FOptions.LogFile.empty()) {
        // A new line to the same panel goes on with its transcript.
        FLog = std::fopen(FOptions.LogFile.c_str(), Replug ? "a" : "w");
        if (!FLog) {
            std::string Message = SystemError("Cannot create " + FOptions.LogFile);
            Stop();
            throw Exception(Message);
        }
    }

    FStartTime = TSimClock::now();
    LogNote(FStartTime, "panel on " + FSlavePath + " at 9600 bit/s");
    FLineClosed = false;
    FHangUpDeadline.reset();
    FInput.clear();
    FOutput.clear();
    FOutputHead = 0;
    FOutputBlocked = false;
    FStopRequested = false;
    FRunning = true;
    {
        std::lock_guard Guard(FLock);
        FServing = true;
        FRestartsWanted = FRestartsDone = 0;
    }
    FThread = std::thread([this] { Run(); });
}

void TSimulatedPanel::Stop() {
    if (FThread.joinable()) {
        FStopRequested = true;
        char Byte = 0;
        [[maybe_unused]] auto Written = ::write(FWakeWrite, &Byte, 1);
        FThread.join();
    }
    FRunning = false;
    CloseLine();
    CloseFd(FWakeRead);
    CloseFd(FWakeWrite);
    if (FLinkMade) {
        ::unlink(FOptions.LinkPath.c_str());
        FLinkMade = false;
    }
    std::lock_guard Guard(FLock);
    if (FLog) {
        std::fclose(FLog);
        FLog = nullptr;
    }
}

void TSimulatedPanel::CloseLine() {
    CloseFd(FMaster);
    CloseFd(FSlave);
}

void TSimulatedPanel::Run() {
    try {
        Serve();
    } catch (const std::exception& Error) {
        LogNote(TSimClock::now(), std::string("panel stopped: ") + Error.what());
    }
    std::lock_guard Guard(FLock);
    FServing = false;
    FRestarted.notify_all();
}

std::uint32_t TSimulatedPanel::HostSpeed(bool Output) {
    termios Settings{};
    if (FSlave < 0 || ::tcgetattr(FSlave, &Settings) != 0)
        return 0;
    std::uint32_t Out = SpeedToBaud(::cfgetospeed(&Settings));
    if (Output)
        return Out;
    std::uint32_t In = SpeedToBaud(::cfgetispeed(&Settings));
    return In == 0 ? Out : In; // input speed 0 means "same as output"
}

void TSimulatedPanel::Serve() {
    FNextArrival = TSimClock::now();
    FNextTransmit = FNextArrival;
    TSimTime NextSpeedWatch = FNextArrival;
    while (!FStopRequested) {
        TSimTime Now = TSimClock::now();
        // Bytes are judged by the speed when they come; between them the speed is watched
        // only for the log, so rarely enough that an idle panel costs next to nothing.
        if (Now >= NextSpeedWatch) {
            WatchLineSpeed(Now);
            NextSpeedWatch = Now + SpeedWatchInterval;
        }

        TSimTime Wake = NextSpeedWatch;
        {
            std::lock_guard Guard(FLock);
            if (!FInput.empty()) {
                // Host bytes on their way are taken when the device can act on one of them,
                // each still at its own arrival time: a page program is one wake, not 259.
                std::size_t Ahead = std::min(FDevice.BytesBeforeAction(), FInput.size());
                Wake = std::min(Wake, FInput[Ahead - 1].Arrival);
            }
            if (FDevice.BusyUntil())
                Wake = std::min(Wake, *FDevice.BusyUntil());
        }
        bool WriteNow = false;
        if (FOutputHead < FOutput.size() && !FOutputBlocked) {
            TSimTime Due = OutputDue(Now);
            Wake = std::min(Wake, Due);
            WriteNow = Due <= Now;
        }
        if (FHangUpDeadline && !FLineClosed)
            Wake = std::min(Wake, Now + 1ms);

        pollfd Fds[2] = {{FWakeRead, POLLIN, 0}, {FMaster, 0, 0}};
        int Count = 1;
        if (!FLineClosed) {
            Fds[1].events = POLLIN;
            if (WriteNow || FOutputBlocked)
                Fds[1].events |= POLLOUT;
            Count = 2;
        }
        auto Wait = std::chrono::ceil<std::chrono::milliseconds>(Wake - Now).count();
        if (::poll(Fds, Count, static_cast<int>(std::max<long long>(Wait, 0))) < 0 &&
            errno != EINTR)
            throw Exception(SystemError("poll"));
        if (Fds[0].revents & POLLIN) {
            char Drain[16];
            while (::read(FWakeRead, Drain, sizeof(Drain)) > 0) {
            }
        }
        Now = TSimClock::now();
        if (Count == 2 && (Fds[1].revents & POLLOUT))
            FOutputBlocked = false;
        if (Count == 2 && (Fds[1].revents & POLLIN))
            ReadInput(Now);
        TakeInput(Now);
        Transmit(Now);
        if (FHangUpDeadline)
            HangUp(Now);
        bool RestartWanted;
        {
            std::lock_guard Guard(FLock);
            RestartWanted = FRestartsWanted != FRestartsDone;
        }
        if (RestartWanted)
            Restart(Now);
    }
}

std::uint32_t TSimulatedPanel::WatchLineSpeed(TSimTime Now) {
    if (FLineClosed)
        return FLastLineSpeed;
    std::uint32_t Speed = HostSpeed(true);
    if (Speed != FLastLineSpeed) {
        FLastLineSpeed = Speed;
        std::lock_guard Guard(FLock);
        FLineSpeeds.push_back(Speed);
        LogNote(Now, "host set " + std::to_string(Speed) + " bit/s");
    }
    return Speed;
}

bool TSimulatedPanel::ReadInput(TSimTime Now) {
    if (FLineClosed)
        return false;
    std::uint8_t Buffer[512];
    ssize_t Got = ::read(FMaster, Buffer, sizeof(Buffer));
    if (Got <= 0)
        return false;
    if (!FollowFixtureLines(Now)) {
        LogNote(Now, std::to_string(Got) + " host bytes ignored: " +
                         (FLines.InReset() ? "CPU held in reset" : "CPU runs its program"));
        return true;
    }
    // Judged when it reaches us: the host changes speed only between exchanges.
    std::uint32_t Baud = WatchLineSpeed(Now);
    for (ssize_t i = 0; i < Got; ++i) {
        TSimTime Arrival = Now;
        if (FOptions.Pace) {
            Arrival = std::max(Now, FNextArrival) + ByteTime(Baud);
            FNextArrival = Arrival;
        }
        FInput.push_back({Buffer[i], Baud, Arrival});
    }
    return true;
}

bool TSimulatedPanel::FollowFixtureLines(TSimTime Now) {
    if (!FOptions.Fixture.Wired())
        return true;
    // The changes the host made before these bytes reached us; later ones wait for later bytes.
    const bool Started = FLines.Advance(Now);
    const std::string Note = FLines.TakeNote();
    if (!Note.empty())
        LogNote(Now, Note);
    if (Started) {
        // A CPU that starts anew has nothing of its old conversation.
        std::lock_guard Guard(FLock);
        FInput.clear();
        FOutput.clear();
        FOutputHead = 0;
        FOutputBlocked = false;
        FNextArrival = Now;
        FNextTransmit = Now;
        FDevice.Reset();
    }
    return FLines.BootLoaderRuns();
}

void TSimulatedPanel::TakeInput(TSimTime Now) {
    std::lock_guard Guard(FLock);
    std::size_t Taken = 0;
    bool WasEmpty = FOutputHead >= FOutput.size();
    for (; Taken < FInput.size() && FInput[Taken].Arrival <= Now; ++Taken) {
        const TPendingIn& In = FInput[Taken];
        // A panel that is not on the fixture hears nothing.
        if (FDevice.HungUp() || !FPresent.load())
            continue;
        std::uint32_t SpeedBefore = FDevice.Baud();
        std::uint64_t LostBefore = FDevice.Counters().BytesLost;
        FDevice.Receive(In.Value, In.Baud, In.Arrival, FOutput);
        Log(In.Arrival, true, In.Value, In.Baud != SpeedBefore,
            FDevice.Counters().BytesLost != LostBefore);
        if (FDevice.Baud() != SpeedBefore)
            LogNote(In.Arrival, "panel switches to " + std::to_string(FDevice.Baud()) +
                                    " bit/s after its echo");
    }
    FInput.erase(FInput.begin(), FInput.begin() + static_cast<std::ptrdiff_t>(Taken));
    FDevice.Advance(Now, FOutput);
    if (WasEmpty && FOutputHead < FOutput.size() && FOptions.Pace)
        FNextTransmit = std::max(FNextTransmit, Now) + ByteTime(FOutput[FOutputHead].Baud);
    if (FDevice.HungUp() && !FLineClosed && !FHangUpDeadline) {
        FHangUpDeadline = Now + 1s;
        LogNote(Now, "line hangs up");
    }
}

TSimTime TSimulatedPanel::OutputDue(TSimTime Now) const {
    if (!FOptions.Pace)
        return Now;
    // Paced replies go out in short bursts, as a USB serial adapter hands them on: no byte
    // before its last bit has crossed the line, none more than OutputBurst after that, and
    // the last byte of a reply on time.
    TSimTime Last = FNextTransmit;
    for (std::size_t i = FOutputHead + 1; i < FOutput.size(); ++i)
        Last += ByteTime(FOutput[i].Baud);
    return std::min(FNextTransmit + OutputBurst, Last);
}

void TSimulatedPanel::Transmit(TSimTime Now) {
    if (FLineClosed || FOutputHead >= FOutput.size() || !FPresent.load()) {
        FOutput.clear();
        FOutputHead = 0;
        FOutputBlocked = false;
        return;
    }
    if (FOutputBlocked || (FOptions.Pace && FNextTransmit > Now))
        return;
    // The host reads at the speed its terminal is set to now; a byte sent at another speed
    // reaches it as garbage.
    std::uint32_t HostBaud = HostSpeed(false);
    while (FOutputHead < FOutput.size()) {
        // Every byte that is due, in one write: paced, those whose last bit time has passed.
        std::size_t End = FOutput.size();
        if (FOptions.Pace) {
            TSimTime Due = FNextTransmit;
            for (End = FOutputHead; End < FOutput.size() && Due <= Now;) {
                ++End;
                if (End < FOutput.size())
                    Due += ByteTime(FOutput[End].Baud);
            }
            if (End == FOutputHead)
                return;
        }
        std::uint8_t Buffer[1024];
        std::size_t Count = 0;
        for (std::size_t i = FOutputHead; i < End && Count < sizeof(Buffer); ++i, ++Count)
            Buffer[Count] =
                FOutput[i].Baud == HostBaud ? FOutput[i].Value : TM16CDevice::GarbageByte;
        ssize_t Written = ::write(FMaster, Buffer, Count);
        if (Written <= 0) {
            FOutputBlocked = true; // the host does not read: wait for POLLOUT
            return;
        }
        FLastWrite = Now;
        {
            std::lock_guard Guard(FLock);
            for (ssize_t i = 0; i < Written; ++i) {
                const TLineByte& Byte = FOutput[FOutputHead + static_cast<std::size_t>(i)];
                Log(Now, false, Byte.Value, Byte.Baud != HostBaud, false);
            }
        }
        for (ssize_t i = 0; i < Written; ++i) {
            ++FOutputHead;
            if (FOptions.Pace && FOutputHead < FOutput.size())
                FNextTransmit += ByteTime(FOutput[FOutputHead].Baud);
        }
    }
    FOutput.clear();
    FOutputHead = 0;
}

void TSimulatedPanel::HangUp(TSimTime Now) {
    if (FLineClosed)
        return;
    // Let the host read what was already on the wire before the line goes dead. The pty hands
    // written bytes to the slave side a little later, so an empty slave queue counts only
    // some time after the last byte went out.
    int Unread = 0;
    bool Drained = FOutputHead >= FOutput.size() && Now - FLastWrite >= 50ms &&
                   ::ioctl(FSlave, FIONREAD, &Unread) == 0 && Unread == 0;
    if (!Drained && Now < *FHangUpDeadline)
        return;
    {
        std::lock_guard Guard(FLock);
        FLineClosed = true;
        LogNote(Now, "line hung up");
    }
    CloseLine();
}

bool TSimulatedPanel::HungUp() const {
    std::lock_guard Guard(FLock);
    return FLineClosed;
}

void TSimulatedPanel::Log(TSimTime Time, bool FromHost, std::uint8_t Value, bool Garbled,
                          bool Lost) {
    if (FOptions.KeepTranscript)
        FTranscript.push_back({Time, FromHost, Value, Garbled, Lost});
    if (!FLog)
        return;
    double Seconds = std::chrono::duration<double>(Time - FStartTime).count();
    std::fprintf(FLog, "%12.6f %s %02X%s%s\n", Seconds, FromHost ? "host->panel" : "panel->host",
                 Value, Garbled ? " garbled (wrong speed)" : "", Lost ? " lost (busy)" : "");
    std::fflush(FLog);
}

void TSimulatedPanel::LogNote(TSimTime Time, const std::string& Text) {
    if (!FLog)
        return;
    double Seconds = std::chrono::duration<double>(Time - FStartTime).count();
    std::fprintf(FLog, "%12.6f # %s\n", Seconds, Text.c_str());
    std::fflush(FLog);
}

void TSimulatedPanel::Reset() {
    std::unique_lock Guard(FLock);
    if (!FServing) {
        FDevice.Reset();
        FLines.Restarted();
        return;
    }
    // The serving thread owns the bytes in flight, so it restarts the panel.
    std::uint64_t Ticket = ++FRestartsWanted;
    char Byte = 0;
    [[maybe_unused]] auto Written = ::write(FWakeWrite, &Byte, 1);
    FRestarted.wait(Guard, [&] { return FRestartsDone >= Ticket || !FServing; });
}

void TSimulatedPanel::Restart(TSimTime Now) {
    // What reached the device before the restart is still its old CPU's business.
    while (ReadInput(Now)) {
    }
    TakeInput(Now);
    Transmit(Now);
    std::lock_guard Guard(FLock);
    std::size_t HostBytes = FInput.size();
    std::size_t ReplyBytes = FOutput.size() - FOutputHead;
    FInput.clear();
    FOutput.clear();
    FOutputHead = 0;
    FOutputBlocked = false;
    FNextArrival = Now;
    FNextTransmit = Now;
    FDevice.Reset();
    FLines.Restarted();
    LogNote(Now, "CPU restarts at 9600 bit/s; " + std::to_string(HostBytes) +
                     " host bytes on their way and " + std::to_string(ReplyBytes) +
                     " reply bytes not yet sent are dropped");
    FRestartsDone = FRestartsWanted;
    FRestarted.notify_all();
}

void TSimulatedPanel::Remove() {
    FPresent = false;
    LogNote(TSimClock::now(), "panel taken off");
}

void TSimulatedPanel::Insert(const TBinaryImage* Image) {
    {
        std::lock_guard Guard(FLock);
        FDevice.SetFlash(std::vector<std::uint8_t>(TM16CDevice::FlashSize, 0xFF));
        if (Image)
            FDevice.LoadImage(*Image);
    }
    // A fresh CPU: nothing of the last panel's dialogue is left on the line.
    Reset();
    FPresent = true;
    LogNote(TSimClock::now(), "panel put on");
}

void TSimulatedPanel::Insert(const TBinaryImage* Image, const TDeviceOptions& Panel) {
    {
        std::lock_guard Guard(FLock);
        FDevice = TM16CDevice(Panel);
        if (Image)
            FDevice.LoadImage(*Image);
    }
    Reset();
    FPresent = true;
    LogNote(TSimClock::now(), "another panel put on");
}

std::vector<std::uint8_t> TSimulatedPanel::Flash() const {
    std::lock_guard Guard(FLock);
    return FDevice.Flash();
}

void TSimulatedPanel::SetFlash(const std::vector<std::uint8_t>& Bytes) {
    std::lock_guard Guard(FLock);
    FDevice.SetFlash(Bytes);
}

void TSimulatedPanel::WriteFlash(std::uint32_t Address, const std::vector<std::uint8_t>& Bytes) {
    std::lock_guard Guard(FLock);
    FDevice.WriteFlash(Address, Bytes);
}

void TSimulatedPanel::SaveFlash(const std::string& FileName) const {
    SaveFlashHex(Flash(), FileName);
}

TSimCounters TSimulatedPanel::Counters() const {
    std::lock_guard Guard(FLock);
    TSimCounters Counters = FDevice.Counters();
    Counters.LineSpeeds = FLineSpeeds;
    return Counters;
}

std::vector<TTranscriptEntry> TSimulatedPanel::Transcript() const {
    std::lock_guard Guard(FLock);
    return FTranscript;
}

std::uint32_t TSimulatedPanel::DeviceBaud() const {
    std::lock_guard Guard(FLock);
    return FDevice.Baud();
}

bool TSimulatedPanel::Synchronised() const {
    std::lock_guard Guard(FLock);
    return FDevice.Synchronised();
}

std::uint8_t TSimulatedPanel::SRD() const {
    std::lock_guard Guard(FLock);
    return FDevice.SRD();
}

std::uint8_t TSimulatedPanel::SRD1() const {
    std::lock_guard Guard(FLock);
    return FDevice.SRD1();
}

void SaveFlashHex(const std::vector<std::uint8_t>& Flash, const std::string& FileName) {
    // All-FF stretches of a record's length are erased flash: left out.
    constexpr std::size_t RecordSize = 32;
    TBinaryImage Image(TM16CDevice::FlashStart, static_cast<std::uint32_t>(Flash.size()));
    for (std::size_t Index = 0; Index < Flash.size(); Index += RecordSize) {
        std::size_t Length = std::min(RecordSize, Flash.size() - Index);
        const std::uint8_t* Data = Flash.data() + Index;
        if (std::all_of(Data, Data + Length, [](std::uint8_t B) { return B == 0xFF; }))
            continue;
        for (std::size_t i = 0; i < Length; ++i)
            Image.Cell(static_cast<std::uint32_t>(TM16CDevice::FlashStart + Index + i)) = Data[i];
    }
    std::ofstream File(FileName, std::ios::out | std::ios::trunc);
    if (!File)
        throw Exception("Cannot create " + FileName);
    File << IntelHexText(Image);
    File.flush();
    if (!File)
        throw Exception("Cannot write " + FileName);
}
