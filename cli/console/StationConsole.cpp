/*
 * Shows a station that keeps downloading into several slots. The station's per-slot notifications
 * update that slot's row state under the lock, write name-prefixed lines above the table, or both.
 * Each slot has a TRow, for the hint and backup helpers, and a TProgressLog whose finished lines
 * go out through that row; Progress keeps the log's open line as the row's stage. On a terminal
 * the main thread's Refresh redraws the table when it is due: slot rows, a totals row with panels
 * per hour, and the database text. Off a terminal, changes of the database text are written as
 * notes. Counts and totals come from FStation only when it is set.
 */
#include "cli/console/StationConsole.h"

#include "cli/BackupAdvice.h"
#include "cli/PanelSession.h"
#include "doctor/FileHint.h"
#include "line/RecordFailure.h"

#include "store/BackupStore.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Padded(const std::string& Text, std::size_t Width) {
    return TRedrawnTable::Padded(Text, Width);
}

// Downloads per hour over Time, one decimal.
std::string PerHour(std::uint64_t Count, std::chrono::steady_clock::duration Time) {
    // Hours are fractional: 12 passed in 30 minutes is 12 / 0.5 = "24.0". A zero or negative time
    // gives "0.0" instead of a division by zero.
    const double Hours = std::chrono::duration<double>(Time).count() / 3600.0;
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f", Hours > 0 ? static_cast<double>(Count) / Hours : 0.0);
    return Text;
}

// "passed 3  failed 1", with "  aborted 1" when the abort cut any download short.
std::string CountsText(const TStation::TCounts& Counts) {
    std::string Text =
        "passed " + std::to_string(Counts.Passed) + "  failed " + std::to_string(Counts.Failed);
    if (Counts.Aborted > 0)
        Text += "  aborted " + std::to_string(Counts.Aborted);
    return Text;
}

} // namespace

// One slot's lines, for the helpers that write a session's hints and backups.
class TStationConsole::TRow : public TSessionOutput {
public:
    TRow(TStationConsole& Owner, std::size_t Slot) : FOwner(Owner), FSlot(Slot) {}
    // Slots never draw their own bar; the table row shows the progress, so every bar call here
    // does nothing.
    bool ShowBar() const override { return false; }
    void WriteLine(const std::string& Line) override { FOwner.WriteFor(stdout, FSlot, Line); }
    void WriteError(const std::string& Line) override { FOwner.WriteFor(stderr, FSlot, Line); }
    void DrawBar(int, std::uint64_t) override {}
    void EndBar() override {}
    void StartClock() override {}

private:
    TStationConsole& FOwner;
    const std::size_t FSlot;
};

TStationConsole::TStationConsole(const std::vector<std::string>& Names, bool Table,
                                 std::string RecordFile, std::string BackupFolder)
    : FTable(Table), FRecordFile(std::move(RecordFile)), FBackupFolder(std::move(BackupFolder)) {
    for (std::size_t i = 0; i < Names.size(); ++i) {
        // The TRow lives in its own heap object, so its address stays fixed as FRows grows, and
        // the log's lambda can keep a reference to it.
        FRows.push_back(std::make_unique<TRow>(*this, i));
        TRow& Row = *FRows.back();
        FLogs.push_back(std::make_unique<TProgressLog>(
            [&Row](const std::string& Line) { Row.WriteLine(Line); }));
        TState State;
        State.Name = Names[i];
        FStates.push_back(std::move(State));
        FNameWidth = std::max(FNameWidth, Names[i].size());
    }
}

TStationConsole::~TStationConsole() = default;

void TStationConsole::Write(std::FILE* Stream, const std::string& Line) {
    // The newline is added before locking, so the locked part is only the write and the redraw.
    const std::string Text = Line + "\n";
    std::lock_guard Guard(FLock);
    FTableView.WriteAbove(Stream, Text);
    // WriteAbove has hidden the table, so it is drawn again below the new line.
    if (FTable)
        DrawTableLocked();
}

void TStationConsole::WriteFor(std::FILE* Stream, std::size_t Slot, const std::string& Line) {
    // For example "COM3: " followed by the line.
    Write(Stream, FStates[Slot].Name + ": " + Line);
}

void TStationConsole::Note(const std::string& Line) {
    // Notes carry no slot name and always go to standard error.
    Write(stderr, Line);
}

