#include "station/StationSlot.h"

#include "flash/M16CFlashThread.h"
#include "station/Station.h"
#include "store/BackupStore.h"
#include "store/DownloadRecorder.h"
#include "store/RecordAppend.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace {

// A download's wait for its worker looks at the abort this often.
constexpr auto AbortCheckInterval = std::chrono::milliseconds(50);

} // namespace

void TStationSlot::TBar::SetPosition(int Position) {
    FPosition = Position;
    FOwner.FOwner.Observer().Percent(FOwner.FIndex, Position);
}

TStationSlot::TStationSlot(TStation& Owner, std::size_t Index)
    : FOwner(Owner), FIndex(Index), FBar(*this),
      // The host owns the controller, which owns its serial port: the owner chain that the
      // port looks up for its message window.
      FFlash(new TM16CFlash(&FHost)) {
    const TStationSettings& Settings = Owner.Settings();
    const TStationPort& Port = Settings.Ports[Index];
    FFlash->SetPortDevice(Port.DevicePath);
    FFlash->SetCommPort(Port.Port);
    FFlash->SetBaud(Settings.Baud);
    FFlash->Thread()->SetKeepPortOpen(true);
    // The sequence before runs on each arrival, before the probe (WaitArrival); the one after
    // ends each session.
    FFlash->SetAfterLines(Settings.AfterLines);
    if (Settings.PauseScale != 1.0 || Settings.TimeoutScale != 1.0)
        FFlash->Thread()->Pacing().SetScales(Settings.PauseScale, Settings.TimeoutScale);
    FFlash->SetProgressBar(&FBar);
    FFlash->SetOnFlashProgressEvent(
        [this](TComponent*, TFlashProgress Progress) { OnProgress(Progress); });
    FFlash->SetErrorBox([this](const std::string& Text, const std::string&) { OnError(Text); });
    FFlash->SetOnFlashNotice(
        [this](TComponent*, const std::string& Text) { FOwner.Observer().Notice(FIndex, Text); });
    FFlash->SetOnDownloadComplete([this](TComponent*) { OnComplete(); });
}

TStationSlot::~TStationSlot() {
    Join();
    // The port stays open between sessions; the slot closes it.
    FFlash->WaitIdle();
    FFlash->Thread()->Comms()->Close();
}

void TStationSlot::Start() {
    FThread = std::thread([this] { Run(); });
}

void TStationSlot::Join() {
    if (FThread.joinable())
        FThread.join();
}

void TStationSlot::SetState(TSlotState State, const std::string& Text) {
    FOwner.Observer().StateChanged(FIndex, State, Text);
}

