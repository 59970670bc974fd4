/*
 * Builds the station window for one job and runs the station engine for as long as it lives. The
 * window holds a header with Stop and Start, totals and day lines, a grid with one tile per port,
 * and a log. TStationEvents delivers the engine's events as signals on the GUI thread, where they
 * update the tiles and the log. A 500 ms timer pulls counts, totals and button states from the
 * engine, and a second timer asks TStationRecords to read the day again. The engine starts on the
 * first show and only once unit reservations settle. Stop, closing and stop signals raise its stop
 * level, and Refresh closes the window once the engine reports it has finished.
 */
#include "app/StationWindow.h"

#include "app/Dialogs.h"
#include "line/UnitDataSetup.h"
#include "store/DatabaseTarget.h"
#include "store/RecordsWriter.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

// Asked by closeEvent only while some tile is programming.
const char* const TStationWindow::CloseQuestion =
    "Downloads are running. Stop taking panels and close the station once they have finished?";

std::string TStationWindow::FinishQuestion(const std::string& Port, const std::string& Backup) {
    return "Restore the backup " + Backup + " onto the panel now in " + Port +
           "? Only the panel whose download failed can take it; any other is refused. Restart "
           "the panel's CPU (power or reset) first.";
}

std::string TStationWindow::ReleaseQuestion(const std::string& Port, const std::string& Backup) {
    return "Release " + Port + "? The backup " + Backup +
           " stays on disk, and the slot takes the next panel as a new one.";
}

namespace {

constexpr int RefreshMs = 500;
// The log keeps this many lines; a station runs for days.
constexpr int LogLines = 20000;

QString Text(const std::string& S) {
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

// Downloads per hour over Time, one decimal.
QString PerHour(std::uint64_t Count, std::chrono::steady_clock::duration Time) {
    // With no time run, the rate is 0.0. For example, 30 passed over 20 minutes (0.333 h) gives
    // "90.0".
    const double Hours = std::chrono::duration<double>(Time).count() / 3600.0;
    return QString::number(Hours > 0 ? static_cast<double>(Count) / Hours : 0.0, 'f', 1);
}

// Columns of the tiles' grid: a row up to three, then as square as can be, so that 16 slots
// fit a 1280x800 screen.
int Columns(std::size_t Slots) {
    // One row for up to three slots, and at least one column for zero. Otherwise 5 slots give
    // ceil(2.24) = 3 columns and 16 slots give 4.
    if (Slots <= 3)
        return static_cast<int>(std::max<std::size_t>(Slots, 1));
    return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(Slots))));
}

// The state's letters: as large as the tiles leave room for.
int StatePointSize(std::size_t Slots) {
    // 4 slots or fewer get 28 points, 5 to 9 get 22, and more get 17.
    if (Slots <= 4)
        return 28;
    if (Slots <= 9)
        return 22;
    return 17;
}

} // namespace

