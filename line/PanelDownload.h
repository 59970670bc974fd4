#pragma once

#include "line/OverallProgress.h"
#include "line/PortChoice.h"
#include "line/ProgressLog.h"

#include "flash/M16CFlash.h"
#include "serial/EventLoopMessageClient.h"
#include "store/DownloadRecorder.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TRecordsWriter;
class TUnitDraw;

// The factors SetSessionPacing set (1 in the program).
double SessionPauseScale();
double SessionTimeoutScale();

// For tests that run whole sessions against the simulated panel: the pauses and the reply
// time-outs of the sessions this process runs, multiplied by these factors. The program never
// calls it.
void SetSessionPacing(double PauseScale, double TimeoutScale);

// What a session does with the panel, and so which lines its log shows.
enum class TPanelWork {
    Download, // the window's download: erase, program, verify
    Read,     // a read of the device: "Reading Flash Device..."
    Verify,   // a read compared with an image: "Verifying Flash Device..."
};

// Who watches one panel's session: the console of the command line, or a window. Called from
// the session's worker and from the controlling thread.
class TPanelObserver {
public:
    virtual ~TPanelObserver() = default;
    // The session starts now (controlling thread).
    virtual void OnStart() = 0;
    // The log line the session has open now, which tells what it is doing; "" when none.
    virtual void OnStage(const std::string& Stage) = 0;
    // A notice of the controller, a line of its own.
    virtual void OnNotice(const std::string& Text) = 0;
    // The log is final and the bar is over: at a failure, and as the session is finished.
    virtual void OnLogFinal() = 0;
    // The session failed with Text. Not called for a failure that only a stop caused.
    virtual void OnFailure(const std::string& Text) = 0;
    // The session's progress as a whole moved (worker); only with a range set
    // (TPanelDownload::SetProgressRange).
    virtual void OnOverall(const TOverallView& /*View*/) {}
};

// How a finished session went, for its observer to tell and judge.
struct TPanelResult {
    bool Completed = false;     // the session reported its last stage
    bool Failed = false;        // the controller reported a failure
    bool FailureQuiet = false;  // that failure only the stop caused (a status poll cut short)
    bool LinesFailed = false;   // the failure: the port could not set its lines
    bool StopRequested = false; // Stop was called
    // The last stage the session reported (a TFlashProgress); -1 when it reported none.
    int LastStage = -1;
    std::string FailureText; // the failure, as the window's error box says it
    // The sequence after the session could not be carried out: the panel may be left in boot
    // mode or in reset, whatever the session's own result. Empty when it could.
    std::string AfterLinesFailure;
    // The record could not be written: "Unable to write to <file>", and why in the operator's
    // words (may be empty); or the records database's error, which names it.
    std::string RecordFailure;
    std::string RecordReason;
};

// One panel's session: its own controller and port. The controller's progress events become
// the window's log lines; what else happens goes to the observer. Several can run at once,
// each with its own log, observer and device. Prints nothing.
class TPanelDownload {
public:
    // Bar: the bar the controller moves; null for none. Log, Observer and Bar must outlive the
    // session.
    TPanelDownload(TPanelObserver& Observer, TProgressLog& Log, const TPortChoice& Port,
                   TCommBaud Baud, TPanelWork Work, TProgressBar* Bar);
    // Destroys the controller, which waits for its worker.
    ~TPanelDownload();
    TPanelDownload(const TPanelDownload&) = delete;
    TPanelDownload& operator=(const TPanelDownload&) = delete;

    TM16CFlash& Flash() { return *FFlash; }
    TCommBaud Baud() const { return FBaud; }
    TPanelWork Work() const { return FWork; }
    // Read and Verify: called on the worker when the read is complete, before the last line is
    // closed; false leaves it open (a difference was found).
    void SetReadComplete(std::function<bool()> Check) { FReadComplete = std::move(Check); }

    // Appends the session's record to FileName (empty: none) as it ends, and then writes it to
    // Records (null: none), on the disk before the session counts as ended. Recorder already
    // holds the files and the image; the session fills in the rest. A record that cannot be
    // written is told in the result.
    void SetRecord(const std::string& FileName, const TDownloadRecorder& Recorder,
                   TRecordsWriter* Records = nullptr);
    // The download's unit value (null: none): noted programmed before its page is sent, and
    // settled with the record (TUnitDraw::Finish); BackupKept says, as the session ends,
    // whether a backup that finishes this panel with this value was kept. Set before Start.
    void SetUnitValue(TUnitDraw* Draw, std::function<bool()> BackupKept);
    // The image's range (a read's range for Read and Verify): the observer is then told the
    // progress of the whole session (OnOverall). Set it before Start.
    void SetProgressRange(std::uint32_t Start, std::uint32_t End);

