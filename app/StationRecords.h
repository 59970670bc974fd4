#pragma once

#include "app/BackgroundWorker.h"
#include "store/RecordReport.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TRecordsDatabase;
class TRecordsWriter;

// What the station window shows of the day from the records database.
struct TStationDay {
    QString Yield;   // "Yield today: 98.5% (197 of 200)"
    QString Causes;  // "Failure causes today: 3 × Erase Failed   1 × …"
    QString Offline; // "DATABASE OFFLINE: N records waiting"; empty while none wait
};

// The day's lines of the station window, from the report of the job's records since this
// PC's local midnight.
TStationDay StationDayText(const TReport& Report, const std::string& Job);
// How many failure causes the station window shows.
constexpr std::size_t StationCauses = 3;

// The station's day in the records database, read away from the GUI thread: Update reads the
// day's report of Job and the writer's offline line on a thread of its own, then hands the
// lines to Show on the GUI thread. Requests that come while one waits are joined into it.
class TStationRecords : public QObject {
public:
    // Writer: the one the station's downloads use (enabled), outliving this object.
    TStationRecords(TRecordsWriter& Writer, std::string Job,
                    std::function<void(const TStationDay&)> Show, QObject* Parent = nullptr);
    ~TStationRecords() override;

    void Update();
    // Whether an update runs or waits (the tests wait for it).
    bool Busy() const { return FWorker.Busy(); }

private:
    TStationDay Read(const std::string& Since);

    TRecordsWriter& FWriter;
    const std::string FJob;
    std::function<void(const TStationDay&)> FShow;
    std::atomic<bool> FQueued{false};
    // The worker's own connection, kept between updates; only its thread touches it.
    std::unique_ptr<TRecordsDatabase> FDatabase;
    TBackgroundWorker FWorker; // last: goes first, while what its calls use is still there
};
