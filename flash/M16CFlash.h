#pragma once

#include "core/Component.h"
#include "flash/FlashTypes.h"
#include "serial/LineSequence.h"
#include "serial/SerialComms.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TBinaryImage;
class TBlockBackup;
class TM16CFlashThread;

// The progress bar the session moves; a user interface adapts its own bar to it. Called on the
// worker thread; the worker waits for each call.
class TProgressBar {
public:
    virtual ~TProgressBar() = default;
    virtual int Min() const = 0;
    virtual int Max() const = 0;
    virtual int Position() const = 0;
    virtual void SetPosition(int Position) = 0;
};

// A service of the user interface: show Text in a modal box titled Caption with an OK button
// and return when the operator has closed it. Called on the worker thread.
using TErrorBox = std::function<void(const std::string& Text, const std::string& Caption)>;

using TNotifyEvent = std::function<void(TComponent* Sender)>;
using TFlashProgressEvent = std::function<void(TComponent* Sender, TFlashProgress Progress)>;
using TFlashErrorEvent = std::function<void(TComponent* Sender, TFlashErrors ErrorCode)>;
// A line for the operator's log that is neither a stage nor a failure.
using TFlashNoticeEvent = std::function<void(TComponent* Sender, const std::string& Text)>;
// The page (its first address) about to be programmed.
using TPageProgramEvent = std::function<void(std::uint32_t Page)>;

// The flash controller a window or a command line drives: settings as properties, a download
// started with FlashDevice and stopped with AbortFlash. Every property lives in the worker.
//
// Threads. Properties and methods are called on one controlling thread (the GUI thread). The
// events, the progress bar and the error box are called on the worker thread, synchronously:
// the session waits for each to return. Avoiding a deadlock: a handler that hands its work to
// the GUI thread and waits for it must not wait unconditionally, because the GUI thread may be
// waiting for the worker at that moment (destroying the controller waits for it). Either stop
// the session and wait for InProgress() to turn false before the GUI thread destroys the
// controller, with the handlers refusing new work meanwhile, or let the handlers wait until
// their work is done OR OnAbortRequest has fired: the destructor fires it before it waits.
// Never destroy the controller from one of its own handlers.
class TM16CFlash : public TComponent {
public:
    explicit TM16CFlash(TComponent* AOwner);
    ~TM16CFlash() override;

    TCommPort CommPort() const;
    void SetCommPort(TCommPort Value);
    // A device path of this controller's own, which its port opens instead of the COMn mapping
    // of CommPort; "" (the default) = the mapping. Set it while no session runs.
    std::string PortDevice() const;
    void SetPortDevice(const std::string& Value);
    TCommBaud Baud() const;
    void SetBaud(TCommBaud Value);
    TFlashOptions FlashOptions() const;
    void SetFlashOptions(TFlashOptions Value);
    std::string Filename() const;
    void SetFilename(const std::string& Value);
    std::uint32_t FlashStart() const;
    void SetFlashStart(std::uint32_t Value);
    std::uint32_t FlashEnd() const;
    void SetFlashEnd(std::uint32_t Value);
    std::uint32_t M16CFlashStart() const;
    void SetM16CFlashStart(std::uint32_t Value);
    std::uint32_t M16CFlashEnd() const;
    void SetM16CFlashEnd(std::uint32_t Value);
    // The worker's own list; callers may change it in place while no session runs.
    std::vector<std::string>& SoftwareIDs();
    void SetSoftwareIDs(const std::vector<std::string>& Value);
    std::int32_t Interval() const;
    void SetInterval(std::int32_t Value);
    TProgressBar* ProgressBar() const;
    void SetProgressBar(TProgressBar* Value);
    // Fast mode, off by default: the session waits for the device by its status alone, with
    // none of the fixed pauses; page reads follow each other at once; a page holding only FF
    // in a block this session erased is not programmed. Everything else (ID check, backups,
    // retries, busy limit, error codes) is as in the standard session.
    bool FastMode() const;
    void SetFastMode(bool Value);
    // With Baud at cb115200: a panel that answers nothing at all to the command for 115200
    // bit/s is taken to be a loader without it, still at 9600, and is asked for 57600 instead
    // (OnFlashNotice tells). Off by default: then the silence fails with feBaudFailed.
    bool SpeedFallback() const;
    void SetSpeedFallback(bool Value);
    // The speed the last session ran at once synchronised: Baud, or cb57600 after the
    // fall-back.
    TCommBaud SessionBaud() const;

