#include "serial/SerialLine.h"

#include "core/Win32Text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <string>

#include <windows.h>

#include <mmsystem.h>

namespace {

using TClock = TSerialLine::TClock;

// "COM3" and "COM10" name devices in the \\.\ namespace; only COM1 to COM9 also have the short
// DOS name, so every COMn goes through \\.\. Anything else is a path of its own (\\.\COM3, a
// Wine Z:\dev\pts\N).
bool IsComName(const std::string& Device) {
    return Device.size() > 3 && Device.size() <= 6 &&
           std::toupper(static_cast<unsigned char>(Device[0])) == 'C' &&
           std::toupper(static_cast<unsigned char>(Device[1])) == 'O' &&
           std::toupper(static_cast<unsigned char>(Device[2])) == 'M' &&
           std::all_of(Device.begin() + 3, Device.end(),
                       [](char C) { return std::isdigit(static_cast<unsigned char>(C)) != 0; });
}

std::wstring DeviceName(const std::string& Device) {
    return WideFromUtf8(IsComName(Device) ? "\\\\.\\" + Device : Device);
}

// The milliseconds left until Deadline, for the Win32 waits (INFINITE for none).
DWORD MsUntil(TClock::time_point Deadline) {
    if (Deadline == TClock::time_point::max())
        return INFINITE;
    auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(Left, 0, INFINITE - 1));
}

// The system's text for Error, for messages.
std::string SystemMessage(DWORD Error) {
    wchar_t* Text = nullptr;
    const DWORD Length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, Error, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
    std::wstring Wide = Length && Text ? std::wstring(Text, Length) : std::wstring();
    if (Text)
        LocalFree(Text);
    while (!Wide.empty() && (Wide.back() == L'\r' || Wide.back() == L'\n' || Wide.back() == L'.'))
        Wide.pop_back();
    return Wide.empty() ? "error " + std::to_string(Error) : Utf8FromWide(Wide);
}

// The event for one OVERLAPPED: ReadFile and WriteFile clear it as they start, so no ResetEvent.
// Its low bit set means no completion packet is queued (no port is ever attached). Under Wine
// either would be one more round trip to its server for every transfer.
HANDLE QuietEvent(HANDLE Event) {
    return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(Event) | 1);
}

// One overlapped transfer at a time on its own event.
class TOverlapped {
public:
    TOverlapped() : FEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~TOverlapped() {
        if (FEvent)
            CloseHandle(FEvent);
    }
    TOverlapped(const TOverlapped&) = delete;
    TOverlapped& operator=(const TOverlapped&) = delete;
    bool Valid() const { return FEvent != nullptr; }
    HANDLE Event() const { return FEvent; }

    // Runs Start (a ReadFile or WriteFile on this OVERLAPPED) and waits at most TimeoutMs for
    // it; a transfer still going then is cancelled. The bytes moved, or -1 on a failure.
    template <typename TStart> long Run(HANDLE Handle, DWORD TimeoutMs, TStart Start) {
        OVERLAPPED Op{};
        Op.hEvent = QuietEvent(FEvent);
        DWORD Moved = 0;
        if (Start(&Op, &Moved))
            return static_cast<long>(Moved);
        if (GetLastError() != ERROR_IO_PENDING)
            return -1;
        if (WaitForSingleObject(FEvent, TimeoutMs) != WAIT_OBJECT_0)
            CancelIoEx(Handle, &Op);
        // Waits for the cancel to land too: Op must outlive the transfer.
        if (!GetOverlappedResult(Handle, &Op, &Moved, TRUE))
            return GetLastError() == ERROR_OPERATION_ABORTED ? static_cast<long>(Moved) : -1;
        return static_cast<long>(Moved);
    }

private:
    HANDLE FEvent;
};

// The 1 ms timer resolution, which the boot loader's short pauses need on Windows (the
// default tick is 15.6 ms), held only while a panel answers: an idle port costs nothing.
class TFineTimer {
public:
    ~TFineTimer() { Release(); }
    void Hold() {
        if (!FHeld.exchange(true))
            timeBeginPeriod(1);
    }
    void Release() {
        if (FHeld.exchange(false))
            timeEndPeriod(1);
    }

private:
    std::atomic<bool> FHeld{false};
};

class TWin32SerialLine final : public TSerialLine {
public:
    TWin32SerialLine(HANDLE Port, HANDLE StopEvent) : FPort(Port), FStop(StopEvent) {}
    ~TWin32SerialLine() override {
        {
            std::lock_guard Guard(FReadLock);
            CancelProbe();
        }
        CloseHandle(FPort);
        CloseHandle(FStop);
    }

