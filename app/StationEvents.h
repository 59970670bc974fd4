#pragma once

#include "line/ProgressLog.h"
#include "line/StationTypes.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The station window's observer of the station engine. The engine calls it from the slots'
// threads and their flash workers; it turns each call into a signal delivered on the GUI
// thread (a queued invocation on itself), so that nothing of the window is touched elsewhere.
// The lines it makes are those of the command line's station, without the port in front.
class TStationEvents : public QObject, public TStationObserver {
    Q_OBJECT

public:
    // CliProgram: the command-line programmer that finishes a download a backup was kept for;
    // BackupFolder: where the backups go.
    TStationEvents(std::size_t Slots, std::string CliProgram, std::string BackupFolder);
    ~TStationEvents() override;

    void StateChanged(std::size_t Slot, TSlotState State, const std::string& Text) override;
    void PanelOn(std::size_t Slot, std::uint64_t Unit) override;
    void PanelOff(std::size_t Slot) override;
    void Notice(std::size_t Slot, const std::string& Text) override;
    void Progress(std::size_t Slot, TFlashProgress Stage, TFlashOptions Options,
                  const std::function<std::string()>& BootVersion) override;
    void Percent(std::size_t Slot, int Percent) override;
    void Overall(std::size_t Slot, const TOverallView& View) override;
    void Failure(std::size_t Slot, const std::string& Text) override;
    void DownloadEnded(std::size_t Slot, const TDownloadEnd& End) override;
    void AdapterLost(std::size_t Slot) override;
    void AdapterBack(std::size_t Slot) override;
    void HoldNote(std::size_t Slot, const std::string& Text) override;
    void StationStopped(const std::string& Text) override;
    void UnitValue(std::size_t Slot, const std::string& Value, bool Passed) override;

    // The tile's text of a download that failed and left a backup of the panel behind.
    static const char* const BackupKeptText;

signals:
    // Text: the failure for FAIL; for PASS what went wrong after it; empty otherwise.
    void SlotState(int Slot, int State, const QString& Text);
    void SlotPercent(int Slot, int Percent);
    // The whole download: percent, the stage's name, the time left ("01:12 left"; empty once
    // it has finished).
    void SlotOverall(int Slot, int Percent, const QString& Stage, const QString& Left);
    // The download's unfinished log line (its stage).
    void SlotStage(int Slot, const QString& Stage);
    void SlotLine(int Slot, const QString& Line);
    // The unit value of the download that starts on Slot, or (Passed) of the panel that passed.
    void SlotUnitValue(int Slot, const QString& Value, bool Passed);
    // The station takes no more panels of its own accord, for Text.
    void StoppedTaking(const QString& Text);

private:
    // Any thread.
    void Line(std::size_t Slot, const std::string& Text);

    const std::string FCliProgram;
    const std::string FBackupFolder;
    std::vector<std::unique_ptr<TProgressLog>> FLogs;
    // Set and read by the slot's own thread only: its download's end comes before its state.
    std::vector<char> FBackupKept;
    // The same: a lost adapter's reason as last told (its loss comes after its state), and
    // whether the slot is lost.
    std::vector<std::string> FLostReason;
    std::vector<char> FLost;
};
