#pragma once

#include "flash/M16CFlash.h"
#include "line/StationSlotHost.h"
#include "line/StationTypes.h"
#include "line/UnitDataDraw.h"
#include "serial/EventLoopMessageClient.h"
#include "store/BackupRecord.h"
#include "store/BackupStore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TDownloadRecorder;

// A held slot's backup about to be finished: with unit data, the value it holds taken over for
// the restore's record.
struct TSlotRestore {
    std::unique_ptr<TFileBackup> Backup;
    std::string RecordId;
    std::unique_ptr<TUnitDataRun> Run; // the held value's; none without unit data
    std::unique_ptr<TUnitDraw> Draw;
};

// One port of a station and its loop: wait for a panel, download, record, pass or fail, wait
// until the panel has left, again. Runs on a thread of its own, which is its controller's
// controlling thread; between downloads it probes the line itself while the worker sleeps.
class TStationSlot {
public:
    TStationSlot(TStationSlotHost& Owner, std::size_t Index);
    // Aborts a running download and joins the thread.
    ~TStationSlot();
    TStationSlot(const TStationSlot&) = delete;
    TStationSlot& operator=(const TStationSlot&) = delete;

    void Start();
    void Join();

    // A held slot: its backup's JSON file; empty when not held. Any thread.
    std::string HeldBackup() const;
    // A person's decision for the held slot, carried out by the slot's thread at its next look
    // (see the station's FinishFromBackup). Any thread; ignored when the slot is not held.
    enum class THoldRequest { None, Finish, Release };
    void Request(THoldRequest What);

private:
    enum class TWait { Panel, Gone, Stop, Lost, Request };

    void Run();
    // The slot's loop, until the station takes no more panels.
    void Serve();
    bool OpenPort();
    // The port has gone or never opened: reopens it every few seconds, then waits for the
    // panel that sat there to leave. False when the slot is to end.
    bool Recover();
    TWait WaitArrival();
    TWait WaitDeparture();
    // Waits until the presence line has settled at Present (Panel when asserted, Gone when
    // not): seen so PresenceSamples times in a row, over at least PresenceSettle.
    TWait WaitPresence(bool Present);
    // The full synchronisation's first part (a slot with a presence line, whose panel is
    // there already).
    bool ProbeArrival();
    // The light probe of a slot without a presence line; with Zeros, the sixteen zeros too.
    bool ProbeArrivalLight(bool Zeros);
    bool ProbeDeparture();
    // The presence line is asserted; a port that cannot read it is lost.
    bool PresenceAsserted();
    // The port has hung up, or refused what a probe asked of it.
    bool LineLost() const;
    // A lost port: told at once, then again every LostRepeat while it stays lost; a new reason
    // meanwhile only changes what the state shows.
    void TellLost();
    // The port has answered a look at it without failing: a lost port is told to be back.
    void NoteLineWorks();
    // Restore: the kept backup to finish (a restore); none: a download as the job says.
    // False when no value of unit data could be drawn (nothing was sent): the station then
    // takes no more panels.
    bool Download(std::uint64_t Unit, TSlotRestore Restore = {});
    // Draws the download's unit value (null without unit data); null and the station told to
    // take no more panels when none can be drawn.
    std::unique_ptr<TUnitDraw> DrawUnitValue(std::uint64_t Unit, const std::string& RecordId,
                                             std::string& Refused);
    // Waits until the panel has left, carrying out the requests for a held slot meanwhile.
    // False when the slot is to end.
    bool AwaitDeparture();

    // The hold (slot thread).
    void SetHeld(const std::string& Json);
    bool Held() const;
    bool HoldRequested() const { return FHoldRequest.load() != 0; }
    // Releases a held slot whose backup has gone (finished or removed from the command line):
    // with Now at once, else when HoldCheck has passed since the last look.
    void LookAtHold(bool Now);
    // Carries out the pending request. False when the slot is to end.
    bool ServeHoldRequest();
    // The value of unit data Held, kept by Finish's backup, taken over for Finish's record.
    // Empty when done; else why the backup cannot be finished now (nothing was sent).
    std::string TakeOverHeldValue(const TBackupUnitData& Held, std::uint64_t Unit,
                                  TSlotRestore& Finish);
    void HoldNote(const std::string& Text);
    void SetState(TSlotState State, const std::string& Text = {});

    // Flash worker, during a download.
    void OnProgress(TFlashProgress Stage);
    void OnError(const std::string& Text);
    void OnComplete();
    // Flash worker: hands the notices held so far to the observer.
    void TellNotices();

    class TBar : public TProgressBar {
    public:
        explicit TBar(TStationSlot& Owner) : FOwner(Owner) {}
        int Min() const override { return 0; }
        int Max() const override { return 100; }
        int Position() const override { return FPosition; }
        void SetPosition(int Position) override;

    private:
        TStationSlot& FOwner;
        int FPosition = 0;
    };

    // The running download's overall progress, told to the observer (flash worker).
    void TellOverall();

    TStationSlotHost& FOwner;
    const std::size_t FIndex;
    TBar FBar;
    std::optional<TOverallProgress> FOverall; // set before each download, then the worker's
    std::thread FThread;
    bool FEverOpened = false;
    bool FPanelOn = false;
    bool FLineBroken = false;
    bool FLostTold = false; // ADAPTER LOST told, "Adapter back" not yet
    std::chrono::steady_clock::time_point FLostToldAt{};
    // Why the port cannot be used, as far as known (the opening's reason, a line that cannot
    // be read), and the reason the state shows now.
    std::string FLostReason;
    std::string FLostShown;
    // The speed the panel left on talks at: the session's once it switched (flash worker).
    std::atomic<TCommBaud> FPanelBaud{cb9600};

    // One download, shared with the worker.
    std::mutex FLock;
    std::condition_variable FDoneSignal;
    bool FDone = false;      // guarded by FLock
    bool FCompleted = false; // guarded by FLock
    bool FFailed = false;    // guarded by FLock
    bool FQuiet = false;     // guarded by FLock: the failure only the abort caused
    std::string FErrorText;  // guarded by FLock
    // The flash worker's own: notices held until the stage they came in has been reported, so
    // that they follow its line ("Initialising Communications Interface...Complete").
    std::vector<std::string> FNotices;
    std::uint64_t FUnit = 0;
    TDownloadRecorder* FRecorder = nullptr; // none: no record
    TUnitDraw* FDraw = nullptr;             // none: no unit data
    TFileBackup* FBackup = nullptr;         // the running download's backup; none: none
    std::string FValueConflict;
    std::string FRecordFailure;
    int FRecordErrorNumber = 0;

    mutable std::mutex FHoldLock;
    std::string FHeldBackup; // guarded by FHoldLock; set by the slot's thread only
    std::atomic<int> FHoldRequest{0};
    std::chrono::steady_clock::time_point FHoldChecked{};
    bool FTakeRequests = false; // WaitDeparture returns for a request

    // Declared last, destroyed first: the controller's handlers use the members above.
    TMessageHost FHost;
    TM16CFlash* FFlash;
};