TStationWindow::TStationWindow(std::unique_ptr<TJobStation> Job,
                               const std::vector<std::string>& Lines, const std::string& CliProgram,
                               std::unique_ptr<TRecordsWriter> Writer, QWidget* Parent)
    : QWidget(Parent), FJob(std::move(Job)), FRecords(std::move(Writer)) {
    const TJobFile& File = FJob->File;
    // The writer the job's download was prepared with; none when it has no database.
    if (!FRecords || !FRecords->Enabled())
        FJob->Settings.Download.Records = nullptr;
    const TStationSettings& Settings = FJob->Settings;
    setWindowTitle(Text(std::string(ApplicationTitle) + " - Station - " + File.Job.Name));

    auto* Layout = new QVBoxLayout(this);
    auto* Top = new QHBoxLayout;
    FHeader = new QLabel(this);
    QFont HeaderFont = FHeader->font();
    HeaderFont.setPointSize(HeaderFont.pointSize() + 4);
    HeaderFont.setBold(true);
    FHeader->setFont(HeaderFont);
    FHeader->setText(
        Text("Job " + File.Job.Name + "    Image SHA-256 " + File.Job.ImageSha256.substr(0, 12)));
    FHeader->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FStatus = new QLabel(this);
    FStop = new QPushButton("Stop", this);
    FStart = new QPushButton("Start", this);
    FStop->setToolTip("Take no new panels; the downloads in progress finish");
    FStart->setToolTip("Take panels again");
    Top->addWidget(FHeader, 1);
    Top->addWidget(FStatus);
    Top->addWidget(FStop);
    Top->addWidget(FStart);
    Layout->addLayout(Top);

    FTotals = new QLabel(this);
    QFont TotalsFont = FTotals->font();
    TotalsFont.setPointSize(TotalsFont.pointSize() + 2);
    FTotals->setFont(TotalsFont);
    Layout->addWidget(FTotals);

    // The day from the database, under the totals; the offline line stands out.
    FYield = new QLabel(this);
    FYield->setObjectName("StationYield");
    FYield->setFont(TotalsFont);
    FCauses = new QLabel(this);
    FCauses->setObjectName("StationCauses");
    FCauses->setFont(TotalsFont);
    FCauses->setWordWrap(true);
    FOffline = new QLabel(this);
    FOffline->setObjectName("StationOffline");
    QFont OfflineFont = TotalsFont;
    OfflineFont.setBold(true);
    FOffline->setFont(OfflineFont);
    FOffline->setStyleSheet("QLabel { color: white; background-color: #c62828; padding: 4px; }");
    FOffline->hide();
    // Why the station takes no panels: larger still, for the whole line to see.
    FStopBar = new QLabel(this);
    FStopBar->setObjectName("StationStop");
    QFont StopFont = OfflineFont;
    StopFont.setPointSize(StopFont.pointSize() + 4);
    FStopBar->setFont(StopFont);
    FStopBar->setAlignment(Qt::AlignCenter);
    FStopBar->setWordWrap(true);
    FStopBar->setStyleSheet("QLabel { color: white; background-color: #c62828; padding: 6px; }");
    FStopBar->hide();
    Layout->addWidget(FStopBar);
    Layout->addWidget(FYield);
    Layout->addWidget(FCauses);
    Layout->addWidget(FOffline);
    // Without a database there is no day reader, so UpdateDay and DatabaseBusy do nothing.
    if (Settings.Download.Records) {
        FYield->setText("Yield today: reading the records...");
        FDay = std::make_unique<TStationRecords>(*FRecords, File.Job.Name,
                                                 [this](const TStationDay& Day) { ShowDay(Day); });
    } else {
        FYield->setText("Yield today: no records database ([Records] Database=off)");
        FCauses->hide();
    }

    auto* Grid = new QGridLayout;
    Grid->setSpacing(6);
    const std::size_t Slots = Settings.Ports.size();
    const int Cols = Columns(Slots);
    for (std::size_t i = 0; i < Slots; ++i) {
        FNames.push_back(Settings.Ports[i].Name);
        // A tile's index equals its slot's index, and FNames is parallel to FTiles, so a signal's
        // Slot indexes both directly.
        auto* Tile = new TStationTile(Text(Settings.Ports[i].Name), StatePointSize(Slots), this);
        if (FJob->UnitData)
            Tile->ShowUnitData();
        FTiles.push_back(Tile);
        connect(Tile->FinishButton(), &QPushButton::clicked, this, [this, i] { FinishClicked(i); });
        connect(Tile->ReleaseButton(), &QPushButton::clicked, this,
                [this, i] { ReleaseClicked(i); });
        // Row-major: with 16 slots and 4 columns, slot 5 goes to row 1, column 1.
        Grid->addWidget(Tile, static_cast<int>(i) / Cols, static_cast<int>(i) % Cols);
    }
    Layout->addLayout(Grid, 4);

    FLog = new QPlainTextEdit(this);
    FLog->setReadOnly(true);
    // Past LogLines, the oldest lines are dropped.
    FLog->setMaximumBlockCount(LogLines);
    FLog->setMinimumHeight(110);
    FLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    Layout->addWidget(FLog, 1);

    for (const std::string& Line : Lines)
        FLog->appendPlainText(Text(Line));
    const std::string& Records = Settings.Download.RecordFile;
    const bool ToDatabase = FRecords && FRecords->Enabled();
    if (!Records.empty())
        FLog->appendPlainText(Text("Records go to " + Records));
    if (ToDatabase)
        FLog->appendPlainText(Text("Records go to the database " + FRecords->Target().Name() +
                                   " as station " + FRecords->Station()));
    if (Records.empty() && !ToDatabase)
        FLog->appendPlainText("No records are written");

    // Sized by the same Slots as the tiles, so every Slot the events send falls within FTiles and
    // FNames.
    FEvents = std::make_unique<TStationEvents>(Slots, CliProgram, Settings.Download.BackupFolder);
    connect(FEvents.get(), &TStationEvents::SlotState, this, &TStationWindow::OnState);
    connect(FEvents.get(), &TStationEvents::SlotLine, this, &TStationWindow::OnLine);
    connect(FEvents.get(), &TStationEvents::SlotPercent, this, [this](int Slot, int Percent) {
        FTiles[static_cast<std::size_t>(Slot)]->SetPercent(Percent);
    });
    connect(FEvents.get(), &TStationEvents::SlotOverall, this,
            [this](int Slot, int Percent, const QString& Stage, const QString& Left) {
                FTiles[static_cast<std::size_t>(Slot)]->SetOverall(Percent, Stage, Left);
            });
    connect(FEvents.get(), &TStationEvents::SlotStage, this,
            [this](int Slot, const QString& Stage) {
                FTiles[static_cast<std::size_t>(Slot)]->SetStage(Stage);
            });
    connect(FEvents.get(), &TStationEvents::SlotUnitValue, this,
            [this](int Slot, const QString& Value, bool Passed) {
                FTiles[static_cast<std::size_t>(Slot)]->SetUnitValue(Value, Passed);
            });
    // The reason goes both to the log and to the stop bar; Refresh then updates the status and
    // buttons.
    connect(FEvents.get(), &TStationEvents::StoppedTaking, this, [this](const QString& Why) {
        FLog->appendPlainText(Why);
        ShowStop(Why);
        Refresh();
    });
    connect(FStop, &QPushButton::clicked, this, [this] { StopClicked(); });
    connect(FStart, &QPushButton::clicked, this, [this] { StartClicked(); });

    FRefresh = new QTimer(this);
    FRefresh->setInterval(RefreshMs);
    connect(FRefresh, &QTimer::timeout, this, [this] { Refresh(); });
    // Every 30 s the day is read again (it may have turned); the station itself sends the
    // spool on as often.
    FDayTimer = new QTimer(this);
    FDayTimer->setInterval(
        std::chrono::duration_cast<std::chrono::milliseconds>(TRecordsWriter::CatchUpInterval));
    connect(FDayTimer, &QTimer::timeout, this, [this] { UpdateDay(); });

    // Room for 16 tiles at 1280x800; fewer need less.
    resize(Slots > 4 ? QSize(1260, 760) : QSize(Slots > 1 ? 900 : 560, Slots > 2 ? 660 : 460));
    // Not started yet: the totals show zeros and the buttons are set up for that.
    Refresh();
}

