// A slot's looks at its line between downloads: arrivals, departures, the presence line and a
// port that has gone.
#include "line/StationSlot.h"

#include "flash/M16CFlashThread.h"

bool TStationSlot::Recover() {
    for (;;) {
        TellLost();
        FFlash->Thread()->Comms()->Close();
        // The same name again and again: a /dev/serial/by-path name comes back with its
        // adapter.
        do {
            if (!FOwner.Rest(FOwner.Settings().Timing.ReopenInterval))
                return false;
            TellLost();
        } while (!OpenPort());
        // "Adapter back" comes once the port has shown that it works (NoteLineWorks): a port
        // that opens but cannot read its presence line stays lost, and is not told again.
        // Whatever sat there when the line went must leave before a panel counts as new: a
        // download cut short must never be followed by another of the same panel.
        const TWait Departure = WaitDeparture();
        if (Departure == TWait::Gone)
            return true;
        if (Departure == TWait::Stop)
            return false;
    }
}

void TStationSlot::TellLost() {
    const auto Now = std::chrono::steady_clock::now();
    if (FLostTold && Now - FLostToldAt < FOwner.Settings().Timing.LostRepeat) {
        // A reason found out meanwhile (the reopening's, after a hang-up) is shown, not told
        // as a new loss.
        if (!FLostReason.empty() && FLostReason != FLostShown) {
            FLostShown = FLostReason;
            SetState(TSlotState::AdapterLost, FLostShown);
        }
        return;
    }
    FLostTold = true;
    FLostToldAt = Now;
    if (!FLostReason.empty())
        FLostShown = FLostReason;
    SetState(TSlotState::AdapterLost, FLostShown);
    FOwner.Observer().AdapterLost(FIndex);
}

void TStationSlot::NoteLineWorks() {
    if (!FLostTold || LineLost())
        return;
    FLostTold = false;
    FLostReason.clear();
    FLostShown.clear();
    FOwner.Observer().AdapterBack(FIndex);
    SetState(TSlotState::Waiting);
}

bool TStationSlot::ProbeArrival() {
    try {
        const bool Answered = FFlash->Thread()->SendSynchronisation();
        NoteLineWorks();
        return Answered;
    } catch (const std::exception& Error) {
        // A port that refuses its settings is of no more use than one that hung up.
        FLostReason = Error.what();
        FLineBroken = true;
        return false;
    }
}

bool TStationSlot::ProbeArrivalLight(bool Zeros) {
    try {
        const auto Wait = static_cast<std::uint32_t>(FOwner.Settings().Timing.ArrivalWait.count());
        const bool Answered = FFlash->Thread()->ProbeSynchronisation(Zeros, Wait);
        NoteLineWorks();
        return Answered;
    } catch (const std::exception& Error) {
        FLostReason = Error.what();
        FLineBroken = true;
        return false;
    }
}

bool TStationSlot::LineLost() const {
    return FLineBroken || FFlash->Thread()->Comms()->HungUp();
}

bool TStationSlot::ProbeDeparture() {
    TM16CFlashThread& Thread = *FFlash->Thread();
    try {
        // A panel that stayed in its boot loader talks at the speed its session switched to
        // (57600 after the fall-back; 9600 when the session ended before the switch); one
        // whose CPU restarted answers the synchronisation at 9600.
        Thread.Comms()->SetBaud(FPanelBaud.load());
        std::uint16_t Status = 0;
        if (Thread.ReadStatus(TPacing::ReplyTimeout, Status)) {
            NoteLineWorks();
            return true;
        }
        if (LineLost())
            return false;
        const bool Answered = Thread.SendSynchronisation();
        NoteLineWorks();
        return Answered;
    } catch (const std::exception& Error) {
        FLostReason = Error.what();
        FLineBroken = true;
        return false;
    }
}

bool TStationSlot::PresenceAsserted() {
    try {
        const bool Asserted =
            FFlash->Thread()->Comms()->InputLineAsserted(*FOwner.Settings().PresentLine);
        NoteLineWorks();
        return Asserted;
    } catch (const std::exception& Error) {
        // A port that cannot tell its lines cannot tell a panel either.
        FLostReason = std::string("the presence line cannot be read on this port: ") + Error.what();
        FLineBroken = true;
        return false;
    }
}

