#pragma once

#include "line/StationSettings.h"
#include "line/StationSlotHost.h"
#include "line/StationTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TStationSlot;

// A hands-free station: every port a slot that programs panel after panel on its own. Each
// slot keeps its port open from Start to the end, probes it for a panel in boot mode, runs the
// download on it as flash does, writes its record, waits until the panel has left, and starts
// again. An adapter that goes away is reopened by the same name every few seconds; the slot
// then first waits for the panel that sat there to leave, so that a download cut short is
// never followed by a second one that would keep its damaged bytes.
//
// With a records database, a thread of its own sends the records waiting in its spool every
// TRecordsWriter::CatchUpInterval, never a slot in the middle of a download.
//
// Threads: one for each slot, plus each slot's flash worker. The controlling thread calls
// Start, RequestStop, Resume, Finished, Wait and the read-outs; the observer is called from
// the slots.
class TStation : private TStationSlotHost {
public:
    TStation(TStationSettings Settings, TStationObserver& Observer);
    // Aborts the running downloads and waits for every slot.
    ~TStation();
    TStation(const TStation&) = delete;
    TStation& operator=(const TStation&) = delete;

    void Start();
    // The first call takes no new panels and lets the running downloads finish; the second
    // aborts them.
    void RequestStop();
    // After a first RequestStop: takes panels again, in every slot, also in those that have
    // ended meanwhile. A panel that was left on after its download must leave first. False
    // (and nothing changes) after an abort, or when the station was not stopped.
    bool Resume();
    // 0 running, 1 taking no new panels, 2 aborting.
    int StopLevel() const;
    // Every slot has ended.
    bool Finished() const;
    // Waits until every slot has ended.
    void Wait();

    // Once Finished: 130 after an abort, else 0 when every download passed and every port
    // opened, else the highest of 1 (a download failed or its record was not written) and 3
    // (a port never opened).
    int ExitCode() const;

    std::size_t Size() const { return FSlots.size(); }
    const TStationPort& Port(std::size_t Slot) const { return FSettings.Ports[Slot]; }

    struct TCounts {
        std::uint64_t Passed = 0;
        std::uint64_t Failed = 0;
        std::uint64_t Aborted = 0; // cut short by the abort (a second stop): neither of the above
    };
    TCounts Counts(std::size_t Slot) const;
    struct TTotals {
        TCounts All;
        std::uint64_t LastHour = 0;                    // panels passed within the last hour
        std::chrono::steady_clock::duration Running{}; // since Start
    };
    TTotals Totals() const;

    // "DATABASE OFFLINE: N records waiting" while records wait for the records database;
    // empty otherwise, and without one.
    std::string DatabaseText() const;

    // Why the station took no more panels of its own accord ("no unit data left in counter
    // NAME", "DATABASE OFFLINE: no unit data can be drawn"); empty when it did not.
    std::string StopText() const;

    // A held slot (TSlotState::Held): the JSON file of the backup it keeps; empty when the
    // slot is not held.
    std::string HeldBackup(std::size_t Slot) const;
    // A person's decision for a held slot, carried out by the slot: restore the backup onto the
    // panel now in the slot, as flash --restore does (a panel the backup does not fit is
    // refused with the reason, and the slot stays held); or free the slot and keep the backup
    // file. Nothing happens when the slot is not held, or once it has ended.
    void FinishFromBackup(std::size_t Slot);
    void ReleaseSlot(std::size_t Slot);

private:
    friend class TStationSlot;
    // For the slots.
    const TStationSettings& Settings() const { return FSettings; }
    TStationObserver& Observer() { return FObserver; }
    // The next unit's number, or 0 when no more panels are to be taken.
    std::uint64_t TakeUnit();
    bool TakingPanels() const;
    void StopTaking(const std::string& Why);
    bool Aborting() const { return FStopLevel.load() >= 2; }
    // Sleeps Time; false (at once) when no more panels are to be taken.
    bool Rest(std::chrono::milliseconds Time);
    void Ended(std::size_t Slot, const TDownloadEnd& End);
    // The slot's loop has ended: true when the slot is to end; false when the station has
    // been resumed meanwhile and the slot is to take panels again.
    bool SlotEnded(std::size_t Slot, bool EverOpened);

    bool TakingPanelsLocked() const;
    // The catch-up thread's loop, until FCatchUpEnd.
    void CatchUp();
    void EndCatchUp();

    TStationSettings FSettings;
    TStationObserver& FObserver;
    std::atomic<int> FStopLevel{0};
    mutable std::mutex FLock; // guards what follows
    std::condition_variable FChanged;
    std::uint64_t FUnits = 0;
    std::vector<TCounts> FCounts;
    std::deque<std::chrono::steady_clock::time_point> FPassTimes; // within the last hour
    std::chrono::steady_clock::time_point FStartTime;
    std::size_t FRunning = 0;
    std::vector<bool> FEnded; // each slot's thread has ended its loop for good
    bool FAnyFailed = false;
    bool FAnyNeverOpened = false;
    std::string FStopText;
    bool FCatchUpEnd = false;
    std::condition_variable FCatchUpSignal;
    std::thread FCatchUpThread;
    // Declared last, destroyed first: the slots call back into the members above.
    std::vector<std::unique_ptr<TStationSlot>> FSlots;
};
