#pragma once

#include "app/StationEvents.h"
#include "app/StationRecords.h"
#include "app/StationTile.h"
#include "line/JobStation.h"
#include "line/Station.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QTimer;
class TRecordsWriter;

// The station window (px80flash --station JOB): a tile for each slot of the job's ports, the
// job's name and image hash, the totals and panels per hour, Stop and Start, and a log of every
// slot's lines under its port. The station starts when the window is first shown. Closing it
// while the station runs stops the station as Stop does (after asking, when downloads run) and
// closes once every slot has ended; the window stays responsive meanwhile. The station's events
// come on the GUI thread (TStationEvents); the window touches the station from there only.
// Below the totals: the job's yield and top failure causes of the day from the records
// database, after each download and every 30 s, and "DATABASE OFFLINE: N records waiting"
// while records wait in the spool (which the station sends on every 30 s).
//
// With unit data, each tile shows the value of its panel and of the last that passed there.
// Before the station starts, what an earlier run of this PC left reserved is settled against
// the job's database; while that cannot be done, no panel is taken. When the station takes no
// more panels of its own accord ("no unit data left in counter NAME", "DATABASE OFFLINE: no
// unit data can be drawn") a bar says why, until Start takes panels again.
class TStationWindow : public QWidget {
public:
    // Job: opened and checked, its settings as the station is to run them. Lines: what opening
    // it logged (the "Reading" lines). CliProgram: the command-line programmer, for the command
    // that finishes a download whose backup was kept. Records: the writer every slot's records
    // go to the database with, opened; null or not enabled: no database.
    TStationWindow(std::unique_ptr<TJobStation> Job, const std::vector<std::string>& Lines,
                   const std::string& CliProgram, std::unique_ptr<TRecordsWriter> Records = {},
                   QWidget* Parent = nullptr);
    ~TStationWindow() override;

    // The question asked when the window is closed while downloads run.
    static const char* const CloseQuestion;
    // The questions a held tile's buttons ask first, for the slot's port and its backup's
    // JSON file.
    static std::string FinishQuestion(const std::string& Port, const std::string& Backup);
    static std::string ReleaseQuestion(const std::string& Port, const std::string& Backup);

    // The settings the station runs with, until it starts (tests shorten its pauses).
    TStationSettings& Settings() { return FJob->Settings; }
    bool Started() const { return FStarted; }

    // For the tests and the screenshots, once started.
    TStation& Station() { return *FStation; }
    TStationEvents& Events() { return *FEvents; }
    std::size_t TileCount() const { return FTiles.size(); }
    TStationTile& Tile(std::size_t Slot) { return *FTiles[Slot]; }
    QPushButton* StopButton() const { return FStop; }
    QPushButton* StartButton() const { return FStart; }
    QString LogText() const;
    QString HeaderText() const;
    QString TotalsText() const;
    // The day's lines from the database, and the offline line (empty while none wait).
    QString YieldText() const;
    QString CausesText() const;
    QString OfflineText() const;
    // Why the station takes no panels of its own accord (shown in its bar); empty otherwise.
    QString StopText() const;
    // Reads the day from the database again, with the offline line, on a thread of its own;
    // DatabaseBusy() while it runs.
    void UpdateDay();
    bool DatabaseBusy() const;
    TRecordsWriter* Records() const { return FRecords.get(); }
    // Counts, totals and buttons as they are now (also run every half second).
    void Refresh();

    // A stop signal (SIGINT, SIGTERM, SIGHUP): the first stops the station as Stop does and
    // closes the window once every slot has ended, without asking; a second, or one after the
    // window was closed, aborts the downloads in progress. Their records are written either way.
    void StopSignalled();
    // Once the window has closed: the station's exit code, as the command-line station's (0;
    // 1 a download failed; 3 a port never opened; 130 aborted). 0 when it never started, 1 when
    // it could not start for its unit data.
    int ExitCode() const;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void OnState(int Slot, int State, const QString& Text);
    void ShowDay(const TStationDay& Day);
    void OnLine(int Slot, const QString& Line);
    void StopClicked();
    // A held tile's buttons.
    void FinishClicked(std::size_t Slot);
    void ReleaseClicked(std::size_t Slot);
    void StartClicked();
    // Settles the reservations, then makes and starts the station; false (the reason shown)
    // when its unit data keeps it from starting.
    bool StartStation();
    void ShowStop(const QString& Text);
    bool Downloading() const;

    std::unique_ptr<TJobStation> FJob;
    std::vector<std::string> FNames;
    std::vector<TStationTile*> FTiles;
    QLabel* FHeader = nullptr;
    QLabel* FTotals = nullptr;
    QLabel* FYield = nullptr;
    QLabel* FCauses = nullptr;
    QLabel* FOffline = nullptr;
    QLabel* FStopBar = nullptr;
    // What keeps the station from starting (its unit data); empty once started.
    std::string FNotStarted;
    QTimer* FDayTimer = nullptr;
    QLabel* FStatus = nullptr;
    QPushButton* FStop = nullptr;
    QPushButton* FStart = nullptr;
    QPlainTextEdit* FLog = nullptr;
    QTimer* FRefresh = nullptr;
    bool FStarted = false;
    bool FClosing = false;
    // The writer outlives the station, whose slots write with it, and the day's reader.
    std::unique_ptr<TRecordsWriter> FRecords;
    // The events outlive the station, which calls them until it has been destroyed.
    std::unique_ptr<TStationEvents> FEvents;
    std::unique_ptr<TStation> FStation;
    std::unique_ptr<TStationRecords> FDay;
};
