#include "cli/UnitDataRun.h"

#include "cli/ExitCodes.h"
#include "cli/JobUnitData.h"

#include "store/RecordSpool.h"

#include <filesystem>

std::unique_ptr<TUnitDataSetup>
SetUpUnitData(const TJobFile* Job, const TPreparedDownload& Prepared, TRecordsWriter* Records) {
    if (!Job)
        return nullptr;
    std::optional<TUnitDataDefinition> Unit;
    try {
        Unit = CheckedUnitData(Job->Job);
    } catch (const TUnitDataError& Error) {
        throw TUsageError(Job->FileName + ": " + Error.Message());
    }
    if (!Unit)
        return nullptr;
    // The pool lives in the records database; the spool cannot hand out values.
    if (!Records || !Records->Enabled())
        throw TUsageError(Job->FileName +
                          ": a job with unit data draws its values from the records database: "
                          "it cannot run with --no-database or Database=off");
    if (!Prepared.Image)
        throw TUsageError(Job->FileName + ": UnitData.Address: the job's range lies outside the "
                                          "flash");
    const std::string Problem = UnitDataPlaceProblem(
        *Unit, *Prepared.Image,
        Job->Job.Languages.empty() ? std::string() : Job->Resolve(Job->Job.Program.Path));
    if (!Problem.empty())
        throw TUsageError(Job->FileName + ": UnitData.Address: " + Problem);
    std::optional<TUnitDataList> List;
    if (Unit->List) {
        try {
            List =
                ReadUnitDataList(Job->Resolve(Unit->List->Path), Unit->Format, Unit->List->Sha256);
        } catch (const TUnitDataError& Error) {
            throw TUsageError(Job->FileName + ": UnitData.File: " + Error.Message());
        }
        if (!List->Problem.empty())
            throw TUsageError(Job->FileName + ": UnitData.File: " + List->Problem);
    }
    auto Setup = std::make_unique<TUnitDataSetup>();
    Setup->Run.Definition = *Unit;
    Setup->Run.Pool = UnitDataPool(*Unit, List ? &*List : nullptr);
    Setup->Log = std::make_unique<TReservationLog>(DefaultSpoolFile());
    Setup->Run.Log = Setup->Log.get();
    Setup->Run.Records = Records;
    Records->SetReservationLog(Setup->Log.get());
    return Setup;
}

bool SettleReservations(TRecordsWriter* Records, TUnitDataSetup* Setup, TSessionOutput& Output) {
    if (!Records || !Records->Enabled())
        return true;
    if (!Setup) {
        // A PC that never drew unit data has no log to settle: nothing is made for it.
        std::error_code Ignored;
        if (!std::filesystem::exists(DefaultSpoolFile(), Ignored))
            return true;
        try {
            TReservationLog Log(DefaultSpoolFile());
            Records->SetReservationLog(&Log);
            Records->SettleReservations();
        } catch (const std::exception&) {
            // Settled at a later start, or by records sync.
        }
        Records->SetReservationLog(nullptr);
        return true;
    }
    try {
        Records->SettleReservations();
    } catch (const TDatabaseUnreachable&) {
        Output.WriteError(std::string("px80flash-cli: ") + UnitDataOfflineText);
        return false;
    } catch (const std::exception& Error) {
        Output.WriteError(std::string("px80flash-cli: ") + Error.what());
        return false;
    }
    return true;
}
