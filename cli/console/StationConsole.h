#pragma once

#include "cli/console/Console.h"
#include "cli/console/RedrawnTable.h"
#include "line/ProgressLog.h"

#include "line/Station.h"
#include "line/StationTypes.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The console of a station: the observer that turns its events into what the operator sees.
//
// Off a terminal plain lines, each starting with its slot's port as for a gang: the download's
// log lines, "COM3: Panel on" at each arrival, "COM3: Panel off" at each departure, the result
// ("COM3: PASS", "COM3: PASS, lines not released: ...", "COM3: FAIL: Erase Failed"), the
// session's notices and "COM3: ADAPTER LOST" on standard output;
// failures, hints and backups on standard error. On a terminal (standard error is one) the
// same lines above a table on standard error that is redrawn in place: one row per slot with
// its port, state, passed and failed counts (and aborted, once the abort cut a download
// short; while it programs, the whole download's bar and percent, what it is doing and the time
// left), and a totals line with the panels passed per hour. A lost adapter's reason, as flash
// gives it for a port it cannot open, follows "COM3: ADAPTER LOST" on standard error
// ("COM3: hint: /dev/ttyUSB0 does not exist (No such file or directory)") and stands in its row.
// While records wait for the records database, "DATABASE OFFLINE: N records waiting" stands
// below the totals of the table, and off a terminal is written on standard error each time the
// number changes; the summary ends with it.
class TStationConsole : public TStationObserver {
public:
    TStationConsole(const std::vector<std::string>& Names, bool Table, std::string RecordFile,
                    std::string BackupFolder);
    ~TStationConsole() override;
    TStationConsole(const TStationConsole&) = delete;
    TStationConsole& operator=(const TStationConsole&) = delete;

    // The station whose counts the table shows; set before it starts.
    void SetStation(const TStation* Station) { FStation = Station; }

    // Main thread: redraws the table when something changed or a second went by; looks at the
    // records database's offline text.
    void Refresh();
    // A line of the station's own on standard error, above the table.
    void Note(const std::string& Line);
    // Takes the table away and writes the summary on standard error.
    void WriteSummary();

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

private:
    class TRow;

    struct TState {
        std::string Name;
        TSlotState State = TSlotState::Waiting;
        std::string Stage;
        std::string Text;
        int Percent = 0; // of the whole download once Overall, else of its stage
        bool Overall = false;
        std::string Left; // "01:12 left" while it runs
    };

    void Write(std::FILE* Stream, const std::string& Line);
    void WriteFor(std::FILE* Stream, std::size_t Slot, const std::string& Line);
    void DrawTableLocked();
    std::string RowText(const TState& State, std::size_t Slot) const;
    std::string TotalsText() const;

    const bool FTable;
    const std::string FRecordFile;
    const std::string FBackupFolder;
    const TStation* FStation = nullptr;
    std::size_t FNameWidth = 0;
    std::vector<std::unique_ptr<TRow>> FRows;
    std::vector<std::unique_ptr<TProgressLog>> FLogs;
    std::mutex FLock; // guards what follows; events come from every slot and worker
    std::vector<TState> FStates;
    std::string FDatabaseText; // the station's DatabaseText as last seen
    TRedrawnTable FTableView;
};
