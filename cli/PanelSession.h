#pragma once

#include "cli/CliSupport.h"
#include "cli/console/Console.h"
#include "cli/system/StopSignals.h"
#include "line/ProgressLog.h"

#include "flash/M16CFlash.h"
#include "serial/EventLoopMessageClient.h"
#include "store/DownloadRecorder.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Why a record could not be appended to FileName, from the system's error number; empty when
// it cannot be told.
std::string RecordFailureReason(const std::string& FileName, int Cause);

// The factors SetSessionPacing set (1 in the program).
double SessionPauseScale();
double SessionTimeoutScale();

// What a session does with the panel, and so which lines its log shows.
enum class TPanelWork {
    Download, // the window's download: erase, program, verify
    Read,     // a read of the device: "Reading Flash Device..."
    Verify,   // a read compared with an image: "Verifying Flash Device..."
};

// One panel's session on the console: its own controller and port; the controller's progress
// events become the window's log lines, its error box goes to stderr, its bar to a terminal.
// Several can run at once, each with its own log, output and device.
class TPanelSession {
public:
    TPanelSession(TSessionOutput& Console, TProgressLog& Log, const TPortChoice& Port,
                  TCommBaud Baud, TPanelWork Work);
    // Destroys the controller, which waits for its worker.
    ~TPanelSession();
    TPanelSession(const TPanelSession&) = delete;
    TPanelSession& operator=(const TPanelSession&) = delete;

    TM16CFlash& Flash() { return *FFlash; }
    // The bar stands for Total bytes.
    void SetBarTotal(std::uint64_t Total) { FBar.SetTotal(Total); }
    // Read and Verify: called on the worker when the read is complete, before the last line is
    // closed; false leaves it open (a difference was found).
    void SetReadComplete(std::function<bool()> Check) { FReadComplete = std::move(Check); }

    // Appends the session's record to FileName as it ends, on the disk before the session
    // counts as ended. Recorder already holds the files and the image; the session fills in
    // the rest. A record that cannot be written is told by Finish, and fails the session.
    void SetRecord(const std::string& FileName, const TDownloadRecorder& Recorder);

    // Starts the session: Begin calls FlashDevice or ReadDevice on the controller.
    void Start(const std::function<void(TM16CFlash&)>& Begin);
    // The session has ended (port closed, OnDownloadComplete).
    bool Done() const { return FDone.load(); }
    // Asks the running session to stop, as Flash > Stop does.
    void Stop();
    // Once Done: the last lines, the hints of a failure, and the exit code. A failure that came
    // from the panel keeps its own code even after a stop; one that only the stop caused (a
    // status poll cut short) is not shown, and the stop makes it 130. A session that had
    // completed when the stop came keeps its success.
    int Finish();
    // True once the session reported its last stage.
    bool Completed() const { return FCompleted.load(); }
    const std::string& DevicePath() const { return FDevicePath; }
    // Once Finish has run: "OK", the text of the failure, or "aborted" after a stop.
    const std::string& ResultText() const { return FResultText; }
    // From Start to the end of the session (so far, while it runs).
    std::chrono::steady_clock::duration Elapsed() const;

private:
    void OnProgress(TFlashProgress Progress);
    // Finish without the result text and the record.
    int Conclude();
    // Worker, at the end of the session: the record on the disk.
    void WriteRecord();
    void OnError(const std::string& BoxText);

    TSessionOutput& FConsole;
    TProgressLog& FLog;
    const TPanelWork FWork;
    const TCommBaud FBaud;
    std::string FDevicePath;
    TConsoleProgressBar FBar;
    std::function<bool()> FReadComplete;
    std::atomic<bool> FCompleted{false};
    std::atomic<bool> FDone{false};
    std::atomic<bool> FStopRequested{false};
    std::mutex FLock;
    std::string FErrorText;    // guarded by FLock
    bool FFailed = false;      // guarded by FLock
    bool FLinesFailed = false; // guarded by FLock: the port could not set its lines
    bool FQuiet = false;       // guarded by FLock: the failure only the stop caused
    std::string FResultText;
    std::string FOwnDevice; // the device path the operator gave; empty for a COMn
    std::string FRecordFile;
    std::unique_ptr<TDownloadRecorder> FRecorder; // none: no record
    std::string FRecordFailure;                   // "Unable to write to <file>", set by the worker
    std::string FRecordReason;                    // why, in the operator's words
    std::chrono::steady_clock::time_point FStartTime;
    std::atomic<std::chrono::steady_clock::rep> FEndTicks{0}; // 0 while it runs
    // Declared last, destroyed first: the controller's handlers use the members above.
    TMessageHost FHost;
    TM16CFlash* FFlash;
};

// Runs Session until it has ended and returns its exit code. A stop signal meanwhile asks for
// the abort, and the request is repeated until the session has ended: one that comes before the
// worker has woken up would otherwise be lost.
int RunPanelSession(TPanelSession& Session, TStopSignals& Signals,
                    const std::function<void(TM16CFlash&)>& Begin);
