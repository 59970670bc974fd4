#pragma once

#include "line/StationSettings.h"
#include "line/StationTypes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// What a station's slot asks of the station it serves: its settings, unit numbers, whether
// panels are still taken or the downloads are to be aborted, a rest that a stop cuts short,
// and where it reports the end of each download and of its loop. The station implements it;
// the slot knows nothing else of the station. Called from the slots' threads.
class TStationSlotHost {
public:
    virtual const TStationSettings& Settings() const = 0;
    virtual TStationObserver& Observer() = 0;
    // The next unit's number, or 0 when no more panels are to be taken.
    virtual std::uint64_t TakeUnit() = 0;
    virtual bool TakingPanels() const = 0;
    // No more panels are to be taken, for Why (told once, and the run fails): the unit data
    // is used up or cannot be drawn.
    virtual void StopTaking(const std::string& Why) = 0;
    virtual bool Aborting() const = 0;
    // Sleeps Time; false (at once) when no more panels are to be taken.
    virtual bool Rest(std::chrono::milliseconds Time) = 0;
    // Slot's download has ended.
    virtual void Ended(std::size_t Slot, const TDownloadEnd& End) = 0;
    // Slot's loop has ended: true when the slot is to end; false when the station has been
    // resumed meanwhile and the slot is to take panels again.
    virtual bool SlotEnded(std::size_t Slot, bool EverOpened) = 0;

protected:
    ~TStationSlotHost() = default;
};