void TStationConsole::StateChanged(std::size_t Slot, TSlotState State, const std::string& Text) {
    bool NewReason = false;
    {
        std::lock_guard Guard(FLock);
        TState& Row = FStates[Slot];
        // A lost port's reason found out after its loss was told (AdapterLost tells the first).
        NewReason = State == TSlotState::AdapterLost && Row.State == TSlotState::AdapterLost &&
                    !Text.empty() && Text != Row.Text;
        Row.State = State;
        Row.Text = Text;
        // A new download starts with an empty bar, no stage and no time left, instead of the
        // previous panel's.
        if (State == TSlotState::Programming) {
            Row.Percent = 0;
            Row.Stage.clear();
            Row.Overall = false;
            Row.Left.clear();
        }
        FTableView.Changed();
    }
    // The lines go out after the lock is released, because WriteLine reaches Write, which takes
    // the same mutex, and std::mutex cannot be taken twice.
    if (State == TSlotState::Pass)
        FRows[Slot]->WriteLine(Text.empty() ? std::string("PASS") : "PASS, " + Text);
    else if (State == TSlotState::Fail)
        FRows[Slot]->WriteLine("FAIL: " + Text);
    else if (State == TSlotState::Held)
        FRows[Slot]->WriteLine(Text);
    else if (NewReason)
        FRows[Slot]->WriteError("hint: " + Text);
}

// The second argument is not used here.
void TStationConsole::PanelOn(std::size_t Slot, std::uint64_t) {
    FRows[Slot]->WriteLine("Panel on");
}

void TStationConsole::PanelOff(std::size_t Slot) {
    FRows[Slot]->WriteLine("Panel off");
}

void TStationConsole::Notice(std::size_t Slot, const std::string& Text) {
    FRows[Slot]->WriteLine(Text);
}

void TStationConsole::Progress(std::size_t Slot, TFlashProgress Stage, TFlashOptions Options,
                               const std::function<std::string()>& BootVersion) {
    // Called outside the lock, because the log's finished lines go through Write, which locks. An
    // empty open line keeps the previous stage.
    const std::string Open = FLogs[Slot]->ReportDownload(Stage, Options, BootVersion);
    std::lock_guard Guard(FLock);
    if (!Open.empty())
        FStates[Slot].Stage = Open;
    FTableView.Changed();
}

void TStationConsole::Percent(std::size_t Slot, int Percent) {
    std::lock_guard Guard(FLock);
    // The overall progress, once told, takes the stage's bar's place.
    if (!FStates[Slot].Overall)
        FStates[Slot].Percent = std::clamp(Percent, 0, 100);
    FTableView.Changed();
}

void TStationConsole::Overall(std::size_t Slot, const TOverallView& View) {
    std::lock_guard Guard(FLock);
    TState& Row = FStates[Slot];
    Row.Overall = true;
    Row.Percent = std::clamp(View.Percent, 0, 100);
    Row.Left = View.Finished ? std::string() : TimeLeftText(View.Left);
    FTableView.Changed();
}

void TStationConsole::Failure(std::size_t Slot, const std::string& Text) {
    // The log is final when the failure is told: its open line first, then the reason.
    FLogs[Slot]->Flush();
    FRows[Slot]->WriteError(Text);
}

void TStationConsole::DownloadEnded(std::size_t Slot, const TDownloadEnd& End) {
    FLogs[Slot]->Flush();
    TRow& Row = *FRows[Slot];
    // Hints only follow a failed download: first those drawn from the error text, then the
    // download's own.
    if (End.Result == drFailed) {
        for (const std::string& Hint : FileErrorHints(End.ErrorText))
            Row.WriteError(Hint);
        for (const std::string& Hint : End.Hints)
            Row.WriteError(Hint);
    }
    // A failed record is told whatever the download's result, with a hint only when the record
    // file and error number give a reason.
    if (!End.RecordFailure.empty()) {
        Row.WriteError(End.RecordFailure);
        const std::string Reason = RecordFailureReason(FRecordFile, End.RecordErrorNumber);
        if (!Reason.empty())
            Row.WriteError("hint: " + Reason);
    }
    if (End.Backup)
        TellBackupLeft(Row, *End.Backup, FBackupFolder);
}

void TStationConsole::StationStopped(const std::string& Text) {
    Note(Text);
}

void TStationConsole::UnitValue(std::size_t Slot, const std::string& Value, bool Passed) {
    // Told as the download starts; the pass line follows it.
    if (!Passed)
        FRows[Slot]->WriteLine("Unit data: " + Value);
}

void TStationConsole::HoldNote(std::size_t Slot, const std::string& Text) {
    FRows[Slot]->WriteError(Text);
}