TStationWindow::~TStationWindow() {
    // The day's reader first: it uses the writer.
    FDay.reset();
    // Aborts what still runs and waits for every slot, before the events and the writer go.
    FStation.reset();
}

void TStationWindow::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // Later shows do nothing, because the timer is already running. A start that failed is tried
    // again only by Start.
    if (FStarted || FRefresh->isActive())
        return;
    FRefresh->start();
    FDayTimer->start();
    StartStation();
    UpdateDay();
    Refresh();
}

bool TStationWindow::StartStation() {
    // What a stopped run of this PC left reserved is settled before a value is drawn; the
    // writer is the job's download's, null without a database.
    const std::string Problem = SettleUnitReservations(FJob->Settings.Download.Records,
                                                       FJob->UnitData.get(), DefaultSpoolFile());
    if (!Problem.empty()) {
        // The same problem is logged only once across retries. A non-empty FNotStarted enables
        // Start.
        if (Problem != FNotStarted)
            FLog->appendPlainText(Text(Problem));
        FNotStarted = Problem;
        ShowStop(Text(Problem));
        return false;
    }
    FNotStarted.clear();
    FStarted = true;
    ShowStop(QString());
    // The settings point into the job, which the window keeps.
    FStation = std::make_unique<TStation>(FJob->Settings, *FEvents);
    FStation->Start();
    return true;
}

