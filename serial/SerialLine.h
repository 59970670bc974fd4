#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "serial/LineSequence.h"
#include "serial/ModemLines.h"

// The system's side of one open serial port: raw bytes in and out, the queue counts, the line's
// error counters, and sleeps that end at the first byte, at a hang-up or at a stop request. One
// implementation a system (POSIX terminals, Win32 communications devices); TSerialComms keeps
// the buffering and the time-outs on top of it.
class TSerialLine {
public:
    using TClock = std::chrono::steady_clock;
    enum class TWait { Ready, TimedOut, Gone, Stopped };

    // Opens Device for exclusive use; nullptr when it is absent, not a serial port or held by
    // another program.
    static std::unique_ptr<TSerialLine> Open(const std::string& Device);
    // Whether Name is a device of its own rather than a COMn to map: a path (with '/'; on
    // Windows also with '\\', or COMn beyond the mapped eight).
    static bool NamesDevice(const std::string& Name);
    // What COMn (Index n-1) opens unless mapped elsewhere.
    static std::string DefaultDevice(int Index);

    virtual ~TSerialLine() = default;

    // Raw 8N1 at BaudRate, no flow control, applied at once without a flush; DTR and RTS off
    // when DropLines. False when refused or when the speed did not take.
    virtual bool SetSpeed(int BaudRate, bool DropLines) = 0;
    // Reads of an empty queue return at once; the waits below do the waiting.
    virtual bool SetImmediateReads() = 0;
    // Drops what the driver has queued for reading.
    virtual void DiscardInput() = 0;

    // Writes Count bytes, giving the line TimeoutMs to take them: the bytes taken, or -1 once the
    // device has gone away (hang-up) or failed.
    virtual long Write(const char* Data, std::size_t Count, unsigned long long TimeoutMs) = 0;
    // Takes what the driver has queued, up to Size bytes, without waiting: the bytes taken (0
    // when none are queued), or -1 once the device has gone away.
    virtual long ReadQueued(char* Buffer, std::size_t Size) = 0;
    // Bytes the driver has queued for reading; -1 when it cannot tell (the device has gone).
    virtual long QueuedInput() = 0;
    // Sleeps until a byte is queued (only when WantInput), the device goes away, Stop is called
    // or Deadline (TClock::time_point::max() = none) passes.
    virtual TWait WaitReadable(TClock::time_point Deadline, bool WantInput) = 0;

    // Sleeps until Stop is called or Deadline passes.
    virtual void WaitForStop(TClock::time_point Deadline) = 0;
    // Wakes every wait, now and until ResetStop: the receiver thread's stop signal.
    virtual void Stop() = 0;
    virtual void ResetStop() = 0;

    // Framing, parity, overrun and break errors the driver has counted; nullopt where it keeps
    // no count (pseudo-terminals, some adapters).
    virtual std::optional<std::uint64_t> LineErrorCount() = 0;

    // Modem lines: false (with the system's reason) where the port cannot drive one.
    virtual bool SetOutputLine(TOutputLine Line, bool Asserted, std::string& Reason) = 0;
    // Whether the input line is asserted; nullopt (with the system's reason) where it cannot
    // be read.
    virtual std::optional<bool> InputLineAsserted(TInputLine Line, std::string& Reason) = 0;
    // All the lines at once; nullopt (with the system's reason) where the driver cannot
    // report them.
    virtual std::optional<TModemLines> ModemLines(std::string& Reason) = 0;

    // The device has gone away (hang-up, adapter pulled), as seen by the last failed call.
    virtual bool HungUp() const = 0;
};
