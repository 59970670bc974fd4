#include "cli/UnitDataRun.h"

#include "cli/ExitCodes.h"

#include "store/RecordSpool.h"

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
    const std::string Problem = SettleUnitReservations(Records, Setup, DefaultSpoolFile());
    if (Problem.empty())
        return true;
    Output.WriteError("px80flash-cli: " + Problem);
    return false;
}
