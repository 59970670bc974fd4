#include "cli/PanelSession.h"

#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/StopReport.h"
#include "doctor/FileHint.h"
#include "doctor/PortHint.h"

#include <algorithm>
#include <vector>

TPanelSession::TPanelSession(TSessionOutput& Console, TProgressLog& Log, const TPortChoice& Port,
                             TCommBaud Baud, TPanelWork Work)
    : FConsole(Console), FBar(Console),
      FDownload(*this, Log, Port, Baud, Work, Console.ShowBar() ? &FBar : nullptr) {}

TPanelSession::~TPanelSession() = default;

int TPanelSession::Tell(const TPanelResult& Result) {
    int Code = Conclude(Result);
    if (Code == ExitSuccess)
        FResultText = "OK";
    else if (Code == ExitInterrupted)
        FResultText = "aborted";
    else if (FResultText.empty())
        FResultText = "failed";
    // A download without its record is no success for a line that must trace every panel.
    if (!Result.RecordFailure.empty()) {
        FConsole.WriteError(Result.RecordFailure);
        if (!Result.RecordReason.empty())
            FConsole.WriteError("hint: " + Result.RecordReason);
        FResultText += "; " + Result.RecordFailure;
        Code = std::max(Code, ExitFailed);
    }
    return Code;
}

int TPanelSession::Conclude(const TPanelResult& Result) {
    // The panel may be left in boot mode or in reset, whatever the session's own result.
    if (!Result.Failed && !Result.AfterLinesFailure.empty())
        FConsole.WriteError("warning: the lines after the session: " + Result.AfterLinesFailure);
    if (Result.Failed && !Result.FailureQuiet) {
        const std::string& ErrorText = Result.FailureText;
        const std::string& Device = FDownload.DevicePath();
        std::vector<std::string> Hints;
        int Code = ExitFailed;
        if (Result.LinesFailed) {
            Hints.push_back("hint: this port cannot drive DTR and RTS (a pseudo-terminal, or an "
                            "adapter without modem lines); leave out --before-lines and "
                            "--after-lines, or use an adapter that has them");
            Code = ExitPortOpen;
        } else if (ErrorText == FlashErrorText(fePortOpen)) {
            Hints = PortOpenHints(Device);
            Code = ExitPortOpen;
        } else if (ErrorText == FlashErrorText(feSyncFailed) ||
                   ErrorText == FlashErrorText(feBaudFailed)) {
            // Only some parts of the family know the command for 115200 bit/s.
            if (ErrorText == FlashErrorText(feBaudFailed) && FDownload.Baud() == cb115200)
                Hints.push_back("hint: the panel may not support 115200 bit/s; try --baud 57600");
            // Another program reading the line takes the panel's replies away.
            for (const std::string& Hint : PortHolderHints(Device))
                Hints.push_back(Hint);
        } else if (ErrorText == FlashErrorText(feIDNotMatched)) {
            Hints = SoftwareIDHints(Flash().SoftwareIDs(), FIDSource);
        } else {
            Hints = FileErrorHints(ErrorText);
        }
        for (const std::string& Hint : Hints)
            FConsole.WriteError(Hint);
        FResultText = ErrorText;
        return Code;
    }
    if (Result.Completed)
        return ExitSuccess;
    if (Result.StopRequested) {
        // Only a download writes the panel; a read or a verify leaves it as it was.
        if (FDownload.Work() == TPanelWork::Download)
            for (const std::string& Line :
                 StopLines(Result.LastStage, Flash().FlashOptions(), FRanged))
                FConsole.WriteError(Line);
        return ExitInterrupted;
    }
    // Neither completed nor failed nor stopped: never call that a success.
    return ExitFailed;
}

int RunPanelSession(TPanelSession& Session, TStopSignals& Signals,
                    const std::function<void(TM16CFlash&)>& Begin) {
    return Session.Tell(RunPanelDownload(
        Session.Download(),
        [&Signals](std::chrono::milliseconds Time) { return Signals.Wait(Time); }, Begin));
}
