#pragma once

#include "line/UnitDataDraw.h"
#include "store/BackupRecord.h"

#include <memory>
#include <string>

class TFileBackup;
class TRecordsWriter;
class TReservationLog;

// A kept backup of a download with unit data holds its value reserved: the restore that
// finishes the panel writes that same value, and the command line's restore and a station's
// held slot do it alike.

// What a backup of a download with unit data records of its value; Draw's run names the pool,
// the database and where the value goes.
TBackupUnitData KeptUnitData(const TUnitDraw& Draw, const TUnitDataRun& Run,
                             const std::string& RecordId);

// True when Held's pool lies in the database Records writes to: a restore's records must go
// where its value is.
bool HeldInDatabase(const TBackupUnitData& Held, const TRecordsWriter* Records);

// A run for a held value: it writes Held's bytes where the backup says, with Records and Log.
TUnitDataRun HeldValueRun(const TBackupUnitData& Held, TRecordsWriter* Records,
                          TReservationLog* Log);

// The held value taken over by the restore's record (R.RecordId): the backup names that record
// first, so that a restore cut short in between can still take it over; then the value moves to
// it in the database. Null when the value is no longer reserved for the backup. The draw writes
// the value into a copy of Image; HeldRun (HeldValueRun) must outlive it. Raises
// TDatabaseUnreachable while the database does not answer, other errors as they come.
std::unique_ptr<TUnitDraw> TakeOverHeldValue(TFileBackup& Backup, const TBackupUnitData& Held,
                                             const TUnitDataRun& HeldRun, const TBinaryImage& Image,
                                             const TReservation& R);

// Why a restore cannot take its held value over.
std::string HeldElsewhereText(const TBackupUnitData& Held, const std::string& Json);
std::string HeldNoLongerText(const TBackupUnitData& Held, const std::string& Json);
