#pragma once

#include "cli/console/Console.h"
#include "cli/system/StopSignals.h"
#include "line/FailureHints.h"
#include "line/PanelDownload.h"
#include "line/PortChoice.h"
#include "line/ProgressLog.h"

#include "flash/M16CFlash.h"
#include "store/DownloadRecorder.h"

#include <chrono>
#include <functional>
#include <string>

// One panel's session on the console: the line engine's TPanelDownload, watched. Its log lines
// and notices go to the console, its error box to stderr, its bar to a terminal; at the end the
// hints of a failure and the exit code. Several can run at once, each with its own log, output
// and device.
class TPanelSession : private TPanelObserver {
public:
    TPanelSession(TSessionOutput& Console, TProgressLog& Log, const TPortChoice& Port,
                  TCommBaud Baud, TPanelWork Work);
    // Destroys the controller, which waits for its worker.
    ~TPanelSession() override;
    TPanelSession(const TPanelSession&) = delete;
    TPanelSession& operator=(const TPanelSession&) = delete;

    TPanelDownload& Download() { return FDownload; }
    TM16CFlash& Flash() { return FDownload.Flash(); }
    // The bar stands for Total bytes.
    void SetBarTotal(std::uint64_t Total) { FBar.SetTotal(Total); }
    // The image's range, or the read's: the bar then tells the whole session.
    void SetProgressRange(std::uint32_t Start, std::uint32_t End) {
        FDownload.SetProgressRange(Start, End);
    }
    // Read and Verify: called on the worker when the read is complete, before the last line is
    // closed; false leaves it open (a difference was found).
    void SetReadComplete(std::function<bool()> Check) {
        FDownload.SetReadComplete(std::move(Check));
    }

    // Appends the session's record to FileName (empty: none) as it ends and writes it to
    // Records (null: none), on the disk before the session counts as ended. Recorder already
    // holds the files and the image; the session fills in the rest. A record that cannot be
    // written is told by Finish, and fails the session.
    void SetRecord(const std::string& FileName, const TDownloadRecorder& Recorder,
                   TRecordsWriter* Records = nullptr) {
        FDownload.SetRecord(FileName, Recorder, Records);
    }

    // Where the software IDs come from, for the hints of an ID that the panel refused
    // (default: --id).
    void SetIDSource(TIDSource Source) { FIDSource = Source; }
    // A download: a --range one, whose backup tells what a stop left (default: the whole
    // image, told by the session).
    void SetRanged(bool Ranged) { FRanged = Ranged; }

    // Starts the session: Begin calls FlashDevice or ReadDevice on the controller.
    void Start(const std::function<void(TM16CFlash&)>& Begin) { FDownload.Start(Begin); }
    // The session has ended (port closed, OnDownloadComplete).
    bool Done() const { return FDownload.Done(); }
    // Asks the running session to stop, as Flash > Stop does.
    void Stop() { FDownload.Stop(); }
    // Once Done: the last lines, the hints of a failure, and the exit code. A failure that came
    // from the panel keeps its own code even after a stop; one that only the stop caused (a
    // status poll cut short) is not shown, and the stop makes it 130. A session that had
    // completed when the stop came keeps its success. A download that the stop ended says at
    // which stage, and what it left of the panel.
    int Finish() { return Tell(FDownload.Finish()); }
    // Tells how a finished session went (TPanelDownload::Finish); returns the exit code.
    int Tell(const TPanelResult& Result);
    // True once the session reported its last stage.
    bool Completed() const { return FDownload.Completed(); }
    const std::string& DevicePath() const { return FDownload.DevicePath(); }
    // Once Finish has run: "OK", the text of the failure, or "aborted" after a stop.
    const std::string& ResultText() const { return FResultText; }
    // From Start to the end of the session (so far, while it runs).
    std::chrono::steady_clock::duration Elapsed() const { return FDownload.Elapsed(); }

private:
    void OnStart() override { FConsole.StartClock(); }
    void OnStage(const std::string& Stage) override { FConsole.SetStage(Stage); }
    void OnNotice(const std::string& Text) override { FConsole.WriteLine(Text); }
    void OnLogFinal() override { FConsole.EndBar(); }
    void OnFailure(const std::string& Text) override { FConsole.WriteError(Text); }
    void OnOverall(const TOverallView& View) override { FConsole.DrawOverall(View); }

    // Tell without the result text and the record.
    int Conclude(const TPanelResult& Result);

    TSessionOutput& FConsole;
    TConsoleProgressBar FBar;
    std::string FResultText;
    TIDSource FIDSource = TIDSource::Given;
    bool FRanged = false;
    // Declared last, destroyed first: the session reports to the members above.
    TPanelDownload FDownload;
};

// Runs Session until it has ended and returns its exit code. A stop signal meanwhile asks for
// the abort, and the request is repeated until the session has ended: one that comes before the
// worker has woken up would otherwise be lost.
int RunPanelSession(TPanelSession& Session, TStopSignals& Signals,
                    const std::function<void(TM16CFlash&)>& Begin);
