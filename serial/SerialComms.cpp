#include "serial/SerialComms.h"

#include "core/Exception.h"
#include "serial/MessageClient.h"
#include "serial/SerialReceiverThread.h"

#include "serial/SerialLine.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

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

// A time-out in ms as a deadline on the monotonic clock. Time-outs are cut at 2^32-1 ms (49 days),
// which keeps the sum far from the clock's range.
TClock::time_point DeadlineAfter(unsigned long long Ms) {
    return TClock::now() +
           std::chrono::milliseconds(std::min<unsigned long long>(Ms, 0xFFFFFFFFull));
}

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
    return FLine != nullptr;
}

void TSerialComms::Open() {
    if (FLine)
        throw Exception("Communications port already open");

    FMessageClient->SetMessageHandlers([this](unsigned Message) { DataRxTimeout(Message); },
                                       [this](unsigned Message) { DataRxd(Message); });
    FHandlersAttached = true;

    FLine = TSerialLine::Open(DeviceToOpen());
    if (!FLine)
        throw Exception("Unable to open communications port");
    FLinesHeld = false;
    FHungUp = false;
    {
        std::lock_guard Guard(FInputLock);
        FInputHead = FInputTail = 0;
    }
    // Errors counted before this opening are not ours.
    FErrorCountersSupported = FLine->LineErrorCount().has_value();
    FLastErrorCount = 0;
    if (FErrorCountersSupported)
        TakeLineErrors();

    try {
        SetTimeout();
        SetBaud(FBaud);
        // What the line queued before this opening belongs to an earlier conversation: a real
        // port drops it at its last close, but a pseudo-terminal whose far end stays open keeps
        // the replies a killed programmer never read.
        FLine->DiscardInput();
        SetDataRxd(FOnDataRxd);
    } catch (...) {
        Close();
        throw;
    }
}

void TSerialComms::Close() {
    if (!FLine)
        return;
    FReceiverThread.reset();
    FMessageClient->ClearMessageHandlers();
    FHandlersAttached = false;
    CleanUp();
    FLine.reset();
}

void TSerialComms::SetCommPort(TCommPort Port) {
    FCommPort = Port;
    if (FLine) {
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
    if (!FLine)
        return;
    if (!FLine->SetSpeed(GetBaudRate(), !FLinesHeld)) {
        NoteHangUp();
        throw Exception("Unable to set new baud rate");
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
    if (!FLine)
        throw Exception("Communications port is not open");
    // The line's own read time-out is off; Read keeps the time-outs, and the write time-out
    // (50 ms per byte) goes with each Write.
    if (!FLine->SetImmediateReads())
        throw Exception("Unable set communications port timeout");
}

void TSerialComms::PurgeComms() {
    if (!FLine)
        return;
    std::lock_guard Guard(FInputLock);
    FLine->DiscardInput();
    FInputHead = FInputTail = 0;
}

void TSerialComms::CleanUp() {
    if (!FLine)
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
    if (!FLine || !Buffer || Count <= 0)
        return 0;
    long Written = FLine->Write(Buffer, static_cast<std::size_t>(Count),
                                static_cast<unsigned long long>(Count) * WriteTimeoutPerByteMs);
    if (Written < 0)
        NoteHangUp();
    return Written < 0 ? 0 : static_cast<int>(Written);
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
        long N = FLine->ReadQueued(FInput.data() + FInputTail, FInput.size() - FInputTail);
        if (N < 0) {
            NoteHangUp();
            return false;
        }
        FInputTail += static_cast<std::size_t>(N);
        // Less than asked for: the driver's queue is empty.
        if (FInputTail < FInput.size())
            return true;
    }
}

int TSerialComms::Read(char* Buffer, int Count, unsigned long Timeout) {
    if (!FLine || !Buffer || Count <= 0)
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
        auto Woken = FLine->WaitReadable(Deadline, Count <= InputBufferSize);
        if (Woken == TSerialLine::TWait::Gone) {
            NoteHangUp();
            std::lock_guard Guard(FInputLock);
            FInputHead = FInputTail = 0;
            return 0;
        }
    }
}

int TSerialComms::GetAvailableByteCount() {
    if (!FLine)
        return 0;
    TakeLineErrors();
    long Queued = FLine->QueuedInput();
    if (Queued < 0)
        return 0;
    std::lock_guard Guard(FInputLock);
    long long Total = static_cast<long long>(Queued) + InputCount();
    return static_cast<int>(std::min<long long>(Total, INT_MAX));
}

void TSerialComms::NoteHangUp() {
    if (FLine && FLine->HungUp())
        FHungUp = true;
}

bool TSerialComms::TakeLineErrors() {
    if (!FLine || !FErrorCountersSupported)
        return false;
    std::optional<std::uint64_t> Errors = FLine->LineErrorCount();
    if (!Errors)
        return false;
    // Any change of the driver's counts since the last poll is a new error.
    return FLastErrorCount.exchange(*Errors) != *Errors;
}

std::string TSerialComms::DefaultDevicePath(TCommPort Port) {
    return TSerialLine::DefaultDevice(static_cast<int>(Port));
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
    if (!FLine) {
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

std::optional<TCommBaud> ParseBaud(const std::string& Text) {
    static const std::pair<const char*, TCommBaud> Speeds[] = {
        {"9600", cb9600},   {"19200", cb19200},   {"38400", cb38400},
        {"57600", cb57600}, {"115200", cb115200},
    };
    for (const auto& [Name, Baud] : Speeds)
        if (Text == Name)
            return Baud;
    return std::nullopt;
}
