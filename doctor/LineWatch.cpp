/*
 * Watches a serial port's modem lines: the constructor sets up the port object at 9600 baud, Start
 * opens it and takes the first reading, Poll reads again and keeps a reading only when it differs,
 * and Toggle and Restore drive DTR and RTS. FWatching is set only by a successful Start, and it
 * tells Restore and the destructor whether there is anything to put back.
 */
#include "doctor/LineWatch.h"

#include "serial/EventLoopMessageClient.h"
#include "serial/SerialComms.h"

#include <exception>
#include <utility>

TLineWatch::TLineWatch(std::string Device)
    : FDevice(std::move(Device)), FHost(std::make_unique<TMessageHost>()) {
    FComms = new TSerialComms(FHost.get()); // the host owns it
    FComms->SetPortDevice(FDevice);
    FComms->SetBaud(cb9600);
}

TLineWatch::~TLineWatch() {
    if (FWatching)
        Restore();
    FComms->Close();
}

TLineWatch::TStart TLineWatch::Start() {
    try {
        FComms->Open();
    } catch (const std::exception& Error) {
        FFailure = Error.what();
        return TStart::CannotOpen;
    }
    // The clock starts before the first read, so the first sample's Since is zero and later ones
    // count from the open.
    FStarted = TClock::now();
    try {
        FLast = {TClock::duration::zero(), FComms->ModemLines()};
    } catch (const std::exception& Error) {
        FFailure = Error.what();
        // FWatching stays false here, so neither Restore nor the destructor touches the lines of a
        // port that was never watched.
        FComms->Close();
        return TStart::NoLines;
    }
    FAtStart = FLast.Lines;
    FWatching = true;
    return TStart::Watching;
}

TLineWatch::TPoll TLineWatch::Poll() {
    TModemLines Lines;
    try {
        Lines = FComms->ModemLines();
    } catch (const std::exception& Error) {
        FFailure = Error.what();
        return TPoll::Failed;
    }
    if (Lines == FLast.Lines)
        return TPoll::Same;
    // An unchanged reading leaves FLast alone, so Last().Since is the time of the latest change,
    // not of the latest poll.
    FLast = {TClock::now() - FStarted, Lines};
    return TPoll::Changed;
}

bool TLineWatch::Toggle(TOutputLine Line) {
    // Works from the last reading, not a fresh one: two Toggles with no Poll between them set the
    // same value twice.
    const bool Now = Line == TOutputLine::Dtr ? FLast.Lines.Dtr : FLast.Lines.Rts;
    try {
        FComms->SetOutputLine(Line, !Now);
    } catch (const std::exception& Error) {
        FFailure = Error.what();
        return false;
    }
    return true;
}

bool TLineWatch::Restore() {
    if (!FWatching)
        return true;
    // Cleared first, so a second call, or the destructor after it, returns true without setting
    // the lines again, even when this call fails.
    FWatching = false;
    bool Restored = true;
    for (const auto& [Line, Asserted] :
         {std::pair{TOutputLine::Dtr, FAtStart.Dtr}, std::pair{TOutputLine::Rts, FAtStart.Rts}}) {
        try {
            FComms->SetOutputLine(Line, Asserted);
        } catch (const std::exception& Error) {
            // The other line is still put back.
            if (Restored)
                FFailure = Error.what();
            Restored = false;
        }
    }
    return Restored;
}

std::string ModemLinesText(const TModemLines& Lines) {
    const auto Bit = [](bool Asserted) { return Asserted ? "1" : "0"; };
    return std::string("CTS=") + Bit(Lines.Cts) + " DSR=" + Bit(Lines.Dsr) +
           " DCD=" + Bit(Lines.Dcd) + " RI=" + Bit(Lines.Ri) + "  DTR=" + Bit(Lines.Dtr) +
           " RTS=" + Bit(Lines.Rts);
}