TStationSlot::TWait TStationSlot::WaitArrival() {
    const TStationTiming& Timing = FOwner.Settings().Timing;
    if (FOwner.Settings().PresentLine) {
        // Arrival is the line asserted (or found asserted), and settled; then the fixture's
        // sequence once, and the probe to see the boot loader. A panel that does not answer
        // still counts as arrived: its download fails to synchronise, and the slot waits for
        // the line to drop.
        const TWait Present = WaitPresence(true);
        if (Present != TWait::Panel)
            return Present;
        try {
            FOwner.Settings().BeforeLines.Run(*FFlash->Thread()->Comms(),
                                              [this] { return FOwner.Aborting(); });
        } catch (const std::exception& Error) {
            FLostReason = std::string("the lines before the session cannot be set on this port: ") +
                          Error.what();
            FLineBroken = true;
            return TWait::Lost;
        }
        ProbeArrival();
        return LineLost() ? TWait::Lost : TWait::Panel;
    }
    // Light probes, with the zeros now and then: a panel put on is answering within a
    // probe's period, and one whose loader needs the zeros within a few.
    for (int Probe = 0;; ++Probe) {
        if (!FOwner.TakingPanels())
            return TWait::Stop;
        LookAtHold(false);
        if (HoldRequested())
            return TWait::Request;
        const bool Zeros = Timing.ZeroProbeEvery > 0 && Probe % Timing.ZeroProbeEvery == 0;
        if (ProbeArrivalLight(Zeros))
            return TWait::Panel;
        if (LineLost())
            return TWait::Lost;
        if (!FOwner.Rest(Timing.ArrivalRest))
            return TWait::Stop;
    }
}

TStationSlot::TWait TStationSlot::WaitPresence(bool Present) {
    const TStationTiming& Timing = FOwner.Settings().Timing;
    int Seen = 0;
    std::chrono::steady_clock::time_point Since;
    for (;;) {
        if (!FOwner.TakingPanels())
            return TWait::Stop;
        // A held slot serves its requests while it waits for a panel, and while it waits for
        // one to leave when asked to; a backup gone meanwhile frees it at once.
        if (Present || FTakeRequests)
            LookAtHold(false);
        if ((Present || FTakeRequests) && HoldRequested())
            return TWait::Request;
        const bool Asserted = PresenceAsserted();
        if (LineLost())
            return TWait::Lost;
        if (Asserted == Present) {
            const auto Now = std::chrono::steady_clock::now();
            if (Seen++ == 0)
                Since = Now;
            if (Seen >= Timing.PresenceSamples && Now - Since >= Timing.PresenceSettle)
                return Present ? TWait::Panel : TWait::Gone;
        } else {
            Seen = 0;
        }
        if (!FOwner.Rest(Timing.PresenceRest))
            return TWait::Stop;
    }
}

TStationSlot::TWait TStationSlot::WaitDeparture() {
    const TStationTiming& Timing = FOwner.Settings().Timing;
    if (FOwner.Settings().PresentLine) {
        // Departure is the line dropping, and staying down; the panel is not asked.
        const TWait Absent = WaitPresence(false);
        if (Absent == TWait::Gone) {
            if (FPanelOn)
                FOwner.Observer().PanelOff(FIndex);
            FPanelOn = false;
        }
        return Absent;
    }
    auto LastAnswer = std::chrono::steady_clock::now();
    int Misses = 0;
    for (;;) {
        if (!FOwner.TakingPanels())
            return TWait::Stop;
        if (FTakeRequests)
            LookAtHold(false);
        if (FTakeRequests && HoldRequested())
            return TWait::Request;
        const bool Answered = ProbeDeparture();
        if (LineLost())
            return TWait::Lost;
        const auto Now = std::chrono::steady_clock::now();
        if (Answered) {
            LastAnswer = Now;
            Misses = 0;
            if (!FOwner.Rest(Timing.ProbeRest))
                return TWait::Stop;
            continue;
        }
        // Presence is judged by answers alone; one probe takes longer than the quiet time, so
        // a single lost reply must not end the panel.
        if (++Misses >= Timing.DepartureMisses && Now - LastAnswer >= Timing.DepartureQuiet) {
            if (FPanelOn)
                FOwner.Observer().PanelOff(FIndex);
            FPanelOn = false;
            return TWait::Gone;
        }
    }
}
