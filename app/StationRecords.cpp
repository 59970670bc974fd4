/*
 * Reads one job's yield and top failure causes for the day from the records database on a
 * background worker, and hands the lines to Show on the GUI thread. Update works out local
 * midnight on the calling thread and posts Read to the worker. The result comes back through a
 * queued invocation. FQueued keeps at most one read waiting. Read opens its connection on first
 * use, keeps it between reads, and drops it after any exception so that the next read connects
 * again.
 */
#include "app/StationRecords.h"

#include "store/RecordsDatabase.h"
#include "store/RecordsWriter.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <exception>

namespace {

QString Text(const std::string& S) {
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

// This PC's last local midnight as a record time (UTC), for the query's Since.
std::string LocalMidnight() {
    // Local date at 00:00 in local time, then shifted to UTC; at UTC+2 that is 22:00:00.000Z of
    // the previous day.
    const QDateTime Midnight(QDate::currentDate(), QTime(0, 0));
    return Midnight.toUTC().toString("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'").toStdString();
}

} // namespace

TStationDay StationDayText(const TReport& Report, const std::string& Job) {
    TStationDay Day;
    std::size_t Passed = 0, Failed = 0;
    // Sums every group whose key is Job. For example, 197 passed and 3 failed gives "Yield today:
    // 98.5% (197 of 200)".
    for (const TReportGroup& Group : Report.Groups)
        if (Group.Key == Job) {
            Passed += Group.Passed;
            Failed += Group.Failed;
        }
    // Also keeps the division below from dividing by zero.
    if (Passed + Failed == 0)
        Day.Yield = "Yield today: no panel passed or failed yet";
    else
        Day.Yield =
            QString("Yield today: %1% (%2 of %3)")
                .arg(100.0 * static_cast<double>(Passed) / static_cast<double>(Passed + Failed), 0,
                     'f', 1)
                .arg(Passed)
                .arg(Passed + Failed);
    QStringList Causes;
    // At most StationCauses entries, in the order the report lists them.
    for (std::size_t i = 0; i < Report.Causes.size() && i < StationCauses; ++i)
        Causes << QString("%1 \u00d7 %2")
                      .arg(Report.Causes[i].Count)
                      .arg(Text(Report.Causes[i].ErrorText));
    Day.Causes =
        "Failure causes today: " + (Causes.isEmpty() ? QString("none") : Causes.join("   "));
    return Day;
}

TStationRecords::TStationRecords(TRecordsWriter& Writer, std::string Job,
                                 std::function<void(const TStationDay&)> Show, QObject* Parent)
    : QObject(Parent), FWriter(Writer), FJob(std::move(Job)), FShow(std::move(Show)) {}

TStationRecords::~TStationRecords() = default;

void TStationRecords::Update() {
    // exchange returns the old value: true means a posted read has not begun yet and will see the
    // newest data.
    if (FQueued.exchange(true))
        return; // the update waiting does this one's work too
    // "Today" as the GUI's clock says it when asked.
    const std::string Since = LocalMidnight();
    FWorker.Post([this, Since] {
        // Cleared before reading, so a request that comes during the read posts one more read
        // rather than being lost.
        FQueued = false;
        const TStationDay Day = Read(Since);
        QMetaObject::invokeMethod(
            this, [this, Day] { FShow(Day); }, Qt::QueuedConnection);
    });
}

TStationDay TStationRecords::Read(const std::string& Since) {
    TStationDay Day;
    try {
        if (!FDatabase)
            FDatabase = OpenRecordsDatabase(FWriter.Target());
        TRecordQuery Query;
        Query.Since = Since;
        Query.Job = FJob;
        TReportOptions Options;
        Options.By = TReportGrouping::Job;
        // The same instant as the query's Since, parsed back into the time point the report
        // options take.
        const QDateTime Midnight = QDateTime::fromString(Text(Since), Qt::ISODateWithMs);
        Options.Since = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(Midnight.toMSecsSinceEpoch()));
        Options.Until = std::chrono::system_clock::now();
        Day = StationDayText(MakeReport(FDatabase->ReportRows(Query), Options), FJob);
    } catch (const std::exception& E) {
        // A connection that failed is made afresh next time.
        FDatabase.reset();
        Day.Yield = Text(std::string("Yield today: the records cannot be read: ") + E.what());
    }
    // Filled even when reading failed, so the offline count still shows.
    Day.Offline = Text(FWriter.OfflineText());
    return Day;
}
