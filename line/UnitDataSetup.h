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