void TStationWindow::ShowStop(const QString& Why) {
    FStopBar->setText(Why);
    FStopBar->setVisible(!Why.isEmpty());
}

QString TStationWindow::StopText() const {
    // isVisibleTo reports the bar's own visibility, so the text reads back even before the window
    // is shown.
    return FStopBar->isVisibleTo(this) ? FStopBar->text() : QString();
}

void TStationWindow::UpdateDay() {
    if (FDay)
        FDay->Update();
}

bool TStationWindow::DatabaseBusy() const {
    return FDay && FDay->Busy();
}

void TStationWindow::ShowDay(const TStationDay& Day) {
    FYield->setText(Day.Yield);
    FCauses->setText(Day.Causes);
    // Hidden when empty, which can undo the hide the constructor applies without a database.
    FCauses->setVisible(!Day.Causes.isEmpty());
    FOffline->setText(Day.Offline);
    FOffline->setVisible(!Day.Offline.isEmpty());
}

QString TStationWindow::YieldText() const {
    return FYield->text();
}

QString TStationWindow::CausesText() const {
    return FCauses->isVisibleTo(this) ? FCauses->text() : QString();
}

QString TStationWindow::OfflineText() const {
    return FOffline->isVisibleTo(this) ? FOffline->text() : QString();
}

void TStationWindow::OnState(int Slot, int State, const QString& T) {
    TStationTile& Tile = *FTiles[static_cast<std::size_t>(Slot)];
    // A download has ended, its record written: the day as it stands now.
    const bool Ended = Tile.State() == TSlotState::Programming &&
                       static_cast<TSlotState>(State) != TSlotState::Programming;
    Tile.SetState(static_cast<TSlotState>(State), T);
    if (Ended)
        UpdateDay();
    Refresh();
}

void TStationWindow::OnLine(int Slot, const QString& Line) {
    // Each line gets its port's name in front, the one thing TStationEvents leaves out.
    FLog->appendPlainText(Text(FNames[static_cast<std::size_t>(Slot)]) + ": " + Line);
}

bool TStationWindow::Downloading() const {
    return std::any_of(FTiles.begin(), FTiles.end(), [](const TStationTile* Tile) {
        return Tile->State() == TSlotState::Programming;
    });
}

void TStationWindow::StopClicked() {
    // Only the first click stops the engine; further clicks never raise the level towards
    // aborting, which only StopSignalled does.
    if (FStarted && FStation->StopLevel() == 0) {
        FStation->RequestStop();
        FLog->appendPlainText(
            "Stopping: no new panels are taken; the downloads in progress finish");
    }
    Refresh();
}

void TStationWindow::FinishClicked(std::size_t Slot) {
    // An empty backup means nothing is held, or the station never started; no dialog is shown
    // then.
    const std::string Backup = FStarted ? FStation->HeldBackup(Slot) : std::string();
    if (Backup.empty() || !Dialogs().Confirm(this, FinishQuestion(FNames[Slot], Backup)))
        return;
    // The slot's thread runs the restore; its lines and state come as events.
    FStation->FinishFromBackup(Slot);
}

void TStationWindow::ReleaseClicked(std::size_t Slot) {
    const std::string Backup = FStarted ? FStation->HeldBackup(Slot) : std::string();
    if (Backup.empty() || !Dialogs().Confirm(this, ReleaseQuestion(FNames[Slot], Backup)))
        return;
    FStation->ReleaseSlot(Slot);
}

void TStationWindow::StartClicked() {
    // A station that never started retries its start unless the window is closing; a started one
    // asks the engine to resume.
    if (!FStarted && !FNotStarted.empty() && !FClosing) {
        if (StartStation())
            FLog->appendPlainText("Taking panels");
    } else if (FStarted && FStation->Resume()) {
        // The station has forgotten why it stopped: the bar goes with it.
        ShowStop(QString());
        FLog->appendPlainText("Taking panels again");
    }
    Refresh();
}