    bool SetSpeed(int BaudRate, bool DropLines) override {
        DCB Settings{};
        Settings.DCBlength = sizeof Settings;
        if (!GetCommState(FPort, &Settings)) {
            FHungUp = true;
            return false;
        }
        if (DropLines)
            FDtr = FRts = false;
        Settings.BaudRate = static_cast<DWORD>(BaudRate);
        Settings.ByteSize = 8;
        Settings.Parity = NOPARITY;
        Settings.StopBits = ONESTOPBIT;
        Settings.fBinary = TRUE;
        Settings.fParity = FALSE;
        Settings.fOutxCtsFlow = FALSE;
        Settings.fOutxDsrFlow = FALSE;
        // The lines stay where they were set: the state's DTR and RTS controls apply them too.
        Settings.fDtrControl = FDtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        Settings.fRtsControl = FRts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        Settings.fDsrSensitivity = FALSE;
        Settings.fOutX = FALSE;
        Settings.fInX = FALSE;
        Settings.fErrorChar = FALSE;
        Settings.fNull = FALSE;
        Settings.fAbortOnError = FALSE;
        if (!SetCommState(FPort, &Settings))
            return false;
        DCB Applied{};
        Applied.DCBlength = sizeof Applied;
        if (!GetCommState(FPort, &Applied) || Applied.BaudRate != static_cast<DWORD>(BaudRate))
            return false;
        // Some drivers (and Wine on a pseudo-terminal) refuse the modem lines; harmless.
        EscapeCommFunction(FPort, FDtr ? SETDTR : CLRDTR);
        EscapeCommFunction(FPort, FRts ? SETRTS : CLRRTS);
        return true;
    }

    bool SetImmediateReads() override {
        // No driver time-outs: a read ends when it has all it asked for. ReadQueued asks only
        // for what is queued, so it returns at once; the probe of WaitReadable asks for one
        // byte and so sleeps in the driver until one comes. Writes carry no driver time-out
        // either; Write cancels a transfer that outlives its own.
        COMMTIMEOUTS Timeouts{};
        return SetCommTimeouts(FPort, &Timeouts) != 0;
    }

    void DiscardInput() override {
        std::lock_guard Guard(FReadLock);
        CancelProbe();
        FTaken.clear();
        PurgeComm(FPort, PURGE_RXCLEAR);
    }

    long Write(const char* Data, std::size_t Count, unsigned long long TimeoutMs) override {
        std::lock_guard Guard(FWriteLock);
        if (!FWriteOp.Valid())
            return -1;
        const DWORD Size = static_cast<DWORD>(std::min<std::size_t>(Count, MAXDWORD));
        const DWORD Wait =
            static_cast<DWORD>(std::min<unsigned long long>(TimeoutMs, INFINITE - 1));
        long Written = FWriteOp.Run(FPort, Wait, [&](OVERLAPPED* Op, DWORD* Moved) {
            return WriteFile(FPort, Data, Size, Moved, Op) != 0;
        });
        // A line that hung up fails here or in ClearCommError, never quietly.
        if (Written >= 0 && !Poll())
            return -1;
        return Written;
    }

    long ReadQueued(char* Buffer, std::size_t Size) override {
        std::lock_guard Guard(FReadLock);
        // A probe still out would take a byte behind this read's back: it comes in first.
        CancelProbe();
        // The bytes a probe took came before anything still queued.
        const std::size_t Early = std::min(Size, FTaken.size());
        FTaken.copy(Buffer, Early);
        FTaken.erase(0, Early);
        long Read = static_cast<long>(Early);
        COMSTAT Status{};
        if (!Poll(&Status))
            return Read > 0 ? Read : -1;
        const std::size_t Queued = std::min<std::size_t>(Status.cbInQue, Size - Early);
        if (Queued > 0 && FReadOp.Valid()) {
            const DWORD Want = static_cast<DWORD>(
                std::min<std::size_t>(Queued, static_cast<std::size_t>(MAXDWORD)));
            // The bytes are queued, so the read completes at once; the bound is only a safeguard.
            const long Got = FReadOp.Run(FPort, 1000, [&](OVERLAPPED* Op, DWORD* Moved) {
                return ReadFile(FPort, Buffer + Early, Want, Moved, Op) != 0;
            });
            if (Got < 0)
                return Read > 0 ? Read : -1;
            Read += Got;
        }
        // A panel answers: its dialogue's pauses need the fine timer.
        if (Read > 0)
            FFineTimer.Hold();
        return Read;
    }