    TNotifyEvent OnDownloadComplete() const;
    void SetOnDownloadComplete(TNotifyEvent Value);
    TFlashProgressEvent OnFlashProgressEvent() const;
    void SetOnFlashProgressEvent(TFlashProgressEvent Value);
    TFlashErrorEvent OnFlashErrorEvent() const;
    void SetOnFlashErrorEvent(TFlashErrorEvent Value);
    // Called on the worker, synchronously, with "115200 bit/s not supported by this panel;
    // using 57600" when the fall-back is taken.
    TFlashNoticeEvent OnFlashNotice() const;
    void SetOnFlashNotice(TFlashNoticeEvent Value);
    // Called on the worker, synchronously, before each page is sent to be programmed, with the
    // page's first address: a caller whose data in that page must be accounted for before the
    // panel may hold it (a unit's value) does it here; an exception it raises fails the session
    // before the page is sent. Set it while no session runs.
    void SetOnPageProgram(TPageProgramEvent Value);

    // The box that shows a failure when OnFlashErrorEvent is unassigned (or when the failure
    // carries no error code). Without one the text goes to stderr.
    void SetErrorBox(TErrorBox Value);
    // Fired on the thread that asks a running session to stop (AbortFlash, a second
    // FlashDevice or ReadDevice, destruction), right after the request is recorded: lets a
    // handler that waits on another thread stop waiting.
    void SetOnAbortRequest(TNotifyEvent Value);

    // The backup a block-path session saves each partly covered block to before erasing it,
    // and discards after success (see flash/BlockBackup.h); a backup that already holds
    // blocks makes the session a restore. Not owned; it must outlive every session that uses
    // it. None by default: then nothing is saved and nothing is restored.
    TBlockBackup* BlockBackup() const;
    void SetBlockBackup(TBlockBackup* Value);

    // A fixture's line sequences: Before once the port is open, before any byte is sent (a
    // port that cannot set its lines fails the session with fePortOpen); After once the
    // session has ended, whatever its result. Set them while no session runs.
    TLineSequence BeforeLines() const;
    void SetBeforeLines(const TLineSequence& Value);
    TLineSequence AfterLines() const;
    void SetAfterLines(const TLineSequence& Value);
    // Why the last session could not set its lines; empty when it could.
    std::string LinesFailure() const;

    void FlashDevice();
    void FlashDevice(TBinaryImage* Image);
    // Backs up a device range: a session that opens the port, synchronises, reads the version,
    // checks the software ID (the last three left out with ofSynched) and reads the device
    // into every cell of Image, then closes the port. No erase, no program. Stage reports:
    // fpStarted, fpImageReady, fpSynchronised, fpVersionRead, fpIDChecked, then fpVerified
    // once Image holds the whole range. Image must lie in M16CFlashStart..M16CFlashEnd
    // (feOutsideRange otherwise, before the port is opened); a page unreadable three times
    // fails with feVerifyFailed. The same completion, error and abort rules as FlashDevice;
    // the image handed to FlashDevice stays held. Image is not owned and must outlive the
    // session; it is complete only when fpVerified was reported.
    void ReadDevice(TBinaryImage* Image);
    bool InProgress() const;
    void AbortFlash();
    std::string BootVersion() const;
    // The ID text the panel accepted in the last session's ID check: one of SoftwareIDs as
    // written there. Empty when no ID was accepted or the check was left out (ofSynched).
    std::string AcceptedID() const;
    // Pages the last session programmed (each confirmed by the device's status) and pages it
    // verified (read back equal to the image). Both start at 0 with every session, so after a
    // failure they tell how far it got.
    std::uint32_t PagesProgrammed() const;
    std::uint32_t PagesVerified() const;
    // True when the last session failed only because an abort ended a status poll (the poll's
    // feEraseFailed or feProgramFailed is then no statement about the device).
    bool FailureCausedByAbort() const;

    // Waits until no session runs; TimeoutMs < 0 waits without limit. False on time-out.
    // Called from a handler (the worker) it does not wait.
    bool WaitIdle(long TimeoutMs = -1);
    // Pauses and reply time-outs multiplied by Scale; for tests only, production runs at 1.
    void SetPacingScale(double Scale);
    // The worker, for tests and measurements.
    TM16CFlashThread* Thread() const { return FThread; }

private:
    TM16CFlashThread* FThread;
};
