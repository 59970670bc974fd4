#pragma once

#include "image/BinaryImage.h"
#include "job/UnitDataJob.h"
#include "store/DownloadRecord.h"
#include "store/UnitPool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TRecordsWriter;
class TReservationLog;

// A download's unit value: drawn from the job's pool before the image is sent, written into a
// copy of the image for that one panel, and settled once the download has ended. The order
// keeps a value from ever reaching two panels: reserved in the database, noted in the local
// reservation log before the session starts, marked programmed in that log before the page
// that holds it is sent, and then used (with the passed panel's record), released (its page
// never sent) or void (the panel may hold it).

// What every download of a run with unit data shares; the pointers outlive the run.
struct TUnitDataRun {
    TUnitDataDefinition Definition;
    TPoolDefinition Pool;
    TRecordsWriter* Records = nullptr; // its reservation log set (SetReservationLog)
    TReservationLog* Log = nullptr;
};

// What a station shows, and a single download says, while the database does not answer.
extern const char* const UnitDataOfflineText;

// The pool's definition of a checked job's unit data; List: the list file's values.
TPoolDefinition UnitDataPool(const TUnitDataDefinition& Definition, const TUnitDataList* List);

class TUnitDraw {
public:
    // Reserves a value for R (R.RecordId: the record the download will make), notes it in the
    // log and builds the panel's image from Shared, which stays as it is. Raises
    // TUnitDataExhausted ("no unit data left in counter NAME"; also for a counter that has
    // run past what its format holds: that value is made void), TDatabaseUnreachable while the
    // database does not answer, TDatabaseError otherwise (a value reserved but not noted is
    // released again). Nothing has been sent to any panel when it raises.
    TUnitDraw(const TUnitDataRun& Run, const TBinaryImage& Shared, const TReservation& R);

    // A restore of a kept backup: Held, the backup's value, already reserved for R
    // (TRecordsWriter::Reassign), its Bytes written from Run.Definition.Address into a copy of
    // Shared; Text as records carry it. Not noted in the log: the backup keeps the value until
    // the restore has passed. Raises TUnitDataError when the bytes cannot go into Shared.
    TUnitDraw(const TUnitDataRun& Run, const TBinaryImage& Shared, const TReservation& R,
              const TUnitValue& Held, std::string Text, const std::vector<std::uint8_t>& Bytes);

    // The panel's image: Shared with the value written in and the checksum word adjusted.
    TBinaryImage* Image() const { return FImage.get(); }
    const TUnitValue& Value() const { return FValue; }
    // As records carry it: decimal for a counter, hex for bytes:N.
    const std::string& Text() const { return FText; }

    // Flash worker, before the page from Page is programmed: for a page that holds the
    // value, noted programmed in the log first (raises TDatabaseError when the log cannot
    // take it, and the page is then not sent).
    void BeforePage(std::uint32_t Page);
    bool Programmed() const { return FProgrammed.load(); }

    // The record of the ended download, written with the value's state; Record carries the
    // value. Passed: the record and the value used in one transaction. Otherwise the record,
    // then the value released when its page was never sent, else void; KeepReserved (a kept
    // backup that will finish this panel with this value) leaves it reserved. Raises what
    // TRecordsWriter::Write raises; the value is then left to the log. Returns a conflict of
    // the value's state to tell (empty when none).
    std::string Finish(const TDownloadRecord& Record, bool KeepReserved);

private:
    const TUnitDataRun& FRun;
    TReservation FReservation;
    TUnitValue FValue;
    std::string FText;
    std::unique_ptr<TBinaryImage> FImage;
    std::atomic<bool> FProgrammed{false};
};