    long QueuedInput() override {
        COMSTAT Status{};
        if (!Poll(&Status))
            return -1;
        std::lock_guard Guard(FReadLock);
        const std::size_t Total = FTaken.size() + Status.cbInQue;
        return static_cast<long>(std::min<std::size_t>(Total, 0x7FFFFFFF));
    }

    TWait WaitReadable(TClock::time_point Deadline, bool WantInput) override {
        if (!WantInput)
            return WaitForHangUp(Deadline);
        for (;;) {
            {
                std::lock_guard Guard(FReadLock);
                COMSTAT Status{};
                // After a hang-up reads succeed with nothing; only ClearCommError tells.
                if (!Poll(&Status))
                    return TWait::Gone;
                if (!FTaken.empty() || Status.cbInQue > 0)
                    return TWait::Ready;
                if (!StartProbe())
                    return FTaken.empty() ? TWait::Gone : TWait::Ready;
                if (!FTaken.empty())
                    return TWait::Ready;
                ++FWaiters;
            }
            // Asleep in the system until a byte comes, the line fails, a stop or the deadline.
            const HANDLE Events[2] = {FProbeEvent.Event(), FStop};
            const DWORD Woken = WaitForMultipleObjects(2, Events, FALSE, MsUntil(Deadline));
            std::lock_guard Guard(FReadLock);
            --FWaiters;
            FinishProbe(false);
            // The last waiter out takes its probe back: nobody would take the byte it reads.
            if (FWaiters == 0)
                CancelProbe();
            if (!FTaken.empty())
                return TWait::Ready;
            if (FHungUp)
                return TWait::Gone;
            if (Woken == WAIT_OBJECT_0 + 1)
                return TWait::Stopped;
            if (MsUntil(Deadline) == 0) {
                // Nobody answered: no dialogue is under way.
                FFineTimer.Release();
                return TWait::TimedOut;
            }
        }
    }

    void WaitForStop(TClock::time_point Deadline) override {
        WaitForSingleObject(FStop, MsUntil(Deadline));
    }

    void Stop() override { SetEvent(FStop); }
    void ResetStop() override { ResetEvent(FStop); }

    std::optional<std::uint64_t> LineErrorCount() override {
        if (!Poll())
            return std::nullopt;
        return FErrors.load();
    }

    bool SetOutputLine(TOutputLine Line, bool Asserted, std::string& Reason) override {
        const bool Dtr = Line == TOutputLine::Dtr;
        const DWORD Function = Dtr ? (Asserted ? SETDTR : CLRDTR) : (Asserted ? SETRTS : CLRRTS);
        if (!EscapeCommFunction(FPort, Function)) {
            Reason = SystemMessage(GetLastError());
            return false;
        }
        (Dtr ? FDtr : FRts) = Asserted;
        return true;
    }

    std::optional<bool> InputLineAsserted(TInputLine Line, std::string& Reason) override {
        DWORD Status = 0;
        if (!GetCommModemStatus(FPort, &Status)) {
            Reason = SystemMessage(GetLastError());
            return std::nullopt;
        }
        const DWORD Bit = Line == TInputLine::Cts   ? MS_CTS_ON
                          : Line == TInputLine::Dsr ? MS_DSR_ON
                                                    : MS_RLSD_ON;
        return (Status & Bit) != 0;
    }

    std::optional<TModemLines> ModemLines(std::string& Reason) override {
        DWORD Status = 0;
        if (!GetCommModemStatus(FPort, &Status)) {
            Reason = SystemMessage(GetLastError());
            return std::nullopt;
        }
        TModemLines Lines;
        Lines.Cts = (Status & MS_CTS_ON) != 0;
        Lines.Dsr = (Status & MS_DSR_ON) != 0;
        Lines.Dcd = (Status & MS_RLSD_ON) != 0;
        Lines.Ri = (Status & MS_RING_ON) != 0;
        // The system tells no output line's state: they are as this object last set them.
        Lines.Dtr = FDtr;
        Lines.Rts = FRts;
        return Lines;
    }

    bool HungUp() const override { return FHungUp; }

private:
    // Only a read larger than the input buffer waits this way: nothing to take, only a
    // hang-up to see, by a look at the line now and then.
    TWait WaitForHangUp(TClock::time_point Deadline) {
        for (;;) {
            if (!Poll())
                return TWait::Gone;
            const DWORD Left = MsUntil(Deadline);
            if (Left == 0)
                return TWait::TimedOut;
            if (WaitForSingleObject(FStop, std::min<DWORD>(Left, 50)) == WAIT_OBJECT_0)
                return TWait::Stopped;
        }
    }

