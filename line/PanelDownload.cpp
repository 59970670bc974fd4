#include "line/PanelDownload.h"

#include "line/PortMap.h"
#include "line/RecordFailure.h"
#include "line/UnitDataDraw.h"

#include "flash/M16CFlashThread.h"
#include "store/RecordAppend.h"
#include "store/RecordsWriter.h"

#include <algorithm>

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

TPanelDownload::TPanelDownload(TPanelObserver& Observer, TProgressLog& Log, const TPortChoice& Port,
                               TCommBaud Baud, TPanelWork Work, TProgressBar* Bar)
    : FObserver(Observer), FLog(Log), FWork(Work), FBaud(Baud), FBar(*this, Bar),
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
    FFlash->SetProgressBar(&FBar);
    FFlash->SetOnFlashProgressEvent(
        [this](TComponent*, TFlashProgress Progress) { OnProgress(Progress); });
    FFlash->SetErrorBox([this](const std::string& Text, const std::string&) { OnError(Text); });
    FFlash->SetOnFlashNotice(
        [this](TComponent*, const std::string& Text) { FNotices.push_back(Text); });
    FFlash->SetOnDownloadComplete([this](TComponent*) {
        TellNotices();
        WriteRecord();
        FEndTicks = std::max<std::chrono::steady_clock::rep>(
            std::chrono::steady_clock::now().time_since_epoch().count(), 1);
        FDone = true;
    });
}

TPanelDownload::~TPanelDownload() = default;

void TPanelDownload::SetRecord(const std::string& FileName, const TDownloadRecorder& Recorder,
                               TRecordsWriter* Records) {
    FRecordFile = FileName;
    FRecorder = std::make_unique<TDownloadRecorder>(Recorder);
    FRecords = Records;
}

void TPanelDownload::SetUnitValue(TUnitDraw* Draw, std::function<bool()> BackupKept) {
    FDraw = Draw;
    FBackupKept = std::move(BackupKept);
    if (Draw)
        FFlash->SetOnPageProgram([Draw](std::uint32_t Page) { Draw->BeforePage(Page); });
    else
        FFlash->SetOnPageProgram(nullptr);
}

void TPanelDownload::WriteRecord() {
    if (!FRecorder)
        return;
    TDownloadRecord Record = FRecorder->Finish(FFlash);
    if (FDraw)
        Record.UnitData = FDraw->Text();
    if (!FRecordFile.empty()) {
        try {
            AppendDownloadRecord(FRecordFile, Record);
        } catch (const TRecordWriteError& Error) {
            FRecordFailure = Error.what();
            FRecordReason = RecordFailureReason(FRecordFile, Error.ErrorNumber());
        } catch (const std::exception& Error) {
            FRecordFailure = "Unable to write to " + FRecordFile;
            FRecordReason = Error.what();
        }
    }
    // Written whatever became of the line: the database is the record a plant reads.
    if (FRecords) {
        try {
            if (FDraw) {
                const bool Kept = Record.Result != drOk && FBackupKept && FBackupKept();
                const std::string Conflict = FDraw->Finish(Record, Kept);
                if (!Conflict.empty())
                    FRecordFailure =
                        FRecordFailure.empty() ? Conflict : FRecordFailure + "; " + Conflict;
            } else {
                FRecords->Write(Record);
            }
        } catch (const std::exception& Error) {
            FRecordFailure = FRecordFailure.empty() ? std::string(Error.what())
                                                    : FRecordFailure + "; " + Error.what();
        }
    }
}

void TPanelDownload::SetProgressRange(std::uint32_t Start, std::uint32_t End) {
    FProgressRange.emplace(Start, End);
}

void TPanelDownload::TWatchedBar::SetPosition(int Position) {
    FPosition = Position;
    if (FBar)
        FBar->SetPosition(Position);
    if (FOwner.FOverall) {
        FOwner.FOverall->Bar(Position, Min(), Max());
        FOwner.TellOverall();
    }
}

void TPanelDownload::TellOverall() {
    FObserver.OnOverall(FOverall->View(std::chrono::steady_clock::now()));
}

void TPanelDownload::OnProgress(TFlashProgress Progress) {
    FLastStage = static_cast<int>(Progress);
    if (FRecorder)
        FRecorder->Progress(Progress);
    if (FOverall) {
        FOverall->Stage(Progress, std::chrono::steady_clock::now());
        // A fall-back changes the speed the rest runs at.
        if (Progress == fpSynchronised)
            FOverall->SetBaud(FFlash->SessionBaud());
        TellOverall();
    }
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
    TellNotices();
    FObserver.OnStage(FLog.OpenLine());
}

void TPanelDownload::TellNotices() {
    for (const std::string& Text : FNotices)
        FObserver.OnNotice(Text);
    FNotices.clear();
}

void TPanelDownload::OnError(const std::string& BoxText) {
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
    FObserver.OnLogFinal();
    TellNotices();
    {
        std::lock_guard Guard(FLock);
        FErrorText = Text;
        FLinesFailed = !LinesFailure.empty();
        FFailed = true;
        FQuiet = Quiet;
    }
    if (!Quiet)
        FObserver.OnFailure(Text);
}

void TPanelDownload::Start(const std::function<void(TM16CFlash&)>& Begin) {
    FObserver.OnStart();
    FLastStage = -1;
    FStartTime = std::chrono::steady_clock::now();
    if (FProgressRange) {
        const auto [From, To] = *FProgressRange;
        if (FWork == TPanelWork::Download)
            FOverall = TOverallProgress::Download(From, To, FFlash->FlashOptions(), FBaud);
        else
            FOverall = TOverallProgress::Read(From, To, FBaud, FWork == TPanelWork::Verify);
        // Told before the worker moves the bar for the first time.
        TellOverall();
    }
    if (FRecorder) {
        FRecorder->Start(*FFlash);
        if (!FOwnDevice.empty())
            FRecorder->SetPort(FOwnDevice, FOwnDevice);
    }
    Begin(*FFlash);
}

std::chrono::steady_clock::duration TPanelDownload::Elapsed() const {
    const auto End = FEndTicks.load();
    const auto Until =
        End != 0 ? std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(End))
                 : std::chrono::steady_clock::now();
    return Until - FStartTime;
}

void TPanelDownload::Stop() {
    FStopRequested = true;
    if (!FDone)
        FFlash->AbortFlash();
}

TPanelResult TPanelDownload::Finish() {
    // OnDownloadComplete is the worker's last call of the session; let it go idle.
    FFlash->WaitIdle();
    FLog.Flush();
    FObserver.OnLogFinal();
    TPanelResult Result;
    std::lock_guard Guard(FLock);
    Result.Completed = FCompleted.load();
    Result.Failed = FFailed;
    Result.FailureQuiet = FQuiet;
    Result.LinesFailed = FLinesFailed;
    Result.StopRequested = FStopRequested.load();
    Result.LastStage = FLastStage.load();
    Result.FailureText = FErrorText;
    Result.AfterLinesFailure = FFlash->LinesFailure();
    // The worker is idle: what it noted of the record is final.
    Result.RecordFailure = FRecordFailure;
    Result.RecordReason = FRecordReason;
    return Result;
}

TPanelResult RunPanelDownload(TPanelDownload& Session, const TStopWait& WaitForStop,
                              const std::function<void(TM16CFlash&)>& Begin) {
    Session.Start(Begin);
    bool Stopping = false;
    while (!Session.Done()) {
        if (WaitForStop(std::chrono::milliseconds(50)))
            Stopping = true;
        if (Stopping)
            Session.Stop();
    }
    return Session.Finish();
}
