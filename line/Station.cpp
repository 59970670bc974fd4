/*
 * Coordinates the station's slots through state guarded by FLock: the unit counter, each slot's
 * counts, the pass times, the stop text and which slots have ended. FStopLevel is atomic, so
 * Aborting and StopLevel read it without the lock; it is only changed under FLock. Slots call
 * TakeUnit before each panel, Ended after each download and SlotEnded when their loop stops, and
 * Resume starts the ended slots again. A catch-up thread runs beside them when a records writer is
 * set, until EndCatchUp.
 */
#include "line/Station.h"

#include "line/StationSlot.h"

#include "line/UnitDataDraw.h"
#include "store/RecordsWriter.h"

#include <algorithm>

// A value outside the enum falls back to "WAITING".
const char* SlotStateText(TSlotState State) {
    switch (State) {
    case TSlotState::Waiting:
        return "WAITING";
    case TSlotState::Programming:
        return "PROGRAMMING";
    case TSlotState::Pass:
        return "PASS";
    case TSlotState::Fail:
        return "FAIL";
    case TSlotState::AdapterLost:
        return "ADAPTER LOST";
    case TSlotState::Held:
        return "HELD";
    }
    return "WAITING";
}

const char* const SlotHeldText =
    "BACKUP KEPT: finish this panel from its backup, or release the slot";

namespace {

constexpr auto Hour = std::chrono::hours(1);

} // namespace

TStation::TStation(TStationSettings Settings, TStationObserver& Observer)
    : FSettings(std::move(Settings)), FObserver(Observer), FCounts(FSettings.Ports.size()),
      FEnded(FSettings.Ports.size(), false) {
    TStationSlotHost& Host = *this;
    for (std::size_t i = 0; i < FSettings.Ports.size(); ++i)
        FSlots.push_back(std::make_unique<TStationSlot>(Host, i));
}

TStation::~TStation() {
    {
        std::lock_guard Guard(FLock);
        // The destructor goes straight to the abort level, so slots sleeping in Rest or waiting
        // for a download stop at once. Clearing FSlots joins each slot's thread before the
        // catch-up thread is ended.
        FStopLevel = 2;
    }
    FChanged.notify_all();
    FSlots.clear();
    EndCatchUp();
}

void TStation::Start() {
    {
        std::lock_guard Guard(FLock);
        FStartTime = std::chrono::steady_clock::now();
        // FRunning is set before any slot starts, so that Finished cannot report true in between.
        FRunning = FSlots.size();
    }
    for (const auto& Slot : FSlots)
        Slot->Start();
    // The joinable check keeps a second Start from starting a second catch-up thread.
    if (FSettings.Download.Records && !FCatchUpThread.joinable())
        FCatchUpThread = std::thread([this] { CatchUp(); });
}

void TStation::CatchUp() {
    std::unique_lock Guard(FLock);
    for (;;) {
        // This returns true only when FCatchUpEnd is set; a timeout returns false and leads to one
        // catch-up.
        if (FCatchUpSignal.wait_for(Guard, TRecordsWriter::CatchUpInterval,
                                    [this] { return FCatchUpEnd; }))
            return;
        // The writer has its own lock; the slots' calls need this one meanwhile.
        Guard.unlock();
        FSettings.Download.Records->CatchUp();
        Guard.lock();
    }
}

void TStation::EndCatchUp() {
    {
        std::lock_guard Guard(FLock);
        FCatchUpEnd = true;
    }
    FCatchUpSignal.notify_all();
    if (FCatchUpThread.joinable())
        FCatchUpThread.join();
}

std::string TStation::DatabaseText() const {
    const TRecordsWriter* Records = FSettings.Download.Records;
    std::string Text = Records ? Records->OfflineText() : std::string();
    // No value can be drawn: the station has stopped for it, and says so where the
    // database's state stands.
    const std::string Stop = StopText();
    // Only the offline stop is added, placed before the writer's text and joined to it by "; ".
    if (Stop == UnitDataOfflineText)
        Text = Text.empty() ? Stop : Stop + "; " + Text;
    return Text;
}

void TStation::RequestStop() {
    {
        std::lock_guard Guard(FLock);
        // The level is capped at 2, so a third call still means an abort.
        FStopLevel = std::min(FStopLevel.load() + 1, 2);
    }
    FChanged.notify_all();
}

bool TStation::Resume() {
    std::vector<std::size_t> Restart;
    {
        std::lock_guard Guard(FLock);
        // Only level 1 can be resumed: at 0 there is nothing to resume, and at 2 an abort is under
        // way.
        if (FStopLevel.load() != 1)
            return false;
        FStopLevel = 0;
        FStopText.clear();
        // Slots still in their loop see the change themselves; those that ended start again.
        for (std::size_t i = 0; i < FEnded.size(); ++i)
            if (FEnded[i]) {
                FEnded[i] = false;
                ++FRunning;
                Restart.push_back(i);
            }
    }
    FChanged.notify_all();
    for (const std::size_t i : Restart) {
        // The thread has returned from its last call, SlotEnded: the join is at once.
        FSlots[i]->Join();
        FSlots[i]->Start();
    }
    return true;
}

int TStation::StopLevel() const {
    return FStopLevel.load();
}

