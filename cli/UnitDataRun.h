#pragma once

#include "cli/console/Console.h"

#include "job/Job.h"
#include "line/DownloadPreparation.h"
#include "line/UnitDataSetup.h"
#include "store/RecordsWriter.h"
#include "store/ReservationLog.h"

#include <memory>

// A command's unit data: what flash, station and verify share of a job's per-unit values.

// The line's SetUpUnitData (line/UnitDataSetup.h) for a command: null without a job; a refusal
// is a TUsageError (exit 2), before any port opens.
std::unique_ptr<TUnitDataSetup>
SetUpUnitData(const TJobFile* Job, const TPreparedDownload& Prepared, TRecordsWriter* Records);

// After OpenRecords, before any port opens: what an earlier run of this PC left in the
// reservation log settled against Records' database. With Setup (unit data), a database that
// does not answer is told on Output as "DATABASE OFFLINE: no unit data can be drawn", and a
// settling that fails as its error: false then, and the command exits 1. Without unit data,
// the log is settled when it exists, and a failure is left for later.
bool SettleReservations(TRecordsWriter* Records, TUnitDataSetup* Setup, TSessionOutput& Output);