void TStationConsole::AdapterLost(std::size_t Slot) {
    FRows[Slot]->WriteLine("ADAPTER LOST");
    // The reason is copied under the lock and written after it, since WriteError takes the lock
    // itself.
    std::string Reason;
    {
        std::lock_guard Guard(FLock);
        Reason = FStates[Slot].Text;
    }
    // Why, as flash tells a port that it cannot open.
    if (!Reason.empty())
        FRows[Slot]->WriteError("hint: " + Reason);
}

void TStationConsole::AdapterBack(std::size_t Slot) {
    FRows[Slot]->WriteLine("Adapter back");
}

void TStationConsole::Refresh() {
    // Asked outside the lock: the writer may be busy with a record for a moment.
    const std::string Database = FStation ? FStation->DatabaseText() : std::string();
    bool Tell = false;
    {
        std::lock_guard Guard(FLock);
        if (Database != FDatabaseText) {
            FDatabaseText = Database;
            // In table mode the database text becomes a table row, so it is told as a note only
            // off a terminal, and never when empty.
            Tell = !FTable && !Database.empty();
            FTableView.Changed();
        }
    }
    // Note runs after the lock is released, because Write takes it again.
    if (Tell)
        Note(Database);
    if (!FTable)
        return;
    std::lock_guard Guard(FLock);
    // The table is hidden first because Draw writes from the cursor.
    if (FTableView.Due()) {
        FTableView.Hide();
        DrawTableLocked();
    }
}

void TStationConsole::WriteSummary() {
    // Like Refresh, asked before the lock is taken.
    const std::string Database = FStation ? FStation->DatabaseText() : std::string();
    std::lock_guard Guard(FLock);
    FTableView.Hide();
    std::string Text;
    for (std::size_t i = 0; i < FStates.size(); ++i) {
        // Without a station every slot shows zero counts.
        const TStation::TCounts Counts = FStation ? FStation->Counts(i) : TStation::TCounts{};
        Text += Padded(FStates[i].Name, FNameWidth) + "  " + CountsText(Counts) + "\n";
    }
    // Without a station TotalsText is empty and this gives a blank line.
    Text += TotalsText() + "\n";
    if (!Database.empty())
        Text += Database + "\n";
    std::fwrite(Text.data(), 1, Text.size(), stderr);
    std::fflush(stderr);
}

std::string TStationConsole::RowText(const TState& State, std::size_t Slot) const {
    std::string Text = Padded(State.Name, FNameWidth) + "  ";
    if (FStation) {
        const TStation::TCounts Counts = FStation->Counts(Slot);
        Text += CountsText(Counts) + "  ";
    }
    Text += SlotStateText(State.State);
    // A programming row shows bar, percent, stage and time left; a finished, held or lost row
    // shows its text instead.
    if (State.State == TSlotState::Programming) {
        Text += "  " + TRedrawnTable::BarText(State.Percent);
        char Percent[16];
        std::snprintf(Percent, sizeof Percent, " %3d%%  ", State.Percent);
        Text += Percent;
        Text += State.Stage;
        if (!State.Left.empty())
            Text += "  " + State.Left;
    } else if ((State.State == TSlotState::Fail || State.State == TSlotState::Pass ||
                State.State == TSlotState::Held || State.State == TSlotState::AdapterLost) &&
               !State.Text.empty()) {
        Text += "  " + State.Text;
    }
    return Text;
}

std::string TStationConsole::TotalsText() const {
    if (!FStation)
        return {};
    const TStation::TTotals Totals = FStation->Totals();
    // The recent pace is measured over at most one hour: after 20 minutes with 10 passed in the
    // last hour it is 10 / (1/3) = "30.0".
    const auto LastHour =
        std::min<std::chrono::steady_clock::duration>(Totals.Running, std::chrono::hours(1));
    // The pace counts the panels passed: a failed or aborted one has still to be done.
    return "Total  " + CountsText(Totals.All) +
           "  panels per hour: " + PerHour(Totals.LastHour, LastHour) + " (last hour), " +
           PerHour(Totals.All.Passed, Totals.Running) + " (since start)";
}

void TStationConsole::DrawTableLocked() {
    std::vector<std::string> Rows;
    for (std::size_t i = 0; i < FStates.size(); ++i)
        Rows.push_back(RowText(FStates[i], i));
    // The totals row is always appended, even empty; the database row only when there is text.
    Rows.push_back(TotalsText());
    if (!FDatabaseText.empty())
        Rows.push_back(FDatabaseText);
    FTableView.Draw(std::move(Rows));
}
