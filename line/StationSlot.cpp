#include "line/StationSlot.h"

#include "line/FailureHints.h"
#include "line/UnitDataDraw.h"
#include "line/UnitDataRestore.h"
#include "store/ReservationLog.h"

#include "core/Uuid.h"
#include "flash/M16CFlashThread.h"
#include "image/BinaryImage.h"
#include "store/BackupStore.h"
#include "store/DownloadRecorder.h"
#include "store/RecordAppend.h"
#include "store/RecordsWriter.h"

#include <memory>
#include <optional>

namespace {

// A download's wait for its worker looks at the abort this often.
constexpr auto AbortCheckInterval = std::chrono::milliseconds(50);

} // namespace

void TStationSlot::TBar::SetPosition(int Position) {
    FPosition = Position;
    FOwner.FOwner.Observer().Percent(FOwner.FIndex, Position);
    if (FOwner.FOverall) {
        FOwner.FOverall->Bar(Position, Min(), Max());
        FOwner.TellOverall();
    }
}

void TStationSlot::TellOverall() {
    FOwner.Observer().Overall(FIndex, FOverall->View(std::chrono::steady_clock::now()));
}

TStationSlot::TStationSlot(TStationSlotHost& Owner, std::size_t Index)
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
        [this](TComponent*, const std::string& Text) { FNotices.push_back(Text); });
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
        FLostReason.clear();
        return true;
    } catch (const std::exception& Error) {
        // As flash tells it: a missing device, a permission, the process that holds it.
        FLostReason = PortOpenReason(Comms->DeviceToOpen(), Error.what());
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
        if (!Download(Unit))
            break;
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

std::unique_ptr<TUnitDraw>
TStationSlot::DrawUnitValue(std::uint64_t Unit, const std::string& RecordId, std::string& Refused) {
    Refused.clear();
    const TDownload& Job = FOwner.Settings().Download;
    if (!Job.UnitData || !Job.Image)
        return nullptr;
    const TStationPort& Port = FOwner.Settings().Ports[FIndex];
    const TReservation R{Job.Records->Station(), Port.Name, Unit, RecordId};
    try {
        return std::make_unique<TUnitDraw>(*Job.UnitData, *Job.Image, R);
    } catch (const TDatabaseUnreachable&) {
        Refused = UnitDataOfflineText;
    } catch (const std::exception& Error) {
        // Used up ("no unit data left in counter NAME"), or a database that refused.
        Refused = Error.what();
    }
    FOwner.StopTaking(Refused);
    return nullptr;
}

bool TStationSlot::Download(std::uint64_t Unit, TSlotRestore Restore) {
    const TDownload& Shared = FOwner.Settings().Download;
    const auto Arrival = std::chrono::steady_clock::now();
    // The panel's value is drawn before anything is sent to it; the record it goes with is
    // named now, so that the reservation can name it. A restore writes the value its backup
    // holds, taken over already.
    const bool Restores = Restore.Backup != nullptr;
    const std::string RecordId = Restores ? Restore.RecordId : NewUuid();
    const std::unique_ptr<TUnitDataRun> HeldRun = std::move(Restore.Run);
    std::string Refused;
    const std::unique_ptr<TUnitDraw> Draw =
        Restores ? std::move(Restore.Draw) : DrawUnitValue(Unit, RecordId, Refused);
    if (!Refused.empty()) {
        SetState(TSlotState::Fail, Refused);
        return false;
    }
    TDownload Job = Shared;
    if (Draw)
        Job.Image = Draw->Image();
    // With --range the blocks this download erases are kept on disk until it has succeeded; a
    // restore continues the backup it finishes.
    std::unique_ptr<TFileBackup> Backup = std::move(Restore.Backup);
    if (Job.Ranged && !Backup) {
        Backup = std::make_unique<TFileBackup>(Job.BackupFolder);
        Backup->SetImageFiles(Job.ImageFiles);
        // A kept backup keeps its value reserved: it names it, for its restore or removal.
        if (Draw && Job.UnitData) {
            TReservationLog* Log = Job.UnitData->Log;
            Backup->SetUnitData(KeptUnitData(*Draw, *Job.UnitData, RecordId), [Log, RecordId] {
                // A crash from now on must not settle it: the backup's
                // restore writes it.
                try {
                    Log->Forget(RecordId);
                } catch (const std::exception&) {
                }
            });
        }
    }
    ApplyDownload(*FFlash, Job, Backup.get());
    std::optional<TDownloadRecorder> Recorder;
    if (Job.Recorder) {
        Recorder.emplace(*Job.Recorder);
        if (Restores)
            Recorder->SetRestoredFrom(Backup->JsonPath());
        Recorder->SetNextRecordId(RecordId);
        if (Draw)
            Recorder->SetImage(Draw->Image());
    }
    {
        std::lock_guard Guard(FLock);
        FDone = FCompleted = FFailed = FQuiet = false;
        FErrorText.clear();
    }
    FUnit = Unit;
    FRecorder = Recorder ? &*Recorder : nullptr;
    FDraw = Draw.get();
    FBackup = Backup.get();
    FValueConflict.clear();
    FRecordFailure.clear();
    FRecordErrorNumber = 0;
    SetState(TSlotState::Programming);
    if (Draw) {
        FOwner.Observer().UnitValue(FIndex, Draw->Text(), false);
        TUnitDraw* Value = Draw.get();
        FFlash->SetOnPageProgram([Value](std::uint32_t Page) { Value->BeforePage(Page); });
    } else {
        FFlash->SetOnPageProgram(nullptr);
    }
    if (FRecorder) {
        FRecorder->Start(*FFlash);
        const TStationPort& Port = FOwner.Settings().Ports[FIndex];
        if (!Port.DevicePath.empty())
            FRecorder->SetPort(Port.Name, Port.DevicePath);
    }
    FPanelBaud = cb9600;
    if (Job.Ranged || !Job.Image)
        FOverall = TOverallProgress::Download(Job.Start, Job.End, FFlash->FlashOptions(),
                                              FOwner.Settings().Baud);
    else
        FOverall = TOverallProgress::Download(Job.Image->StartAddress(), Job.Image->EndAddress(),
                                              FFlash->FlashOptions(), FOwner.Settings().Baud);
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
    FDraw = nullptr;
    FBackup = nullptr;
    FFlash->SetOnPageProgram(nullptr);

    TDownloadEnd End;
    End.Unit = Unit;
    End.Backup = Backup.get();
    End.RecordFailure = FRecordFailure;
    End.RecordErrorNumber = FRecordErrorNumber;
    End.Elapsed = std::chrono::steady_clock::now() - Arrival;
    if (Draw)
        End.UnitData = Draw->Text();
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
    if (!FValueConflict.empty())
        End.RecordFailure =
            End.RecordFailure.empty() ? FValueConflict : End.RecordFailure + "; " + FValueConflict;
    if (Draw && End.Result == drOk && End.RecordFailure.empty())
        FOwner.Observer().UnitValue(FIndex, Draw->Text(), true);
    if (End.Result == drFailed)
        End.Hints = SessionFailureHints(End.ErrorText, FFlash->SoftwareIDs(),
                                        Job.Ranged ? TIDSource::Given : TIDSource::ImageTable);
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
    return true;
}

void TStationSlot::OnProgress(TFlashProgress Stage) {
    if (FRecorder)
        FRecorder->Progress(Stage);
    FOwner.Observer().Progress(FIndex, Stage, FFlash->FlashOptions(),
                               [this] { return FFlash->BootVersion(); });
    TellNotices();
    // The session has switched the panel's speed: a panel left on is asked at that speed.
    if (Stage == fpSynchronised)
        FPanelBaud = FFlash->SessionBaud();
    if (FOverall) {
        FOverall->Stage(Stage, std::chrono::steady_clock::now());
        if (Stage == fpSynchronised)
            FOverall->SetBaud(FFlash->SessionBaud());
        TellOverall();
    }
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
    TellNotices();
    if (!Quiet)
        FOwner.Observer().Failure(FIndex, Text);
}

void TStationSlot::TellNotices() {
    for (const std::string& Text : FNotices)
        FOwner.Observer().Notice(FIndex, Text);
    FNotices.clear();
}

void TStationSlot::OnComplete() {
    TellNotices();
    // The record is on the disk, and in the database or its spool, before the download counts
    // as ended: before the slot takes its next panel.
    if (FRecorder) {
        TDownloadRecord Record = FRecorder->Finish(FFlash);
        Record.Unit = FUnit;
        if (FDraw)
            Record.UnitData = FDraw->Text();
        const TDownload& Job = FOwner.Settings().Download;
        const std::string& File = Job.RecordFile;
        if (!File.empty()) {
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
        if (Job.Records) {
            try {
                if (FDraw) {
                    // A kept backup finishes this panel later with this same value.
                    const bool Kept = Record.Result != drOk && FBackup && FBackup->Exists();
                    FValueConflict = FDraw->Finish(Record, Kept);
                } else {
                    Job.Records->Write(Record);
                }
            } catch (const std::exception& Error) {
                FRecordFailure = FRecordFailure.empty() ? std::string(Error.what())
                                                        : FRecordFailure + "; " + Error.what();
            }
        }
    }
    std::lock_guard Guard(FLock);
    FDone = true;
    FDoneSignal.notify_all();
}
