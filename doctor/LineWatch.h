#pragma once

#include "serial/LineSequence.h"
#include "serial/ModemLines.h"

#include <chrono>
#include <memory>
#include <string>

class TMessageHost;
class TSerialComms;

// A fixture's wiring, watched: the port opened as a download opens it (for exclusive use, DTR
// and RTS off), its modem lines read again and again, each change kept with its time since the
// start; the output lines toggled on request and put back as they were at the start when the
// watch ends. The command line prints what it returns.
class TLineWatch {
public:
    using TClock = std::chrono::steady_clock;

    enum class TStart {
        Watching,   // open, the lines read: Last() holds them
        CannotOpen, // Failure() holds the open's error text
        NoLines,    // open, but the driver cannot report the lines: Failure() says why
    };
    enum class TPoll { Same, Changed, Failed };

    struct TSample {
        TClock::duration Since{}; // since Start
        TModemLines Lines;
    };

    explicit TLineWatch(std::string Device);
    // Puts the output lines back (when Restore has not run) and closes the port.
    ~TLineWatch();
    TLineWatch(const TLineWatch&) = delete;
    TLineWatch& operator=(const TLineWatch&) = delete;

    TStart Start();
    // Reads the lines: Changed when they differ from Last(), which then holds them.
    TPoll Poll();
    // The lines as last read, and when.
    const TSample& Last() const { return FLast; }
    // Sets the output line to the opposite of its last reading; the next Poll shows it. False
    // when the driver refuses (Failure() says why).
    bool Toggle(TOutputLine Line);
    // Sets both output lines as they were at Start. False when one could not be set.
    bool Restore();
    const std::string& Failure() const { return FFailure; }
    const std::string& Device() const { return FDevice; }

private:
    std::string FDevice;
    std::unique_ptr<TMessageHost> FHost;
    TSerialComms* FComms = nullptr; // owned by FHost
    TClock::time_point FStarted;
    TModemLines FAtStart;
    TSample FLast;
    bool FWatching = false;
    std::string FFailure;
};

// "CTS=1 DSR=0 DCD=1 RI=0  DTR=1 RTS=0": the inputs, then the outputs.
std::string ModemLinesText(const TModemLines& Lines);
