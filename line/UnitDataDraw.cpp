/*
 * Reserves, places and settles one panel's unit value. The first constructor reserves a value,
 * notes it in the local log and writes its bytes into a copy of the shared image. The second does
 * the same for a value that is already reserved. The flash worker calls BeforePage for each page,
 * and the value is marked programmed once a page touching its cells is about to go out. Finish
 * then uses, releases, voids or keeps the value, depending on the result and that mark.
 */
#include "line/UnitDataDraw.h"

#include "image/UnitData.h"
#include "store/RecordsWriter.h"
#include "store/ReservationLog.h"

#include "flash/M16CFlashThread.h"

const char* const UnitDataOfflineText = "DATABASE OFFLINE: no unit data can be drawn";

// A list pool needs both a list in the definition and its values read; otherwise it is a counter,
// left without an end when the definition has none.
TPoolDefinition UnitDataPool(const TUnitDataDefinition& D, const TUnitDataList* List) {
    if (D.List && List)
        return TPoolDefinition::List(D.Pool, List->Values, List->Sha256);
    std::optional<std::int64_t> End;
    if (D.End)
        End = static_cast<std::int64_t>(*D.End);
    return TPoolDefinition::Counter(D.Pool, static_cast<std::int64_t>(D.Start),
                                    static_cast<std::int64_t>(D.Step), End);
}

TUnitDraw::TUnitDraw(const TUnitDataRun& Run, const TBinaryImage& Shared, const TReservation& R)
    : FRun(Run), FReservation(R) {
    FValue = Run.Records->Reserve(Run.Pool, R);
    std::vector<std::uint8_t> Bytes;
    try {
        FText = UnitDataValueText(Run.Definition.Format, FValue.Text);
        Bytes = EncodeUnitData(Run.Definition.Format, FValue.Text);
    } catch (const TUnitDataError&) {
        // A counter without End past what its format holds: this value and every later one
        // would not fit, so none is left for this job.
        Run.Records->SettleValue(FValue.Pool, FValue.Seq, R.RecordId, true);
        // The value was passed true, which settles it void rather than released, so it is never
        // handed out again.
        throw TUnitDataExhausted(NoUnitDataLeftText(Run.Pool.Name));
    }
    try {
        TLoggedReservation Noted;
        Noted.Database = Run.Records->Target().Name();
        Noted.Pool = FValue.Pool;
        Noted.Seq = FValue.Seq;
        Noted.Value = FValue.Text;
        Noted.RecordId = R.RecordId;
        Noted.Station = R.Station;
        Noted.Port = R.Port;
        Noted.Unit = R.Unit;
        Run.Log->Note(Noted);
        FImage = UnitDataImage(Shared, Run.Definition.Address, Bytes);
    } catch (const std::exception& Error) {
        // Nothing was sent: the value goes back to the pool.
        Run.Records->SettleValue(FValue.Pool, FValue.Seq, R.RecordId, false);
        // The value is released (false), as Finish does for a value whose page was never sent. Any
        // failure of the log or of building the image is raised as TDatabaseError.
        throw TDatabaseError(Error.what());
    }
}

TUnitDraw::TUnitDraw(const TUnitDataRun& Run, const TBinaryImage& Shared, const TReservation& R,
                     const TUnitValue& Held, std::string Text,
                     const std::vector<std::uint8_t>& Bytes)
    : FRun(Run), FReservation(R), FValue(Held), FText(std::move(Text)),
      FImage(UnitDataImage(Shared, Run.Definition.Address, Bytes)) {}

void TUnitDraw::BeforePage(std::uint32_t Page) {
    // Once marked, later pages skip the log.
    if (FProgrammed.load())
        return;
    const std::uint32_t First = FRun.Definition.Address;
    const std::uint32_t Last = First + FRun.Definition.Length() - 1;
    const std::uint32_t PageEnd = Page + TM16CFlashThread::PageSize - 1;
    // The page covers Page..PageEnd. It is skipped only when it lies wholly before or wholly after
    // the value's cells. Example: with First 0x1000 and Last 0x1003, a page starting at 0x1004 is
    // skipped.
    if (PageEnd < First || Page > Last)
        return;
    // The log is marked before the flag is set: when MarkProgrammed raises, FProgrammed stays
    // false.
    FRun.Log->MarkProgrammed(FReservation.RecordId);
    FProgrammed = true;
}

std::string TUnitDraw::Finish(const TDownloadRecord& Record, bool KeepReserved) {
    // A passed panel's record and its value's use are written together; any conflict that write
    // reports is returned.
    if (Record.Result == drOk) {
        const TRecordsWriter::TUsedWrite Written =
            FRun.Records->WriteUsed(Record, FValue.Pool, FValue.Seq);
        return Written.Conflict;
    }
    // The record is written first: when it raises, the value is not settled here and stays with
    // the log.
    FRun.Records->Write(Record);
    if (KeepReserved) {
        // The backup that finishes this panel writes this same value: not the log's to settle.
        try {
            // Only the log's entry is dropped, and a failure to drop it is swallowed, so the
            // reservation in the database stands.
            FRun.Log->Forget(FReservation.RecordId);
        } catch (const TDatabaseError&) {
        }
        return std::string();
    }
    // Released when no page holding the value was sent; void when one was.
    FRun.Records->SettleValue(FValue.Pool, FValue.Seq, FReservation.RecordId, FProgrammed.load());
    return std::string();
}
