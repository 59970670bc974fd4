#pragma once

#include "line/StationTypes.h"

#include <QFrame>

#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;

// One slot of the station window: its port, its state in the station's words in letters that
// can be read from a metre away (PASS green, FAIL red with its text, PROGRAMMING with the
// whole download's bar, the stage's name beside it and the time left, ADAPTER LOST with why the
// port cannot be used), and its passed and failed counts. A held slot (HELD) shows its two ways
// out as buttons. With unit data, the value of the panel in the slot (being programmed, or
// the one just ended) and of the last that passed there.
class TStationTile : public QFrame {
public:
    TStationTile(const QString& Port, int StatePointSize, QWidget* Parent = nullptr);

    void SetState(TSlotState State, const QString& Text);
    // The running stage's bar; once the whole download's progress is told, that is shown.
    void SetPercent(int Percent);
    // The whole download: percent, the stage's name, the time left ("01:12 left").
    void SetOverall(int Percent, const QString& Stage, const QString& Left);
    void SetStage(const QString& Stage);
    // Aborted: downloads the abort cut short, shown once there are any.
    void SetCounts(std::uint64_t Passed, std::uint64_t Failed, std::uint64_t Aborted = 0);
    // The job has unit data: the values' line is shown.
    void ShowUnitData();
    // The value drawn for the download that starts now, or (Passed) of the panel that passed.
    void SetUnitValue(const QString& Value, bool Passed);

    TSlotState State() const { return FState; }
    // What the tile shows, for the tests.
    QString StateText() const;
    QString Detail() const;
    QString CountsText() const;
    // The panel's unit value (empty when no panel has one), the last passed one's, and the
    // line that shows them.
    QString UnitValue() const { return FUnitValue; }
    QString LastPassedValue() const { return FLastPassed; }
    QString UnitText() const;
    int Percent() const;
    bool BarVisible() const;
    // The stage's name beside the bar, and the time left.
    QString OverallStage() const;
    QString TimeLeft() const;
    // Shown while the slot is held; the window acts on their clicks.
    QPushButton* FinishButton() const { return FFinish; }
    QPushButton* ReleaseButton() const { return FRelease; }

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    // A long device path loses its start, which all the slots share, and keeps its end.
    void ElidePort();
    void ShowUnitValues();

    QString FPortName;
    TSlotState FState = TSlotState::Waiting;
    QLabel* FPort;
    QLabel* FStateLabel;
    QWidget* FProgress; // the bar's row
    QLabel* FStage;
    QProgressBar* FBar;
    QLabel* FPercent;
    QLabel* FLeft;
    bool FOverall = false; // this download's bar is the whole download's
    QLabel* FDetail;
    QLabel* FCounts;
    QLabel* FUnit;
    QString FUnitValue, FLastPassed;
    QPushButton* FFinish;
    QPushButton* FRelease;
};
