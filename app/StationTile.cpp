/*
 * Builds one slot's framed tile of labels, a progress row and two buttons, and updates it from the
 * window's per-slot calls. SetState decides what each state shows and clears the per-download
 * fields when programming starts. SetPercent and SetOverall share the bar: FOverall lets the whole
 * download's progress take it over once that arrives, until the next download. The unit line stays
 * hidden until ShowUnitData, and the getters read back what the labels show.
 */
#include "app/StationTile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Background and text colour of the state's band.
const char* StateStyle(TSlotState State) {
    // Waiting falls through to the last return, the neutral band.
    switch (State) {
    case TSlotState::Pass:
        return "background-color: #1b7f2a; color: white;";
    case TSlotState::Fail:
        return "background-color: #c0171d; color: white;";
    case TSlotState::Programming:
        return "background-color: #1f5fa8; color: white;";
    case TSlotState::AdapterLost:
        return "background-color: #d98200; color: black;";
    case TSlotState::Held:
        return "background-color: #6a1b9a; color: white;";
    case TSlotState::Waiting:
        break;
    }
    return "background-color: #d6d6d6; color: black;";
}

} // namespace

TStationTile::TStationTile(const QString& Port, int StatePointSize, QWidget* Parent)
    : QFrame(Parent), FPortName(Port) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(6, 4, 6, 4);
    Layout->setSpacing(3);

    FPort = new QLabel(Port, this);
    QFont PortFont = FPort->font();
    PortFont.setBold(true);
    // Half the state's size, at least 10 points: 28 gives 14, and 17 gives 8, which is raised to
    // 10.
    PortFont.setPointSize(std::max(10, StatePointSize / 2));
    FPort->setFont(PortFont);
    FPort->setToolTip(Port);
    // The tile's width is the grid's to decide, not the port's name.
    FPort->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // With the Ignored policy, this lets the label shrink to almost nothing; ElidePort then fits
    // the name to whatever width it gets.
    FPort->setMinimumWidth(1);

    FStateLabel = new QLabel(this);
    QFont StateFont = FStateLabel->font();
    StateFont.setBold(true);
    StateFont.setPointSize(StatePointSize);
    FStateLabel->setFont(StateFont);
    FStateLabel->setAlignment(Qt::AlignCenter);
    FStateLabel->setMargin(2);

    // The bar's row: the stage's name, the bar with its percent, the time left.
    FProgress = new QWidget(this);
    auto* ProgressRow = new QHBoxLayout(FProgress);
    ProgressRow->setContentsMargins(0, 0, 0, 0);
    ProgressRow->setSpacing(6);
    QFont ProgressFont = font();
    // Two fifths of the state's size with integer division, never below the default font: 28 gives
    // 11, while 17 gives 6 and keeps the default.
    ProgressFont.setPointSize(std::max(ProgressFont.pointSize(), StatePointSize * 2 / 5));
    FStage = new QLabel(FProgress);
    FStage->setFont(ProgressFont);
    FBar = new QProgressBar(FProgress);
    FBar->setRange(0, 100);
    // The percent beside the bar, not on it, where it stays readable as the bar fills.
    FBar->setTextVisible(false);
    FBar->setMinimumWidth(40);
    FPercent = new QLabel(FProgress);
    QFont PercentFont = ProgressFont;
    PercentFont.setBold(true);
    FPercent->setFont(PercentFont);
    FLeft = new QLabel(FProgress);
    FLeft->setFont(ProgressFont);
    ProgressRow->addWidget(FStage);
    ProgressRow->addWidget(FBar, 1);
    ProgressRow->addWidget(FPercent);
    ProgressRow->addWidget(FLeft);

    FDetail = new QLabel(this);
    QFont DetailFont = FDetail->font();
    DetailFont.setPointSize(std::max(DetailFont.pointSize(), StatePointSize * 2 / 5));
    FDetail->setFont(DetailFont);
    FDetail->setWordWrap(true);
    FDetail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FDetail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FDetail->setMinimumWidth(1);

    FCounts = new QLabel(this);
    QFont CountsFont = FCounts->font();
    // Two points above the default, or two fifths of the state's size if that is larger.
    CountsFont.setPointSize(std::max(CountsFont.pointSize() + 2, StatePointSize * 2 / 5));
    FCounts->setFont(CountsFont);

    // The unit values, as large as the bar's row: the operator may write them on the panel.
    FUnit = new QLabel(this);
    QFont UnitFont = ProgressFont;
    UnitFont.setBold(true);
    FUnit->setFont(UnitFont);
    FUnit->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FUnit->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FUnit->setMinimumWidth(1);
    // Stays hidden for jobs without unit data; ShowUnitData shows it.
    FUnit->hide();

    Layout->addWidget(FPort);
    Layout->addWidget(FStateLabel);
    Layout->addWidget(FUnit);
    Layout->addWidget(FProgress);
    FFinish = new QPushButton("Finish from backup", this);
    FRelease = new QPushButton("Release slot", this);
    FFinish->setToolTip("Restore the kept backup onto the panel now in this slot");
    FRelease->setToolTip("Keep the backup file and take the next panel as a new one");
    auto* Buttons = new QHBoxLayout;
    Buttons->addWidget(FFinish);
    Buttons->addWidget(FRelease);

    Layout->addWidget(FDetail, 1);
    Layout->addLayout(Buttons);
    Layout->addWidget(FCounts);
    // Every label has its text before the first signal arrives.
    SetCounts(0, 0);
    SetState(TSlotState::Waiting, QString());
}