QString TStationWindow::TotalsText() const {
    const TStation::TTotals Totals = FStarted ? FStation->Totals() : TStation::TTotals{};
    // Capped at one hour. In the first hour, both rates use the real running time: 20 passed after
    // 30 minutes gives 40.0 for each.
    const auto LastHour =
        std::min<std::chrono::steady_clock::duration>(Totals.Running, std::chrono::hours(1));
    QString Counts =
        QString("Total  passed %1   failed %2").arg(Totals.All.Passed).arg(Totals.All.Failed);
    if (Totals.All.Aborted > 0)
        Counts += QString("   aborted %1").arg(Totals.All.Aborted);
    // The pace counts the panels passed: a failed or aborted one has still to be done.
    return Counts + QString("   panels per hour: %1 (last hour), %2 (since start)")
                        .arg(PerHour(Totals.LastHour, LastHour))
                        .arg(PerHour(Totals.All.Passed, Totals.Running));
}

void TStationWindow::Refresh() {
    if (FStarted)
        for (std::size_t i = 0; i < FTiles.size(); ++i) {
            const TStation::TCounts Counts = FStation->Counts(i);
            FTiles[i]->SetCounts(Counts.Passed, Counts.Failed, Counts.Aborted);
        }
    FTotals->setText(TotalsText());
    // 0 while running or never started. Start is offered at level 1; above that only the finish is
    // awaited.
    const int Level = FStarted ? FStation->StopLevel() : 0;
    const bool Finished = FStarted && FStation->Finished();
    FStop->setEnabled(FStarted && Level == 0 && !FClosing);
    // A station that could not start for its unit data is started by Start once that is fixed.
    const bool Startable = !FStarted && !FNotStarted.empty();
    FStart->setEnabled((Level == 1 || Startable) && !FClosing);
    if (Startable)
        FStatus->setText("Not started");
    else if (Level == 0)
        FStatus->setText("Running");
    else if (!Finished)
        FStatus->setText("Stopping: the downloads in progress finish");
    else
        FStatus->setText("Stopped");
    if (FClosing && Finished)
        close();
}

void TStationWindow::closeEvent(QCloseEvent* Event) {
    // Never started, or already finished: nothing is left to wait for.
    if (!FStarted || FStation->Finished()) {
        Event->accept();
        return;
    }
    Event->ignore();
    if (FClosing)
        return;
    // Declining leaves FClosing false, so the window stays in its normal running state.
    if (Downloading() && !Dialogs().Confirm(this, CloseQuestion))
        return;
    // As Stop does; the window closes once every slot has ended (Refresh).
    FClosing = true;
    if (FStation->StopLevel() == 0)
        FStation->RequestStop();
    FLog->appendPlainText("Closing once every slot has ended");
    // Not from inside this close: Refresh closes the window once the slots have ended.
    QTimer::singleShot(0, this, [this] { Refresh(); });
}

void TStationWindow::StopSignalled() {
    // Nothing runs, so the window closes at once; FClosing keeps Start from restarting it
    // meanwhile.
    if (!FStarted || FStation->Finished()) {
        FClosing = true;
        close();
        return;
    }
    // The first signal acts as Stop and close together; a later one aborts.
    if (!FClosing) {
        FClosing = true;
        if (FStation->StopLevel() == 0)
            FStation->RequestStop();
        FLog->appendPlainText("Stop signal: no new panels are taken; the downloads in progress "
                              "finish, then the station closes (a second signal aborts them)");
    } else if (FStation->StopLevel() < 2) {
        // Raises the level one request at a time until it reaches 2, whatever level Stop or
        // closing left it at.
        while (FStation->StopLevel() < 2)
            FStation->RequestStop();
        FLog->appendPlainText("Stop signal: aborting the downloads in progress");
    }
    // Refresh closes the window once the slots have ended.
    QTimer::singleShot(0, this, [this] { Refresh(); });
}

int TStationWindow::ExitCode() const {
    // 1 only when the start failed; a window closed before it started exits with 0.
    if (!FStarted)
        return FNotStarted.empty() ? 0 : 1;
    return FStation->ExitCode();
}

QString TStationWindow::LogText() const {
    return FLog->toPlainText();
}

QString TStationWindow::HeaderText() const {
    return FHeader->text();
}
