/*
 * Shows several panels' sessions in one console. Each panel gets a TRow, a TSessionOutput that
 * updates that panel's TState under the shared lock and marks the table changed, while its log
 * lines are prefixed with the panel's name and written above the table. With Table false only
 * those prefixed lines appear. With Table true, Write redraws the table right after each line, and
 * the main thread's Refresh redraws it whenever TRedrawnTable says it is due. SetResult freezes a
 * row's clock and puts the result in place of the stage. WriteSummary removes the table and prints
 * one line per panel. Rows hold a reference to the console, so it must outlive every session that
 * uses Row.
 */
#include "cli/console/GangConsole.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Padded(const std::string& Text, std::size_t Width) {
    return TRedrawnTable::Padded(Text, Width);
}

} // namespace

// One panel's view of the gang console.
class TGangConsole::TRow : public TSessionOutput {
public:
    // Index addresses FStates; it is the panel's position in the names given to the constructor.
    TRow(TGangConsole& Owner, std::size_t Index) : FOwner(Owner), FIndex(Index) {}

    // Sessions move a bar only in table mode; off a terminal the bar calls would change nothing
    // that is shown.
    bool ShowBar() const override { return FOwner.FTable; }
    void WriteLine(const std::string& Line) override { FOwner.Write(stdout, FIndex, Line); }
    void WriteError(const std::string& Line) override { FOwner.Write(stderr, FIndex, Line); }
    // Total is ignored because the table has no byte column.
    void DrawBar(int Percent, std::uint64_t /*Total*/) override {
        std::lock_guard Guard(FOwner.FLock);
        TState& State = FOwner.FStates[FIndex];
        // The overall progress, once told, takes the stage's bar's place.
        if (!State.Overall)
            State.Percent = std::clamp(Percent, 0, 100);
        // This only marks the table dirty; drawing waits for Refresh or the next Write.
        FOwner.FTableView.Changed();
    }
    void DrawOverall(const TOverallView& View) override {
        std::lock_guard Guard(FOwner.FLock);
        TState& State = FOwner.FStates[FIndex];
        State.Overall = true;
        State.Percent = std::clamp(View.Percent, 0, 100);
        // A finished session gets an empty Left, so RowText shows no time left.
        State.Left = View.Finished ? std::string() : TimeLeftText(View.Left);
        FOwner.FTableView.Changed();
    }
    // The row stays in the table until WriteSummary hides it.
    void EndBar() override {}
    void StartClock() override {
        std::lock_guard Guard(FOwner.FLock);
        TState& State = FOwner.FStates[FIndex];
        State.Start = std::chrono::steady_clock::now();
        // Started makes RowText count from Start; before that the row shows 00:00.
        State.Started = true;
        // Clearing Overall lets this session's stage percents move the bar again.
        State.Overall = false;
        State.Left.clear();
        FOwner.FTableView.Changed();
    }
    void SetStage(const std::string& Stage) override {
        // The log has no open line once the session is over: the row keeps its last stage
        // until the result replaces it.
        if (Stage.empty())
            return;
        std::lock_guard Guard(FOwner.FLock);
        FOwner.FStates[FIndex].Stage = Stage;
        FOwner.FTableView.Changed();
    }

private:
    TGangConsole& FOwner;
    const std::size_t FIndex;
};

TGangConsole::TGangConsole(const std::vector<std::string>& Names, bool Table) : FTable(Table) {
    for (std::size_t i = 0; i < Names.size(); ++i) {
        // FRows and FStates grow together in the same order, so one Index addresses both.
        FRows.push_back(std::make_unique<TRow>(*this, i));
        TState State;
        State.Name = Names[i];
        FStates.push_back(std::move(State));
        // The widest name sets the padding: with "COM3" and "COM12" every name is padded to 5
        // characters, so the columns line up.
        FNameWidth = std::max(FNameWidth, Names[i].size());
    }
}

TGangConsole::~TGangConsole() = default;