void TStationTile::resizeEvent(QResizeEvent* Event) {
    // The base class runs first, so the label's width is already the new one when the name is
    // elided.
    QFrame::resizeEvent(Event);
    ElidePort();
}

void TStationTile::ElidePort() {
    // The width is at least 1, so eliding never works against a zero or negative width before the
    // layout has run.
    FPort->setText(
        FPort->fontMetrics().elidedText(FPortName, Qt::ElideLeft, std::max(1, FPort->width())));
}

void TStationTile::SetState(TSlotState State, const QString& Text) {
    FState = State;
    FStateLabel->setText(SlotStateText(State));
    FStateLabel->setStyleSheet(StateStyle(State));
    // The bar keeps its place, so that the tile does not jump as the state changes.
    QSizePolicy Policy = FProgress->sizePolicy();
    Policy.setRetainSizeWhenHidden(true);
    FProgress->setSizePolicy(Policy);
    // The row shows only while programming; the retained size keeps its place in every other
    // state.
    FProgress->setVisible(State == TSlotState::Programming);
    if (State == TSlotState::Programming) {
        FBar->setValue(0);
        FStage->clear();
        FPercent->clear();
        FLeft->clear();
        // The new download's stage percents drive the bar again until SetOverall takes over.
        FOverall = false;
        FDetail->clear();
    } else {
        // PASS tells what went wrong after the download ("lines not released: ..."), ADAPTER
        // LOST why the port cannot be used.
        const bool Told = State == TSlotState::Fail || State == TSlotState::Pass ||
                          State == TSlotState::Held || State == TSlotState::AdapterLost;
        // Waiting and Programming leave the detail empty; while programming, SetStage fills it.
        FDetail->setText(Told ? Text : QString());
    }
    // A value belongs to the panel in the slot: a new download draws its own, and a panel that
    // has gone takes its value with it.
    if (State == TSlotState::Programming || State == TSlotState::Waiting ||
        State == TSlotState::AdapterLost) {
        // Only the current panel's value is cleared; the last passed value stays until another
        // panel passes.
        FUnitValue.clear();
        ShowUnitValues();
    }
    // The buttons exist in every state but show only while the slot is held.
    FFinish->setVisible(State == TSlotState::Held);
    FRelease->setVisible(State == TSlotState::Held);
    QFont DetailFont = FDetail->font();
    DetailFont.setBold(State == TSlotState::Fail || State == TSlotState::Held);
    FDetail->setFont(DetailFont);
}

void TStationTile::SetPercent(int Percent) {
    // Ignored once SetOverall has been called in this download, so the stage bar cannot pull the
    // whole-download bar back.
    if (!FOverall)
        FBar->setValue(Percent);
}

void TStationTile::SetOverall(int Percent, const QString& Stage, const QString& Left) {
    FOverall = true;
    FBar->setValue(Percent);
    // The percent label is set only here; stage percents move the bar alone.
    FPercent->setText(QString("%1 %").arg(Percent));
    FStage->setText(Stage);
    FLeft->setText(Left);
}

QString TStationTile::OverallStage() const {
    return FStage->text();
}

QString TStationTile::TimeLeft() const {
    return FLeft->text();
}

void TStationTile::SetStage(const QString& Stage) {
    // In other states the detail holds the state's own text, which a late stage must not
    // overwrite.
    if (FState == TSlotState::Programming)
        FDetail->setText(Stage);
}

void TStationTile::SetCounts(std::uint64_t Passed, std::uint64_t Failed, std::uint64_t Aborted) {
    QString Text = QString("passed %1   failed %2").arg(Passed).arg(Failed);
    // For example, 5, 1, 0 shows "passed 5   failed 1"; with 2 aborted, "   aborted 2" is added.
    if (Aborted > 0)
        Text += QString("   aborted %1").arg(Aborted);
    FCounts->setText(Text);
}

void TStationTile::ShowUnitData() {
    FUnit->show();
    ShowUnitValues();
}

void TStationTile::SetUnitValue(const QString& Value, bool Passed) {
    (Passed ? FLastPassed : FUnitValue) = Value;
    ShowUnitValues();
}

void TStationTile::ShowUnitValues() {
    // A dash stands in for a value that is empty.
    const QString None = QString::fromUtf8("\u2014");
    FUnit->setText(QString("Unit data: %1    last passed: %2")
                       .arg(FUnitValue.isEmpty() ? None : FUnitValue)
                       .arg(FLastPassed.isEmpty() ? None : FLastPassed));
}

QString TStationTile::UnitText() const {
    // Empty for a job without unit data, whose line was never shown.
    return FUnit->isHidden() ? QString() : FUnit->text();
}

QString TStationTile::StateText() const {
    return FStateLabel->text();
}

QString TStationTile::Detail() const {
    return FDetail->text();
}

QString TStationTile::CountsText() const {
    return FCounts->text();
}

int TStationTile::Percent() const {
    return FBar->value();
}

bool TStationTile::BarVisible() const {
    // isHidden reports the tile's own choice, even while the window itself is not shown.
    return !FProgress->isHidden();
}
