#include "serial/SerialLine.h"

#include "core/Win32Text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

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

// One overlapped transfer at a time on its own event.
class TOverlapped {
public:
    TOverlapped() : FEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~TOverlapped() {
        if (FEvent)
            CloseHandle(FEvent);
    }
    bool Valid() const { return FEvent != nullptr; }

    // Runs Start (a ReadFile or WriteFile on this OVERLAPPED) and waits at most TimeoutMs for
    // it; a transfer still going then is cancelled. The bytes moved, or -1 on a failure.
    template <typename TStart> long Run(HANDLE Handle, DWORD TimeoutMs, TStart Start) {
        // ReadFile and WriteFile clear the event as they start: no ResetEvent. The event's low
        // bit set means no completion packet is queued (no port is ever attached). Under Wine
        // either would be one more round trip to its server for every byte written.
        OVERLAPPED Op{};
        Op.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(FEvent) | 1);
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

class TWin32SerialLine final : public TSerialLine {
public:
    TWin32SerialLine(HANDLE Port, HANDLE StopEvent) : FPort(Port), FStop(StopEvent) {
        // The waits below poll the driver's queue (WaitCommEvent is not available everywhere,
        // Wine's pseudo-terminals among them); a 1 ms timer keeps their sleeps short.
        timeBeginPeriod(1);
    }
    ~TWin32SerialLine() override {
        CloseHandle(FPort);
        CloseHandle(FStop);
        timeEndPeriod(1);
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
        // MAXDWORD with zero totals: a read returns at once with what is queued. Writes carry
        // no driver time-out; Write cancels a transfer that outlives its own.
        COMMTIMEOUTS Timeouts{};
        Timeouts.ReadIntervalTimeout = MAXDWORD;
        return SetCommTimeouts(FPort, &Timeouts) != 0;
    }

    void DiscardInput() override { PurgeComm(FPort, PURGE_RXCLEAR); }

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
        const long Queued = QueuedInput();
        if (Queued <= 0 || Size == 0)
            return Queued < 0 ? -1 : 0;
        std::lock_guard Guard(FReadLock);
        if (!FReadOp.Valid())
            return -1;
        const DWORD Want = static_cast<DWORD>(std::min<std::size_t>(
            {Size, static_cast<std::size_t>(Queued), static_cast<std::size_t>(MAXDWORD)}));
        // The bytes are queued, so the read completes at once; the bound is only a safeguard.
        return FReadOp.Run(FPort, 1000, [&](OVERLAPPED* Op, DWORD* Moved) {
            return ReadFile(FPort, Buffer, Want, Moved, Op) != 0;
        });
    }

    long QueuedInput() override {
        COMSTAT Status{};
        if (!Poll(&Status))
            return -1;
        return static_cast<long>(std::min<DWORD>(Status.cbInQue, 0x7FFFFFFF));
    }

    TWait WaitReadable(TClock::time_point Deadline, bool WantInput) override {
        for (;;) {
            COMSTAT Status{};
            // After a hang-up reads succeed with nothing; only ClearCommError tells.
            if (!Poll(&Status))
                return TWait::Gone;
            if (WantInput && Status.cbInQue > 0)
                return TWait::Ready;
            const DWORD Left = MsUntil(Deadline);
            if (Left == 0)
                return TWait::TimedOut;
            if (WaitForSingleObject(FStop, std::min<DWORD>(Left, 1)) == WAIT_OBJECT_0)
                return TWait::Stopped;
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

    bool HungUp() const override { return FHungUp; }

private:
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
    HANDLE FStop; // manual-reset event: set while a stop is requested
    std::mutex FReadLock;
    std::mutex FWriteLock;
    TOverlapped FReadOp;
    TOverlapped FWriteOp;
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