TSessionOutput& TGangConsole::Row(std::size_t Index) {
    // Index must be below the number of names; it is not checked.
    return *FRows[Index];
}

std::string TGangConsole::ClockText(std::chrono::steady_clock::duration Elapsed) {
    // A negative duration shows as 00:00; 3725 s gives "62:05", because minutes are not capped.
    const long long Seconds =
        std::max<long long>(std::chrono::duration_cast<std::chrono::seconds>(Elapsed).count(), 0);
    char Text[32];
    std::snprintf(Text, sizeof Text, "%02lld:%02lld", Seconds / 60, Seconds % 60);
    return Text;
}

void TGangConsole::Write(std::FILE* Stream, std::size_t Index, const std::string& Line) {
    // The whole line is built before locking, so it goes out in one write and the lock is held
    // briefly.
    std::string Text = FStates[Index].Name;
    Text += ": ";
    Text += Line;
    Text += '\n';
    std::lock_guard Guard(FLock);
    FTableView.WriteAbove(Stream, Text);
    // WriteAbove has hidden the table, so it is drawn again at once below the new line.
    if (FTable)
        DrawTableLocked();
}

void TGangConsole::Refresh() {
    if (!FTable)
        return;
    std::lock_guard Guard(FLock);
    // Draw writes from the cursor, so the old table must be erased first or the new one would
    // stack under it.
    if (FTableView.Due()) {
        FTableView.Hide();
        DrawTableLocked();
    }
}

void TGangConsole::SetResult(std::size_t Index, const std::string& Result,
                             std::chrono::steady_clock::duration Elapsed) {
    std::lock_guard Guard(FLock);
    TState& State = FStates[Index];
    State.Result = Result;
    State.Elapsed = Elapsed;
    // Ended switches RowText to Result and the frozen Elapsed instead of the stage and running
    // clock.
    State.Ended = true;
    FTableView.Changed();
}

void TGangConsole::WriteSummary() {
    std::lock_guard Guard(FLock);
    FTableView.Hide();
    // The widest result pads every result, so the time column lines up.
    std::size_t ResultWidth = 0;
    for (const TState& State : FStates)
        ResultWidth = std::max(ResultWidth, State.Result.size());
    std::string Text;
    for (const TState& State : FStates) {
        Text += Padded(State.Name, FNameWidth);
        Text += "  ";
        Text += Padded(State.Result, ResultWidth);
        Text += "  ";
        // A panel that never got SetResult shows an empty result and 00:00, since Elapsed starts
        // at zero.
        Text += ClockText(State.Elapsed);
        Text += '\n';
    }
    std::fwrite(Text.data(), 1, Text.size(), stderr);
    std::fflush(stderr);
}

std::string TGangConsole::RowText(const TState& State,
                                  std::chrono::steady_clock::time_point Now) const {
    std::string Text = Padded(State.Name, FNameWidth);
    Text += "  ";
    Text += TRedrawnTable::BarText(State.Percent);
    char Percent[16];
    std::snprintf(Percent, sizeof Percent, " %3d%%  ", State.Percent);
    Text += Percent;
    // Ended uses the frozen time, a started row the time since Start, and a row not yet started
    // shows zero.
    const auto Elapsed = State.Ended     ? State.Elapsed
                         : State.Started ? Now - State.Start
                                         : std::chrono::steady_clock::duration{};
    Text += ClockText(Elapsed);
    Text += "  ";
    Text += State.Ended ? State.Result : State.Stage;
    // Time left shows only while the row runs and the overall progress has given one.
    if (!State.Ended && !State.Left.empty()) {
        Text += "  ";
        Text += State.Left;
    }
    return Text;
}

void TGangConsole::DrawTableLocked() {
    // One Now for every row, so all running clocks tick together.
    const auto Now = std::chrono::steady_clock::now();
    std::vector<std::string> Rows;
    for (const TState& State : FStates)
        Rows.push_back(RowText(State, Now));
    FTableView.Draw(std::move(Rows));
}
