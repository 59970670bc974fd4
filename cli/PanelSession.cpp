#include "cli/PanelSession.h"

#include "cli/Commands.h"
#include "doctor/FileHint.h"
#include "doctor/PortHint.h"

#include "flash/M16CFlashThread.h"
#include "store/RecordAppend.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>

std::string RecordFailureReason(const std::string& FileName, int Cause) {
    std::string Folder = std::filesystem::path(FileName).parent_path().string();
    if (Folder.empty())
        Folder = ".";
    struct stat Info {};
    const bool Exists = ::stat(FileName.c_str(), &Info) == 0;
    if (Exists && S_ISDIR(Info.st_mode))
        return FileName + " is a folder";
    if (Cause == ENOENT)
        return "the folder " + Folder + " does not exist";
    if (Cause == EACCES || Cause == EPERM)
        return Exists ? "no permission to write " + FileName
                      : "no permission to write in the folder " + Folder;
    if (Cause == 0)
        return {};
    return FileName + ": " + std::strerror(Cause);
}

namespace {

// 1 in the program; only tests of this library change them.
std::atomic<double> GPauseScale{1.0};
std::atomic<double> GTimeoutScale{1.0};

} // namespace

double SessionPauseScale() {
    return GPauseScale.load();
}

double SessionTimeoutScale() {
    return GTimeoutScale.load();
}

void SetSessionPacing(double PauseScale, double TimeoutScale) {
    GPauseScale.store(PauseScale > 0 ? PauseScale : 1.0);
    GTimeoutScale.store(TimeoutScale > 0 ? TimeoutScale : 1.0);
}

TPanelSession::TPanelSession(TSessionOutput& Console, TProgressLog& Log, const TPortChoice& Port,
                             TCommBaud Baud, TPanelWork Work)
    : FConsole(Console), FLog(Log), FWork(Work), FBaud(Baud), FBar(Console),
      // The host owns the controller, which owns its serial port: the owner chain that the
      // port looks up for its message window.
      FFlash(new TM16CFlash(&FHost)) {
    // Port and speed as the window puts them on its controller; a device path is this
    // controller's own, so that every panel of a gang has its own.
    ApplyPortMap(SettingsFilePath());
    FDevicePath = Port.DevicePath.empty() ? TSerialComms::DevicePath(Port.Port) : Port.DevicePath;
    FOwnDevice = Port.DevicePath;
    FFlash->SetPortDevice(Port.DevicePath);
    FFlash->SetCommPort(Port.Port);
    FFlash->SetBaud(Baud);
    FFlash->SetBeforeLines(Port.BeforeLines);
    FFlash->SetAfterLines(Port.AfterLines);
    if (GPauseScale.load() != 1.0 || GTimeoutScale.load() != 1.0)
        FFlash->Thread()->Pacing().SetScales(GPauseScale.load(), GTimeoutScale.load());
    if (Console.ShowBar())
        FFlash->SetProgressBar(&FBar);
    FFlash->SetOnFlashProgressEvent(
        [this](TComponent*, TFlashProgress Progress) { OnProgress(Progress); });
    FFlash->SetErrorBox([this](const std::string& Text, const std::string&) { OnError(Text); });
    FFlash->SetOnFlashNotice(
        [this](TComponent*, const std::string& Text) { FConsole.WriteLine(Text); });
    FFlash->SetOnDownloadComplete([this](TComponent*) {
        WriteRecord();
        FEndTicks = std::max<std::chrono::steady_clock::rep>(
            std::chrono::steady_clock::now().time_since_epoch().count(), 1);
        FDone = true;
    });
}

TPanelSession::~TPanelSession() = default;

void TPanelSession::SetRecord(const std::string& FileName, const TDownloadRecorder& Recorder) {
    FRecordFile = FileName;
    FRecorder = std::make_unique<TDownloadRecorder>(Recorder);
}

void TPanelSession::WriteRecord() {
    if (!FRecorder)
        return;
    try {
        AppendDownloadRecord(FRecordFile, FRecorder->Finish(FFlash));
    } catch (const TRecordWriteError& Error) {
        FRecordFailure = Error.what();
        FRecordReason = RecordFailureReason(FRecordFile, Error.ErrorNumber());
    } catch (const std::exception& Error) {
        FRecordFailure = "Unable to write to " + FRecordFile;
        FRecordReason = Error.what();
    }
}

void TPanelSession::OnProgress(TFlashProgress Progress) {
    if (FRecorder)
        FRecorder->Progress(Progress);
    const auto BootVersion = [this] { return FFlash->BootVersion(); };
    switch (FWork) {
    case TPanelWork::Download:
        FLog.Report(Progress, FFlash->FlashOptions(), BootVersion);
        break;
    case TPanelWork::Read:
        FLog.ReportRead(Progress, BootVersion, TProgressLog::ReadingLine, FReadComplete);
        break;
    case TPanelWork::Verify:
        FLog.ReportRead(Progress, BootVersion, TProgressLog::VerifyingLine, FReadComplete);
        break;
    }
    // The last stage completes the session, and with it the last line.
    if (Progress == fpVerified) {
        FCompleted = true;
        FLog.Flush();
    }
    FConsole.SetStage(FLog.OpenLine());
}