    // Starts the session: Begin calls FlashDevice or ReadDevice on the controller.
    void Start(const std::function<void(TM16CFlash&)>& Begin);
    // The session has ended (port closed, OnDownloadComplete).
    bool Done() const { return FDone.load(); }
    // Asks the running session to stop, as Flash > Stop does.
    void Stop();
    // Once Done: waits until the worker is idle, closes the log and says how it went.
    TPanelResult Finish();
    // True once the session reported its last stage.
    bool Completed() const { return FCompleted.load(); }
    const std::string& DevicePath() const { return FDevicePath; }
    // From Start to the end of the session (so far, while it runs).
    std::chrono::steady_clock::duration Elapsed() const;

private:
    // The bar the controller moves: the caller's, watched for the overall progress.
    class TWatchedBar : public TProgressBar {
    public:
        TWatchedBar(TPanelDownload& Owner, TProgressBar* Bar) : FOwner(Owner), FBar(Bar) {}
        int Min() const override { return FBar ? FBar->Min() : 0; }
        int Max() const override { return FBar ? FBar->Max() : 100; }
        int Position() const override { return FBar ? FBar->Position() : FPosition; }
        void SetPosition(int Position) override;

    private:
        TPanelDownload& FOwner;
        TProgressBar* const FBar;
        int FPosition = 0;
    };

    void OnProgress(TFlashProgress Progress);
    void TellOverall();
    // Worker, at the end of the session: the record on the disk.
    void WriteRecord();
    void OnError(const std::string& BoxText);
    // Worker: hands the notices held so far to the observer.
    void TellNotices();

    TPanelObserver& FObserver;
    TProgressLog& FLog;
    const TPanelWork FWork;
    const TCommBaud FBaud;
    std::string FDevicePath;
    std::function<bool()> FReadComplete;
    std::atomic<bool> FCompleted{false};
    std::atomic<bool> FDone{false};
    std::atomic<bool> FStopRequested{false};
    std::atomic<int> FLastStage{-1};
    std::mutex FLock;
    std::string FErrorText;    // guarded by FLock
    bool FFailed = false;      // guarded by FLock
    bool FLinesFailed = false; // guarded by FLock: the port could not set its lines
    bool FQuiet = false;       // guarded by FLock: the failure only the stop caused
    std::string FOwnDevice;    // the device path the operator gave; empty for a COMn
    std::string FRecordFile;
    std::unique_ptr<TDownloadRecorder> FRecorder; // none: no record
    TRecordsWriter* FRecords = nullptr;           // none: no records database
    TUnitDraw* FDraw = nullptr;                   // none: no unit data
    std::function<bool()> FBackupKept;
    std::string FRecordFailure; // "Unable to write to <file>", set by the worker
    std::string FRecordReason;  // why, in the operator's words
    std::chrono::steady_clock::time_point FStartTime;
    std::atomic<std::chrono::steady_clock::rep> FEndTicks{0}; // 0 while it runs
    std::optional<std::pair<std::uint32_t, std::uint32_t>> FProgressRange;
    std::optional<TOverallProgress> FOverall; // made by Start, then the worker's
    TWatchedBar FBar;
    // The worker's own: notices held until the stage they came in has been logged, so that
    // they follow its line ("Initialising Communications Interface...Complete").
    std::vector<std::string> FNotices;
    // Declared last, destroyed first: the controller's handlers use the members above.
    TMessageHost FHost;
    TM16CFlash* FFlash;
};

// Waits up to the given time for a request to stop; true when one came.
using TStopWait = std::function<bool(std::chrono::milliseconds)>;

// Runs Session until it has ended and finishes it. A stop request meanwhile asks for the abort,
// and the request is repeated until the session has ended: one that comes before the worker has
// woken up would otherwise be lost.
TPanelResult RunPanelDownload(TPanelDownload& Session, const TStopWait& WaitForStop,
                              const std::function<void(TM16CFlash&)>& Begin);
