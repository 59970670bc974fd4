/*
 * Turns the station engine's observer calls, which arrive on the slots' threads, into signals
 * queued to the GUI thread, and words each call as the log lines and tile texts the window shows.
 * The constructor gives every slot its own TProgressLog whose lines feed Line, so download
 * progress reaches the window by the same queued path as every other line. The vectors
 * FBackupKept, FLost and FLostReason carry each slot's state from one call to the next.
 * DownloadEnded marks a kept backup, and the Fail state that follows adds a note about it.
 * StateChanged stores a lost adapter's reason for AdapterLost to print. Every vector is sized by
 * the constructor's Slots, so each Slot passed in must be below it.
 */
#include "app/StationEvents.h"

#include "store/BackupStore.h"
#include "store/RestoreCommand.h"

#include <QMetaObject>

#include <algorithm>

// Added on its own line to the tile text of a Fail state, only when the slot's last DownloadEnded
// kept a backup.
const char* const TStationEvents::BackupKeptText =
    "A backup of the panel was kept: see the log to finish it";

namespace {

QString Text(const std::string& S) {
    // Converts using the string's own length rather than stopping at a NUL byte.
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

} // namespace

TStationEvents::TStationEvents(std::size_t Slots, std::string CliProgram, std::string BackupFolder)
    : FCliProgram(std::move(CliProgram)), FBackupFolder(std::move(BackupFolder)),
      FBackupKept(Slots, 0), FLostReason(Slots), FLost(Slots, 0) {
    // Each log captures its index and this; FLogs owns the logs, so none outlives the object whose
    // Line it calls.
    for (std::size_t i = 0; i < Slots; ++i)
        FLogs.push_back(
            std::make_unique<TProgressLog>([this, i](const std::string& L) { Line(i, L); }));
}

TStationEvents::~TStationEvents() = default;

void TStationEvents::Line(std::size_t Slot, const std::string& L) {
    const int Index = static_cast<int>(Slot);
    // Converted here on the calling thread, so the queued lambda holds only an int and a QString
    // copy and nothing the caller may change or free afterwards.
    const QString Line = Text(L);
    // Queued: delivered on the GUI thread, in the order of the calls; dropped once the window
    // has gone.
    QMetaObject::invokeMethod(
        this, [this, Index, Line] { emit SlotLine(Index, Line); }, Qt::QueuedConnection);
}

void TStationEvents::StateChanged(std::size_t Slot, TSlotState State, const std::string& T) {
    // Shown is the tile's text and may grow past T (a Fail with a kept backup); the log lines use
    // T alone.
    std::string Shown = T;
    if (State == TSlotState::Pass) {
        // An empty text logs just "PASS"; "lines not released" logs "PASS, lines not released".
        Line(Slot, T.empty() ? std::string("PASS") : "PASS, " + T);
    } else if (State == TSlotState::Fail) {
        Line(Slot, "FAIL: " + T);
        if (FBackupKept[Slot])
            Shown += std::string("\n") + BackupKeptText;
    } else if (State == TSlotState::Held) {
        Line(Slot, T);
    }
    // A new download starts: a backup kept by an earlier one no longer belongs to what this slot's
    // next Fail reports.
    if (State == TSlotState::Programming)
        FBackupKept[Slot] = 0;
    // A reason found out after the loss was told: AdapterLost tells the first.
    if (State == TSlotState::AdapterLost && FLost[Slot] && !T.empty() && T != FLostReason[Slot])
        Line(Slot, "hint: " + T);
    // Any state other than AdapterLost clears both fields, so a later loss starts afresh. For
    // example, AdapterLost "no reply" followed by AdapterLost "port gone" logs one hint for "port
    // gone", while a repeated "no reply" logs nothing.
    FLost[Slot] = State == TSlotState::AdapterLost;
    FLostReason[Slot] = State == TSlotState::AdapterLost ? T : std::string();
    const int Index = static_cast<int>(Slot);
    // The state travels as its int value; the receiver casts it back to TSlotState.
    const int Value = static_cast<int>(State);
    const QString Message = Text(Shown);
    QMetaObject::invokeMethod(
        this, [this, Index, Value, Message] { emit SlotState(Index, Value, Message); },
        Qt::QueuedConnection);
}

// The unit number is not shown.
void TStationEvents::PanelOn(std::size_t Slot, std::uint64_t) {
    Line(Slot, "Panel on");
}

void TStationEvents::PanelOff(std::size_t Slot) {
    Line(Slot, "Panel off");
}

void TStationEvents::Notice(std::size_t Slot, const std::string& T) {
    Line(Slot, T);
}

void TStationEvents::Progress(std::size_t Slot, TFlashProgress Stage, TFlashOptions Options,
                              const std::function<std::string()>& BootVersion) {
    // The log turns the stage into its lines; an empty result sends no SlotStage, so the tile
    // keeps its last stage text.
    const std::string Open = FLogs[Slot]->ReportDownload(Stage, Options, BootVersion);
    if (Open.empty())
        return;
    const int Index = static_cast<int>(Slot);
    const QString Stage1 = Text(Open);
    QMetaObject::invokeMethod(
        this, [this, Index, Stage1] { emit SlotStage(Index, Stage1); }, Qt::QueuedConnection);
}

void TStationEvents::Percent(std::size_t Slot, int Percent) {
    const int Index = static_cast<int>(Slot);
    // For example, 130 is sent as 100 and -5 as 0, matching the bar's 0..100 range.
    const int Value = std::clamp(Percent, 0, 100);
    QMetaObject::invokeMethod(
        this, [this, Index, Value] { emit SlotPercent(Index, Value); }, Qt::QueuedConnection);
}

void TStationEvents::Overall(std::size_t Slot, const TOverallView& View) {
    const int Index = static_cast<int>(Slot);
    const int Value = std::clamp(View.Percent, 0, 100);
    const QString Stage = Text(View.Stage);
    // Once the download has finished, the time left is sent empty and the tile clears it.
    const QString Left = View.Finished ? QString() : Text(TimeLeftText(View.Left));
    QMetaObject::invokeMethod(
        this, [this, Index, Value, Stage, Left] { emit SlotOverall(Index, Value, Stage, Left); },
        Qt::QueuedConnection);
}

void TStationEvents::Failure(std::size_t Slot, const std::string& T) {
    // The log is final when the failure is told: its open line first, then the reason.
    FLogs[Slot]->Flush();
    Line(Slot, T);
}

void TStationEvents::DownloadEnded(std::size_t Slot, const TDownloadEnd& End) {
    // The open progress line goes first, so that the hints and the backup lines follow it in the
    // log.
    FLogs[Slot]->Flush();
    for (const std::string& Hint : End.Hints)
        Line(Slot, Hint);
    if (!End.RecordFailure.empty())
        Line(Slot, End.RecordFailure);
    if (!End.Backup)
        return;
    const TFileBackup& Backup = *End.Backup;
    // The panel was refused: it may be the one a backup kept earlier belongs to.
    for (const TBackupInfo& Needed : Backup.NeededBackups()) {
        Line(Slot, RestartFirstLine);
        Line(Slot, "  if it is that panel, to finish it: " +
                       RestoreCommand(Needed, FBackupFolder, FCliProgram));
        Line(Slot, "  if it is another panel, remove the backup, then run this again: " +
                       RemoveBackupCommand(Needed, FCliProgram));
    }
    if (!Backup.DiscardError().empty()) {
        // Only a download that succeeded discards its backup: the panel is finished.
        Line(Slot, "The panel is done; its backup could not be removed: " + Backup.DiscardError());
        return;
    }
    // Reached only without a discard error. The flag set here makes the Fail state that follows
    // this call on the same thread show BackupKeptText.
    if (Backup.Exists()) {
        const TBackupInfo Info = Backup.Info();
        FBackupKept[Slot] = 1;
        Line(Slot, "The panel's bytes outside the image are kept in the backup " + Info.JsonPath);
        Line(Slot, RestartFirstLine);
        Line(Slot, "To finish the job: " + RestoreCommand(Info, FBackupFolder, FCliProgram));
    }
}

void TStationEvents::HoldNote(std::size_t Slot, const std::string& T) {
    Line(Slot, T);
}

void TStationEvents::StationStopped(const std::string& T) {
    const QString Message = Text(T);
    QMetaObject::invokeMethod(
        this, [this, Message] { emit StoppedTaking(Message); }, Qt::QueuedConnection);
}

void TStationEvents::UnitValue(std::size_t Slot, const std::string& Value, bool Passed) {
    // As the command line tells it: when the download starts.
    if (!Passed)
        Line(Slot, "Unit data: " + Value);
    const int Index = static_cast<int>(Slot);
    const QString Shown = Text(Value);
    QMetaObject::invokeMethod(
        this, [this, Index, Shown, Passed] { emit SlotUnitValue(Index, Shown, Passed); },
        Qt::QueuedConnection);
}

void TStationEvents::AdapterLost(std::size_t Slot) {
    Line(Slot, "ADAPTER LOST");
    // The reason was stored by the AdapterLost state that came before this call; with none stored,
    // no hint is logged.
    if (!FLostReason[Slot].empty())
        Line(Slot, "hint: " + FLostReason[Slot]);
}

void TStationEvents::AdapterBack(std::size_t Slot) {
    Line(Slot, "Adapter back");
}
