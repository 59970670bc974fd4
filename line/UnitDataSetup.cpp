#include "line/UnitDataSetup.h"

#include "image/LanguageMerge.h"
#include "image/UnitData.h"
#include "store/RecordsDatabase.h"
#include "store/RecordsWriter.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// The lowest cell the language merge writes: for a merged image, its program file's own
// languages too, which the merge cleared.
std::uint32_t LanguageStart(const TJobFile& Job, const TBinaryImage& Image) {
    std::uint32_t Start = LanguageAreaStart(Image);
    if (Job.Job.Languages.empty())
        return Start;
    TLogLines Ignored;
    std::unique_ptr<TBinaryImage> Program;
    try {
        LoadImage(Job.Resolve(Job.Job.Program.Path), {}, Program, Ignored);
        Start = std::min(Start, LanguageAreaStart(*Program));
    } catch (const std::exception&) {
        // The merged image was built from this file; its own language area is what is known.
    }
    return Start;
}

} // namespace

std::unique_ptr<TUnitDataSetup> SetUpUnitData(const TJobFile& Job,
                                              const TPreparedDownload& Prepared,
                                              TRecordsWriter* Records,
                                              const std::string& SpoolFile) {
    std::optional<TUnitDataDefinition> Unit;
    try {
        Unit = CheckedUnitData(Job.Job);
    } catch (const TUnitDataError& Error) {
        throw TUnitDataSetupError(Job.FileName + ": " + Error.Message());
    }
    if (!Unit)
        return nullptr;
    // The pool lives in the records database; the spool cannot hand out values.
    if (!Records || !Records->Enabled())
        throw TUnitDataSetupError(
            Job.FileName + ": a job with unit data draws its values from the records database: "
                           "it cannot run with --no-database or Database=off");
    if (!Prepared.Image)
        throw TUnitDataSetupError(Job.FileName +
                                  ": UnitData.Address: the job's range lies outside the flash");
    const std::string Problem = UnitDataCellProblem(
        *Prepared.Image, LanguageStart(Job, *Prepared.Image), Unit->Address, Unit->Length());
    if (!Problem.empty())
        throw TUnitDataSetupError(Job.FileName + ": UnitData.Address: " + Problem);
    std::optional<TUnitDataList> List;
    if (Unit->List) {
        try {
            List =
                ReadUnitDataList(Job.Resolve(Unit->List->Path), Unit->Format, Unit->List->Sha256);
        } catch (const TUnitDataError& Error) {
            throw TUnitDataSetupError(Job.FileName + ": UnitData.File: " + Error.Message());
        }
        if (!List->Problem.empty())
            throw TUnitDataSetupError(Job.FileName + ": UnitData.File: " + List->Problem);
    }
    auto Setup = std::make_unique<TUnitDataSetup>();
    Setup->Run.Definition = *Unit;
    Setup->Run.Pool = UnitDataPool(*Unit, List ? &*List : nullptr);
    Setup->Log = std::make_unique<TReservationLog>(SpoolFile);
    Setup->Run.Log = Setup->Log.get();
    Setup->Run.Records = Records;
    Records->SetReservationLog(Setup->Log.get());
    return Setup;
}

std::string SettleUnitReservations(TRecordsWriter* Records, TUnitDataSetup* Setup,
                                   const std::string& SpoolFile) {
    if (!Records || !Records->Enabled())
        return std::string();
    if (!Setup) {
        // A PC that never drew unit data has no log to settle: nothing is made for it.
        std::error_code Ignored;
        if (!std::filesystem::exists(SpoolFile, Ignored))
            return std::string();
        try {
            TReservationLog Log(SpoolFile);
            Records->SetReservationLog(&Log);
            Records->SettleReservations();
        } catch (const std::exception&) {
            // Settled at a later start, or by records sync.
        }
        Records->SetReservationLog(nullptr);
        return std::string();
    }
    try {
        Records->SettleReservations();
    } catch (const TDatabaseUnreachable&) {
        return UnitDataOfflineText;
    } catch (const std::exception& Error) {
        return Error.what();
    }
    return std::string();
}