bool TStationSlot::OpenPort() {
    TSerialComms* Comms = FFlash->Thread()->Comms();
    // Still open from before a stop: kept as it is, since an opening pulses DTR and RTS and
    // drops the lines the fixture has set.
    if (Comms->IsOpen() && !LineLost())
        return true;
    try {
        Comms->Close();
        Comms->SetBaud(cb9600);
        Comms->Open();
        FLineBroken = false;
        FEverOpened = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TStationSlot::Run() {
    do
        Serve();
    while (!FOwner.SlotEnded(FIndex, FEverOpened));
}

void TStationSlot::Serve() {
    bool Go = OpenPort() || Recover();
    // Taking panels again after a stop: the panel that was left on after its download is not
    // a new one, and must leave first.
    if (Go && FPanelOn) {
        const TWait Departure = WaitDeparture();
        if (Departure == TWait::Lost)
            Go = Recover();
        else
            Go = Departure == TWait::Gone;
    }
    while (Go) {
        if (Held())
            SetState(TSlotState::Held, SlotHeldText);
        else
            SetState(TSlotState::Waiting);
        TWait Arrival = WaitArrival();
        if (Arrival == TWait::Stop)
            break;
        if (Arrival == TWait::Lost) {
            Go = Recover();
            continue;
        }
        if (Arrival == TWait::Request) {
            Go = ServeHoldRequest() && (!FPanelOn || AwaitDeparture());
            continue;
        }
        // A held slot programs nothing: a panel whose kept bytes exist only in the backup and
        // a blank one look the same to the loader, and a person decides which this is.
        LookAtHold(true);
        if (Held()) {
            FPanelOn = true;
            HoldNote(SlotHeldText);
            Go = AwaitDeparture();
            continue;
        }
        const std::uint64_t Unit = FOwner.TakeUnit();
        if (Unit == 0)
            break;
        FPanelOn = true;
        FOwner.Observer().PanelOn(FIndex, Unit);
        Download(Unit);
        if (LineLost()) {
            Go = Recover();
            continue;
        }
        if (!FOwner.TakingPanels())
            break;
        Go = AwaitDeparture();
    }
}

bool TStationSlot::AwaitDeparture() {
    for (;;) {
        // A recovery's wait leaves the requests for later.
        FTakeRequests = true;
        const TWait Departure = WaitDeparture();
        FTakeRequests = false;
        if (Departure == TWait::Request) {
            if (!ServeHoldRequest() || !FOwner.TakingPanels())
                return false;
            continue;
        }
        if (Departure == TWait::Lost)
            return Recover();
        return Departure == TWait::Gone;
    }
}

std::string TStationSlot::HeldBackup() const {
    std::lock_guard Guard(FHoldLock);
    return FHeldBackup;
}

bool TStationSlot::Held() const {
    return !HeldBackup().empty();
}

void TStationSlot::SetHeld(const std::string& Json) {
    {
        std::lock_guard Guard(FHoldLock);
        FHeldBackup = Json;
    }
    FHoldRequest = 0;
    FHoldChecked = std::chrono::steady_clock::now();
}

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
    if (!Restore->Info().SameRange(Job.Start, Job.End)) {
        HoldNote("The backup " + Json + " is not of this station's range");
        return true;
    }
    const std::uint64_t Unit = FOwner.TakeUnit();
    if (Unit == 0)
        return true;
    FPanelOn = true;
    FOwner.Observer().PanelOn(FIndex, Unit);
    Download(Unit, std::move(Restore));
    if (LineLost())
        return Recover();
    return true;
}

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
    if (FLostTold && Now - FLostToldAt < FOwner.Settings().Timing.LostRepeat)
        return;
    FLostTold = true;
    FLostToldAt = Now;
    SetState(TSlotState::AdapterLost);
    FOwner.Observer().AdapterLost(FIndex);
}

void TStationSlot::NoteLineWorks() {
    if (!FLostTold || LineLost())
        return;
    FLostTold = false;
    FOwner.Observer().AdapterBack(FIndex);
    SetState(TSlotState::Waiting);
}