bool TStation::Finished() const {
    std::lock_guard Guard(FLock);
    return FRunning == 0;
}

void TStation::Wait() {
    for (const auto& Slot : FSlots)
        Slot->Join();
}

int TStation::ExitCode() const {
    std::lock_guard Guard(FLock);
    if (FStopLevel.load() >= 2)
        return 130;
    int Code = 0;
    if (FAnyFailed)
        Code = 1;
    // The check for 3 comes after the check for 1, so a failed download together with a port that
    // never opened gives 3.
    if (FAnyNeverOpened)
        Code = 3;
    return Code;
}

TStation::TCounts TStation::Counts(std::size_t Slot) const {
    std::lock_guard Guard(FLock);
    return FCounts[Slot];
}

TStation::TTotals TStation::Totals() const {
    std::lock_guard Guard(FLock);
    TTotals Totals;
    for (const TCounts& Each : FCounts) {
        Totals.All.Passed += Each.Passed;
        Totals.All.Failed += Each.Failed;
        Totals.All.Aborted += Each.Aborted;
    }
    const auto Now = std::chrono::steady_clock::now();
    // FPassTimes is only pruned in Ended, so older entries are filtered out here by age.
    Totals.LastHour = static_cast<std::uint64_t>(
        std::count_if(FPassTimes.begin(), FPassTimes.end(),
                      [Now](const auto& Time) { return Now - Time < Hour; }));
    Totals.Running = Now - FStartTime;
    return Totals;
}

bool TStation::TakingPanelsLocked() const {
    // For example, MaxUnits 5 with FUnits already 5 stops taking panels, while MaxUnits 0 never
    // stops for this reason.
    return FStopLevel.load() == 0 && (FSettings.MaxUnits == 0 || FUnits < FSettings.MaxUnits);
}

void TStation::StopTaking(const std::string& Why) {
    {
        std::lock_guard Guard(FLock);
        // The level is only raised from 0 to 1; an abort keeps level 2. The first reason wins, and
        // later calls only mark a failure without notifying anyone.
        if (FStopLevel.load() == 0)
            FStopLevel = 1;
        FAnyFailed = true;
        if (!FStopText.empty())
            return;
        FStopText = Why;
    }
    FChanged.notify_all();
    FObserver.StationStopped(Why);
}

std::string TStation::StopText() const {
    std::lock_guard Guard(FLock);
    return FStopText;
}

bool TStation::TakingPanels() const {
    std::lock_guard Guard(FLock);
    return TakingPanelsLocked();
}

std::uint64_t TStation::TakeUnit() {
    std::uint64_t Unit = 0;
    {
        std::lock_guard Guard(FLock);
        if (!TakingPanelsLocked())
            return 0;
        // Unit numbers start at 1, which leaves 0 free to mean that no panel is to be taken.
        Unit = ++FUnits;
    }
    // The last unit ends the waits of the other slots.
    FChanged.notify_all();
    return Unit;
}

bool TStation::Rest(std::chrono::milliseconds Time) {
    std::unique_lock Guard(FLock);
    // The predicate turns true once panels are no longer taken. wait_for then returns true and
    // Rest returns false, while a full sleep returns true.
    return !FChanged.wait_for(Guard, Time, [this] { return !TakingPanelsLocked(); });
}

void TStation::Ended(std::size_t Slot, const TDownloadEnd& End) {
    std::lock_guard Guard(FLock);
    // A download that completed but whose record failed counts as Failed, not Passed.
    const bool Passed = End.Result == drOk && End.RecordFailure.empty();
    // A download that the abort cut short says nothing about its panel, and its record may
    // still have failed to be written.
    if (Passed) {
        ++FCounts[Slot].Passed;
    } else if (End.Result == drAborted && End.RecordFailure.empty()) {
        ++FCounts[Slot].Aborted;
    } else {
        ++FCounts[Slot].Failed;
        FAnyFailed = true;
    }
    // The line's pace is the panels that came off it done.
    const auto Now = std::chrono::steady_clock::now();
    if (Passed)
        FPassTimes.push_back(Now);
    // The queue keeps only the last hour's passes, since passes arrive in time order.
    while (!FPassTimes.empty() && Now - FPassTimes.front() >= Hour)
        FPassTimes.pop_front();
}

bool TStation::SlotEnded(std::size_t Slot, bool EverOpened) {
    {
        std::lock_guard Guard(FLock);
        // Resumed between the slot's last look and now: it goes on rather than being left
        // ended while the station runs.
        if (TakingPanelsLocked())
            return false;
        if (!EverOpened)
            FAnyNeverOpened = true;
        FEnded[Slot] = true;
        // FEnded marks this slot for Resume to restart, and FRunning reaching 0 makes Finished
        // true.
        --FRunning;
    }
    FChanged.notify_all();
    return true;
}

std::string TStation::HeldBackup(std::size_t Slot) const {
    return FSlots[Slot]->HeldBackup();
}

void TStation::FinishFromBackup(std::size_t Slot) {
    FSlots[Slot]->Request(TStationSlot::THoldRequest::Finish);
}

void TStation::ReleaseSlot(std::size_t Slot) {
    FSlots[Slot]->Request(TStationSlot::THoldRequest::Release);
}
