#include "cli/UnitDataRun.h"

#include "cli/ExitCodes.h"

#include "store/RecordSpool.h"

#include <filesystem>

std::unique_ptr<TUnitDataSetup>
SetUpUnitData(const TJobFile* Job, const TPreparedDownload& Prepared, TRecordsWriter* Records) {
    if (!Job)
        return nullptr;
    try {
        return SetUpUnitData(*Job, Prepared, Records, DefaultSpoolFile());
    } catch (const TUnitDataSetupError& Error) {
        // The job's usage errors are told under its name already.
        std::string Text = Error.Message();
        const std::string Prefix = Job->FileName + ": ";
        if (Text.rfind(Prefix, 0) == 0)
            Text.erase(0, Prefix.size());
        throw TUsageError(Text);
    }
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