bool TStationSlot::ProbeArrival() {
    try {
        const bool Answered = FFlash->Thread()->SendSynchronisation();
        NoteLineWorks();
        return Answered;
    } catch (const std::exception&) {
        // A port that refuses its settings is of no more use than one that hung up.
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
    } catch (const std::exception&) {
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
    } catch (const std::exception&) {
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
    } catch (const std::exception&) {
        // A port that cannot tell its lines cannot tell a panel either.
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
        } catch (const std::exception&) {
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
        // one to leave when asked to.
        if (Present)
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

void TStationSlot::Download(std::uint64_t Unit, std::unique_ptr<TFileBackup> Restore) {
    const TDownload& Job = FOwner.Settings().Download;
    const auto Arrival = std::chrono::steady_clock::now();
    // With --range the blocks this download erases are kept on disk until it has succeeded; a
    // restore continues the backup it finishes.
    const bool Restores = Restore != nullptr;
    std::unique_ptr<TFileBackup> Backup = std::move(Restore);
    if (Job.Ranged && !Backup) {
        Backup = std::make_unique<TFileBackup>(Job.BackupFolder);
        Backup->SetImageFiles(Job.ImageFiles);
    }
    ApplyDownload(*FFlash, Job, Backup.get());
    std::optional<TDownloadRecorder> Recorder;
    if (Job.Recorder) {
        Recorder.emplace(*Job.Recorder);
        if (Restores)
            Recorder->SetRestoredFrom(Backup->JsonPath());
    }
    {
        std::lock_guard Guard(FLock);
        FDone = FCompleted = FFailed = FQuiet = false;
        FErrorText.clear();
    }
    FUnit = Unit;
    FRecorder = Recorder ? &*Recorder : nullptr;
    FRecordFailure.clear();
    FRecordErrorNumber = 0;
    SetState(TSlotState::Programming);
    if (FRecorder) {
        FRecorder->Start(*FFlash);
        const TStationPort& Port = FOwner.Settings().Ports[FIndex];
        if (!Port.DevicePath.empty())
            FRecorder->SetPort(Port.Name, Port.DevicePath);
    }
    FPanelBaud = cb9600;
    BeginDownload(*FFlash, Job);
    {
        std::unique_lock Guard(FLock);
        while (!FDone) {
            FDoneSignal.wait_for(Guard, AbortCheckInterval);
            // Repeated until the session has ended: a request that comes before the worker
            // has woken up would otherwise be lost.
            if (FOwner.Aborting() && !FDone) {
                Guard.unlock();
                FFlash->AbortFlash();
                Guard.lock();
            }
        }
    }
    FFlash->WaitIdle();
    FRecorder = nullptr;

    TDownloadEnd End;
    End.Unit = Unit;
    End.Backup = Backup.get();
    End.RecordFailure = FRecordFailure;
    End.RecordErrorNumber = FRecordErrorNumber;
    End.Elapsed = std::chrono::steady_clock::now() - Arrival;
    // The station runs the sequence before each arrival itself: the controller's is the one
    // after the session.
    End.AfterLinesError = FFlash->LinesFailure();
    {
        std::lock_guard Guard(FLock);
        if (FCompleted)
            End.Result = drOk;
        else if (FFailed && !FQuiet)
            End.Result = drFailed;
        else
            End.Result = FOwner.Aborting() ? drAborted : drFailed;
        End.ErrorText = End.Result == drFailed ? FErrorText : std::string();
        End.PortOpenFailed = FErrorText == FlashErrorText(fePortOpen);
    }
    if (End.Result == drFailed && End.ErrorText.empty())
        End.ErrorText = "failed";
    // A backup kept after a failure holds bytes the panel may have lost: the slot is held
    // until a person decides. A finished restore frees it.
    SetHeld(End.Result != drOk && Backup && Backup->Exists() ? Backup->JsonPath() : std::string());
    FOwner.Ended(FIndex, End);
    FOwner.Observer().DownloadEnded(FIndex, End);
    // Lines the fixture could not be given back may leave the panel in reset or in boot mode.
    const std::string Lines =
        End.AfterLinesError.empty() ? std::string() : "lines not released: " + End.AfterLinesError;
    const auto Joined = [&Lines](const std::string& Text) {
        return Lines.empty() ? Text : Text + "; " + Lines;
    };
    if (End.Result == drOk && End.RecordFailure.empty())
        SetState(TSlotState::Pass, Lines);
    else if (End.Result == drOk)
        SetState(TSlotState::Fail, Joined(End.RecordFailure));
    else if (End.Result == drAborted)
        SetState(TSlotState::Fail, Joined("aborted"));
    else
        SetState(TSlotState::Fail, Joined(End.ErrorText));
    if (Held())
        SetState(TSlotState::Held, SlotHeldText);
}

void TStationSlot::OnProgress(TFlashProgress Stage) {
    if (FRecorder)
        FRecorder->Progress(Stage);
    FOwner.Observer().Progress(FIndex, Stage, FFlash->FlashOptions(),
                               [this] { return FFlash->BootVersion(); });
    // The session has switched the panel's speed: a panel left on is asked at that speed.
    if (Stage == fpSynchronised)
        FPanelBaud = FFlash->SessionBaud();
    if (Stage == fpVerified) {
        std::lock_guard Guard(FLock);
        FCompleted = true;
    }
}

void TStationSlot::OnError(const std::string& Text) {
    if (FRecorder)
        FRecorder->Failed(Text);
    // A status poll given up because of the abort says nothing about the panel.
    const bool Quiet = FFlash->FailureCausedByAbort();
    {
        std::lock_guard Guard(FLock);
        FErrorText = Text;
        FFailed = true;
        FQuiet = Quiet;
    }
    if (!Quiet)
        FOwner.Observer().Failure(FIndex, Text);
}

void TStationSlot::OnComplete() {
    // The record is on the disk before the download counts as ended.
    if (FRecorder) {
        TDownloadRecord Record = FRecorder->Finish(FFlash);
        Record.Unit = FUnit;
        const std::string& File = FOwner.Settings().Download.RecordFile;
        try {
            AppendDownloadRecord(File, Record);
        } catch (const TRecordWriteError& Error) {
            FRecordFailure = Error.what();
            FRecordErrorNumber = Error.ErrorNumber();
        } catch (const std::exception&) {
            FRecordFailure = "Unable to write to " + File;
            FRecordErrorNumber = 0;
        }
    }
    std::lock_guard Guard(FLock);
    FDone = true;
    FDoneSignal.notify_all();
}