void TPanelSession::OnError(const std::string& BoxText) {
    // A port that could not set its lines fails as a port that could not be opened, in words
    // that say why.
    const std::string LinesReason =
        BoxText == FlashErrorText(fePortOpen) ? FFlash->LinesFailure() : std::string();
    const std::string LinesFailure =
        LinesReason.empty() ? std::string() : BoxText + ": " + LinesReason;
    const std::string& Text = LinesFailure.empty() ? BoxText : LinesFailure;
    if (FRecorder) {
        if (LinesFailure.empty())
            FRecorder->Failed(Text);
        else
            FRecorder->Failed(fePortOpen, Text);
    }
    // A status poll given up because of the stop says nothing about the panel.
    const bool Quiet = FFlash->FailureCausedByAbort();
    // The log is final when the box comes up: its open line first, then the reason.
    FLog.Flush();
    FConsole.EndBar();
    {
        std::lock_guard Guard(FLock);
        FErrorText = Text;
        FLinesFailed = !LinesFailure.empty();
        FFailed = true;
        FQuiet = Quiet;
    }
    if (!Quiet)
        FConsole.WriteError(Text);
}

void TPanelSession::Start(const std::function<void(TM16CFlash&)>& Begin) {
    FConsole.StartClock();
    FStartTime = std::chrono::steady_clock::now();
    if (FRecorder) {
        FRecorder->Start(*FFlash);
        if (!FOwnDevice.empty())
            FRecorder->SetPort(FOwnDevice, FOwnDevice);
    }
    Begin(*FFlash);
}

std::chrono::steady_clock::duration TPanelSession::Elapsed() const {
    const auto End = FEndTicks.load();
    const auto Until =
        End != 0 ? std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(End))
                 : std::chrono::steady_clock::now();
    return Until - FStartTime;
}

void TPanelSession::Stop() {
    FStopRequested = true;
    if (!FDone)
        FFlash->AbortFlash();
}

int TPanelSession::Finish() {
    int Code = Conclude();
    if (Code == ExitSuccess)
        FResultText = "OK";
    else if (Code == ExitInterrupted)
        FResultText = "aborted";
    else if (FResultText.empty())
        FResultText = "failed";
    // The worker is idle: what it noted of the record is final. A download without its record
    // is no success for a line that must trace every panel.
    if (!FRecordFailure.empty()) {
        FConsole.WriteError(FRecordFailure);
        if (!FRecordReason.empty())
            FConsole.WriteError("hint: " + FRecordReason);
        FResultText += "; " + FRecordFailure;
        Code = std::max(Code, ExitFailed);
    }
    return Code;
}

int TPanelSession::Conclude() {
    // OnDownloadComplete is the worker's last call of the session; let it go idle.
    FFlash->WaitIdle();
    FLog.Flush();
    FConsole.EndBar();
    std::lock_guard Guard(FLock);
    // The sequence after the session could not be carried out: the panel may be left in boot
    // mode or in reset, whatever the session's own result.
    const std::string AfterFailure = FFlash->LinesFailure();
    if (!FFailed && !AfterFailure.empty())
        FConsole.WriteError("warning: the lines after the session: " + AfterFailure);
    if (FFailed && !FQuiet) {
        std::vector<std::string> Hints;
        int Code = ExitFailed;
        if (FLinesFailed) {
            Hints.push_back("hint: this port cannot drive DTR and RTS (a pseudo-terminal, or an "
                            "adapter without modem lines); leave out --before-lines and "
                            "--after-lines, or use an adapter that has them");
            Code = ExitPortOpen;
        } else if (FErrorText == FlashErrorText(fePortOpen)) {
            Hints = PortOpenHints(FDevicePath);
            Code = ExitPortOpen;
        } else if (FErrorText == FlashErrorText(feSyncFailed) ||
                   FErrorText == FlashErrorText(feBaudFailed)) {
            // Only some parts of the family know the command for 115200 bit/s.
            if (FErrorText == FlashErrorText(feBaudFailed) && FBaud == cb115200)
                Hints.push_back("hint: the panel may not support 115200 bit/s; try --baud 57600");
            // Another program reading the line takes the panel's replies away.
            for (const std::string& Hint : PortHolderHints(FDevicePath))
                Hints.push_back(Hint);
        } else {
            Hints = FileErrorHints(FErrorText);
        }
        for (const std::string& Hint : Hints)
            FConsole.WriteError(Hint);
        FResultText = FErrorText;
        return Code;
    }
    if (FCompleted)
        return ExitSuccess;
    if (FStopRequested)
        return ExitInterrupted;
    // Neither completed nor failed nor stopped: never call that a success.
    return ExitFailed;
}

int RunPanelSession(TPanelSession& Session, TStopSignals& Signals,
                    const std::function<void(TM16CFlash&)>& Begin) {
    Session.Start(Begin);
    bool Stopping = false;
    while (!Session.Done()) {
        if (Signals.Wait(std::chrono::milliseconds(50)))
            Stopping = true;
        if (Stopping)
            Session.Stop();
    }
    return Session.Finish();
}
