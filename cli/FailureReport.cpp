#include "cli/FailureReport.h"

#include "cli/ErrorText.h"
#include "cli/system/OutputFile.h"
#include "doctor/FileHint.h"

void ReportFailure(TSessionOutput& Output, const std::exception& Error) {
    Output.WriteError(GeneralErrorText(Error.what()));
    if (const auto* Written = dynamic_cast<const TOutputError*>(&Error)) {
        if (!Written->Reason().empty())
            Output.WriteError("hint: " + Written->Reason());
        return;
    }
    for (const std::string& Hint : FileErrorHints(Error.what()))
        Output.WriteError(Hint);
}

void ReportReadFailure(TSessionOutput& Output, const std::exception& Error) {
    Output.WriteError(Error.what());
    for (const std::string& Hint : FileErrorHints(Error.what()))
        Output.WriteError(Hint);
}