    // The probe: a read of one byte that sleeps in the driver until the byte comes, which
    // then waits in FTaken for ReadQueued. The caller holds FReadLock. False when the read
    // failed (the device has gone).
    bool StartProbe() {
        if (FProbePending)
            return true;
        if (!FProbeEvent.Valid())
            return false;
        FProbe = OVERLAPPED{};
        FProbe.hEvent = QuietEvent(FProbeEvent.Event());
        DWORD Moved = 0;
        if (ReadFile(FPort, &FProbeByte, 1, &Moved, &FProbe)) {
            // A read of one byte without time-outs that ends with none: the end of the file,
            // as a pseudo-terminal whose far end has closed reports it.
            if (Moved != 1) {
                FHungUp = true;
                return false;
            }
            FTaken.push_back(FProbeByte);
            return true;
        }
        if (GetLastError() == ERROR_IO_PENDING) {
            FProbePending = true;
            return true;
        }
        FHungUp = true;
        return false;
    }

    // Takes the probe's byte once it has come (Wait: waits for the probe to end). The caller
    // holds FReadLock.
    void FinishProbe(bool Wait) {
        if (!FProbePending || (!Wait && !HasOverlappedIoCompleted(&FProbe)))
            return;
        DWORD Moved = 0;
        const bool Done = GetOverlappedResult(FPort, &FProbe, &Moved, TRUE) != 0;
        const DWORD Error = Done ? ERROR_SUCCESS : GetLastError();
        FProbePending = false;
        if (Moved == 1)
            FTaken.push_back(FProbeByte);
        else if (Done || Error != ERROR_OPERATION_ABORTED)
            FHungUp = true; // failed, or ended without its byte (see StartProbe)
    }

    // Cancels a probe still out; a byte it took meanwhile is kept. The caller holds FReadLock.
    void CancelProbe() {
        if (!FProbePending)
            return;
        if (!HasOverlappedIoCompleted(&FProbe))
            CancelIoEx(FPort, &FProbe);
        FinishProbe(true);
    }

    // ClearCommError: the queue counts, and the error flags, which it clears and which are
    // therefore counted here at every call. False once the device has gone away.
    bool Poll(COMSTAT* Status = nullptr) {
        DWORD Flags = 0;
        COMSTAT Ignored{};
        if (!ClearCommError(FPort, &Flags, Status ? Status : &Ignored)) {
            FHungUp = true;
            return false;
        }
        if (Flags & (CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_BREAK | CE_RXOVER))
            ++FErrors;
        return true;
    }

    HANDLE FPort;
    HANDLE FStop;         // manual-reset event: set while a stop is requested
    std::mutex FReadLock; // the reads, the probe and FTaken
    std::mutex FWriteLock;
    TOverlapped FReadOp;
    TOverlapped FWriteOp;
    TOverlapped FProbeEvent; // the probe's event
    OVERLAPPED FProbe{};
    char FProbeByte = 0;
    bool FProbePending = false;
    int FWaiters = 0;   // threads asleep on the probe
    std::string FTaken; // bytes the probe took, ahead of the driver's queue
    TFineTimer FFineTimer;
    std::atomic<std::uint64_t> FErrors{0};
    std::atomic<bool> FHungUp{false};
    bool FDtr = false; // the output lines as last set
    bool FRts = false;
};

} // namespace

std::unique_ptr<TSerialLine> TSerialLine::Open(const std::string& Device) {
    // No sharing: the port is this program's alone while open.
    HANDLE Port = CreateFileW(DeviceName(Device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (Port == INVALID_HANDLE_VALUE)
        return nullptr;
    // A file or another device has no line state.
    DCB Settings{};
    Settings.DCBlength = sizeof Settings;
    HANDLE Stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!GetCommState(Port, &Settings) || !Stop) {
        if (Stop)
            CloseHandle(Stop);
        CloseHandle(Port);
        return nullptr;
    }
    return std::make_unique<TWin32SerialLine>(Port, Stop);
}

bool TSerialLine::NamesDevice(const std::string& Name) {
    return Name.find_first_of("/\\") != std::string::npos || IsComName(Name);
}

std::string TSerialLine::DefaultDevice(int Index) {
    return "COM" + std::to_string(Index + 1);
}
