// A slot held while a kept backup may hold the only copy of its panel's bytes: the requests a
// person makes of it, and the look for a backup finished or removed elsewhere.
#include "line/StationSlot.h"

#include "core/Uuid.h"
#include "line/UnitDataRestore.h"
#include "store/BackupStore.h"
#include "store/RecordsDatabase.h"
#include "store/RecordsWriter.h"

#include <filesystem>
#include <memory>
#include <system_error>

// Copies the path under FHoldLock, since other threads read it while only the slot's thread sets
// it; empty means not held.
std::string TStationSlot::HeldBackup() const {
    std::lock_guard Guard(FHoldLock);
    return FHeldBackup;
}

bool TStationSlot::Held() const {
    return !HeldBackup().empty();
}

// Any pending request is cleared along with the new hold, and FHoldChecked restarts, so the next
// look waits a full HoldCheck.
void TStationSlot::SetHeld(const std::string& Json) {
    {
        std::lock_guard Guard(FHoldLock);
        FHeldBackup = Json;
    }
    FHoldRequest = 0;
    FHoldChecked = std::chrono::steady_clock::now();
}

// A request for an unheld slot is dropped; a later request overwrites one not yet served.
void TStationSlot::Request(THoldRequest What) {
    if (Held())
        FHoldRequest = static_cast<int>(What);
}

void TStationSlot::HoldNote(const std::string& Text) {
    FOwner.Observer().HoldNote(FIndex, Text);
}

void TStationSlot::LookAtHold(bool Now) {
    const std::string Json = HeldBackup();
    if (Json.empty())
        return;
    const auto Time = std::chrono::steady_clock::now();
    // Without Now, a look less than HoldCheck after the last returns before touching the file
    // system.
    if (!Now && Time - FHoldChecked < FOwner.Settings().Timing.HoldCheck)
        return;
    FHoldChecked = Time;
    std::error_code Error;
    // A backup that cannot be looked at is not known to be gone.
    if (std::filesystem::exists(Json, Error) || Error)
        return;
    SetHeld({});
    HoldNote("Slot released: the backup " + Json + " is gone");
    SetState(TSlotState::Waiting);
}

bool TStationSlot::ServeHoldRequest() {
    // exchange takes the request and clears it in one step; a request arriving afterwards stays
    // pending for the next look.
    const auto What = static_cast<THoldRequest>(FHoldRequest.exchange(0));
    const std::string Json = HeldBackup();
    if (Json.empty() || What == THoldRequest::None)
        return true;
    if (What == THoldRequest::Release) {
        SetHeld({});
        HoldNote("Slot released; the backup stays: " + Json);
        if (FPanelOn)
            SetState(TSlotState::Fail, "Slot released; the backup stays: " + Json);
        else
            SetState(TSlotState::Waiting);
        return true;
    }
    std::unique_ptr<TFileBackup> Restore;
    try {
        Restore = TFileBackup::Load(Json);
    } catch (const std::exception& Error) {
        HoldNote(Error.what());
        LookAtHold(true);
        return true;
    }
    const TDownload& Job = FOwner.Settings().Download;
    // A backup of another range is refused and the slot stays held.
    if (!Restore->Info().SameRange(Job.Start, Job.End)) {
        HoldNote("The backup " + Json + " is not of this station's range");
        return true;
    }
    // Unit 0 means no more panels are taken; the request is dropped and the slot stays held.
    const std::uint64_t Unit = FOwner.TakeUnit();
    if (Unit == 0)
        return true;
    TSlotRestore Finish;
    Finish.Backup = std::move(Restore);
    Finish.RecordId = NewUuid();
    // Only a backup with unit data needs its held value taken over; a refusal keeps the hold and
    // sends nothing.
    if (const std::optional<TBackupUnitData> Held = Finish.Backup->Info().UnitData) {
        const std::string Refused = TakeOverHeldValue(*Held, Unit, Finish);
        if (!Refused.empty()) {
            HoldNote(Refused);
            return true;
        }
    }
    // Set before the download so that the departure wait afterwards tells PanelOff.
    FPanelOn = true;
    FOwner.Observer().PanelOn(FIndex, Unit);
    Download(Unit, std::move(Finish));
    // A port lost during the restore is recovered here; Recover's false ends the slot.
    if (LineLost())
        return Recover();
    return true;
}

std::string TStationSlot::TakeOverHeldValue(const TBackupUnitData& Held, std::uint64_t Unit,
                                            TSlotRestore& Finish) {
    const TDownload& Job = FOwner.Settings().Download;
    const std::string Json = Finish.Backup->JsonPath();
    // Refused when the job has no image or no unit data, or when HeldInDatabase is false for the
    // job's records.
    if (!Job.Image || !Job.UnitData || !HeldInDatabase(Held, Job.Records))
        return HeldElsewhereText(Held, Json) + ": this station cannot finish it";
    Finish.Run = std::make_unique<TUnitDataRun>(HeldValueRun(Held, Job.Records, Job.UnitData->Log));
    // The reservation names this station, this port, the unit and the restore's new record id.
    const TReservation R{Job.Records->Station(), FOwner.Settings().Ports[FIndex].Name, Unit,
                         Finish.RecordId};
    try {
        Finish.Draw = ::TakeOverHeldValue(*Finish.Backup, Held, *Finish.Run, *Job.Image, R);
    } catch (const TDatabaseUnreachable&) {
        return UnitDataOfflineText;
    } catch (const std::exception& Error) {
        return Error.what();
    }
    if (!Finish.Draw)
        return HeldNoLongerText(Held, Json);
    return std::string();
}
