#pragma once

#include "core/Exception.h"
#include "job/Job.h"
#include "line/DownloadPreparation.h"
#include "line/UnitDataDraw.h"
#include "store/ReservationLog.h"

#include <memory>

class TRecordsWriter;

// What a run with unit data holds for its downloads: the command line's and the station
// window's alike.
struct TUnitDataSetup {
    TUnitDataRun Run;
    std::unique_ptr<TReservationLog> Log;
};

// Unit data that a run cannot use; the text names the job and the key.
class TUnitDataSetupError : public Exception {
public:
    using Exception::Exception;
};

// Before any port opens, once Prepared is ready: the unit data of Job checked against the image
// the job programs, its list file read, and Records given the reservation log (the spool's
// file, SpoolFile). Null when the job has none. Raises TUnitDataSetupError for unit data that
// cannot be used: records written to no database, an image the value cannot go into, a list
// file that changed.
std::unique_ptr<TUnitDataSetup> SetUpUnitData(const TJobFile& Job,
                                              const TPreparedDownload& Prepared,
                                              TRecordsWriter* Records,
                                              const std::string& SpoolFile);

// After Records has been opened, before any port opens: what an earlier run of this PC left in
// the reservation log (SpoolFile) settled against Records' database, so that its values are
// used, void or handed out again before this run draws any. With Setup (unit data) a failure
// keeps the run from drawing: returns UnitDataOfflineText while the database does not answer,
// the error's text when settling fails. Without unit data the log is settled when it exists and
// a failure is left for a later start or `records sync`. Empty: nothing stands in the way.
std::string SettleUnitReservations(TRecordsWriter* Records, TUnitDataSetup* Setup,
                                   const std::string& SpoolFile);
