#pragma once

#include "flash/FlashTypes.h"
#include "line/OverallProgress.h"
#include "serial/SerialComms.h"
#include "store/DownloadRecord.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TFileBackup;

// One slot of a station: the port as the operator named it, and where it leads.
struct TStationPort {
    std::string Name; // as given, for the operator's eyes and the records
    TCommPort Port = spCOM1;
    std::string DevicePath; // a device of its own; empty: the COMn mapping decides
};

// What a slot is doing, as the operator sees it.
enum class TSlotState {
    Waiting,     // no panel: probing for one
    Programming, // a download runs
    Pass,        // the last download succeeded; the panel is still on
    Fail,        // the last download failed; the panel is still on
    AdapterLost, // the port has gone, or never opened: trying to reopen it
    // A download failed after its erase and its backup was kept: the slot programs nothing
    // until a person finishes that panel from the backup or releases the slot.
    Held,
};

// "WAITING", "PROGRAMMING", "PASS", "FAIL", "ADAPTER LOST", "HELD".
const char* SlotStateText(TSlotState State);

// What a held slot says, and what it tells a panel that arrives meanwhile.
extern const char* const SlotHeldText;

// How a station paces its probes. The defaults are the station's own; tests may shorten them.
struct TStationTiming {
    // Rest between two answered departure probes.
    std::chrono::milliseconds ProbeRest{1000};
    // Without a presence line, a slot looks for a panel with a light probe: one B0, whose
    // answer a fresh loader gives within a few milliseconds, awaited ArrivalWait, then a rest
    // of ArrivalRest. Together they bound how long a panel put on waits for its session.
    std::chrono::milliseconds ArrivalWait{100};
    std::chrono::milliseconds ArrivalRest{350};
    // Every ZeroProbeEvery-th light probe (the first of all, too) adds the sixteen zeros
    // and a B0, for a loader that answers only after them; 0: never. Such a loader waits
    // longer: for a whole run of zeros after it has come on.
    int ZeroProbeEvery = 2;
    // A panel has left once DepartureMisses probes in a row went unanswered and it has
    // answered nothing for at least DepartureQuiet: one reply lost on the line is no departure.
    std::chrono::milliseconds DepartureQuiet{2000};
    int DepartureMisses = 3;
    // A lost adapter's port is tried again this often.
    std::chrono::milliseconds ReopenInterval{3000};
    // A port that stays lost is told again this often; each change is told once.
    std::chrono::milliseconds LostRepeat{std::chrono::minutes(10)};
    // Between two looks at a presence line.
    std::chrono::milliseconds PresenceRest{40};
    // A presence line's change counts once it has held this long, seen PresenceSamples times
    // in a row: a contact that bounces neither starts nor ends a panel.
    std::chrono::milliseconds PresenceSettle{200};
    int PresenceSamples = 5;
    // A held slot looks this often whether its backup is still there.
    std::chrono::milliseconds HoldCheck{10000};
};

// How one download ended.
struct TDownloadEnd {
    std::uint64_t Unit = 0;              // its number in this run, from 1
    TDownloadResult Result = drAborted;  // ok, failed or aborted (second stop)
    std::string ErrorText;               // the failure's text; empty otherwise
    std::string AfterLinesError;         // the sequence after the session failed: its text
    bool PortOpenFailed = false;         // the failure was the port's opening
    std::vector<std::string> Hints;      // "hint: " lines of why it failed (an ID refused)
    std::string RecordFailure;           // "Unable to write to FILE" when the record failed
    int RecordErrorNumber = 0;           // the system's error number of that failure
    const TFileBackup* Backup = nullptr; // --range: this download's backup, still there or not
    std::chrono::steady_clock::duration Elapsed{}; // from the panel's arrival to its record
    std::string UnitData; // the value written into the panel; empty without unit data
};

// What a station reports; the station itself prints nothing. Calls come from the slots'
// threads and from their flash workers, several slots at once: an observer locks what it keeps.
class TStationObserver {
public:
    virtual ~TStationObserver() = default;

    // Slot's state changed. Text: the failure for Fail; for Pass, what went wrong after the
    // download ("lines not released: ..."); for AdapterLost, why the port cannot be used, as
    // far as known (it may come later, in a second call); empty otherwise.
    virtual void StateChanged(std::size_t /*Slot*/, TSlotState /*State*/,
                              const std::string& /*Text*/) {}
    // A panel has answered on Slot (an arrival); its download is Unit.
    virtual void PanelOn(std::size_t /*Slot*/, std::uint64_t /*Unit*/) {}
    // The panel on Slot has gone.
    virtual void PanelOff(std::size_t /*Slot*/) {}
    // What the running download has to tell that is no failure (flash worker): "115200 bit/s
    // not supported by this panel; using 57600".
    virtual void Notice(std::size_t /*Slot*/, const std::string& /*Text*/) {}
    // A stage of the running download (flash worker): the session's own report, with the
    // options and the boot version as its log would take them.
    virtual void Progress(std::size_t /*Slot*/, TFlashProgress /*Stage*/, TFlashOptions /*Options*/,
                          const std::function<std::string()>& /*BootVersion*/) {}
    // The running download's bar moved, 0..100 (flash worker).
    virtual void Percent(std::size_t /*Slot*/, int /*Percent*/) {}
    // The running download's progress as a whole: percent over every stage, the stage's name
    // and the time left (flash worker), after each stage report and each move of its bar.
    virtual void Overall(std::size_t /*Slot*/, const TOverallView& /*View*/) {}
    // The running download failed with Text (flash worker); not called for a failure that
    // only the abort caused.
    virtual void Failure(std::size_t /*Slot*/, const std::string& /*Text*/) {}
    // A download has ended and its record is written (or could not be).
    virtual void DownloadEnded(std::size_t /*Slot*/, const TDownloadEnd& /*End*/) {}
    // Slot's port has gone (or could not be opened), and has come back.
    virtual void AdapterLost(std::size_t /*Slot*/) {}
    virtual void AdapterBack(std::size_t /*Slot*/) {}
    // The station takes no more panels of its own accord, for Text (the unit data is used up,
    // or cannot be drawn): told once.
    virtual void StationStopped(const std::string& /*Text*/) {}
    // The unit value of the download that runs on Slot (before it starts), and of the panel
    // that passed there (as its download ends).
    virtual void UnitValue(std::size_t /*Slot*/, const std::string& /*Value*/, bool /*Passed*/) {}
    // A line about Slot's hold: a panel refused, the slot released, a finish that could not
    // begin.
    virtual void HoldNote(std::size_t /*Slot*/, const std::string& /*Text*/) {}
};
