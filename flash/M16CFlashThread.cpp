#include "flash/M16CFlashThread.h"

#include "core/Exception.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

// The worker thread: its start and end, the settings the controlling thread hands it, and the
// reports of a session (progress, error, completion).

void TM16CFlashThread::PrintSwallowed(const char* Where, const char* What) {
    std::fprintf(stderr, "M16C flash: %s raised: %s\n", Where, What);
}

TM16CFlashThread::TM16CFlashThread(TM16CFlash* Owner) : FOwner(Owner) {
    // The port object belongs to the component; it frees it after this worker has ended.
    FComms = new TSerialComms(Owner);
    FWorker = std::thread([this] { Execute(); });
}

TM16CFlashThread::~TM16CFlashThread() {
    TNotifyEvent Signal;
    {
        std::lock_guard Lock(FLock);
        FTerminated = true;
        if (FInProgress.load()) {
            FAbortRequested.store(true);
            Signal = FOnAbortRequest;
        }
    }
    FWake.notify_all();
    if (Signal) {
        try {
            Signal(FOwner);
        } catch (const std::exception& E) {
            PrintSwallowed("abort request handler", E.what());
        } catch (...) {
            PrintSwallowed("abort request handler", "unknown exception");
        }
    }
    if (FWorker.joinable()) {
        if (FWorker.get_id() == std::this_thread::get_id()) {
            // A handler destroying its own controller would wait for itself for ever.
            std::fprintf(stderr, "M16C flash: controller destroyed by its own worker\n");
            std::terminate();
        }
        FWorker.join();
    }
}

// ---------------------------------------------------------------------------------------------
// Controlling thread

void TM16CFlashThread::StartSession() {
    Start(skFlash, nullptr, nullptr);
}

void TM16CFlashThread::StartSession(TBinaryImage* Image) {
    Start(skFlash, &FImage, Image);
}

void TM16CFlashThread::StartRead(TBinaryImage* Image) {
    Start(skRead, &FReadImage, Image);
}

void TM16CFlashThread::Start(TSessionKind Kind, TBinaryImage** Slot, TBinaryImage* Image) {
    std::unique_lock Lock(FLock);
    if (FInProgress.load()) {
        // Never swap the image under a running session: a start then only asks it to stop.
        Lock.unlock();
        RequestAbort();
        return;
    }
    if (Slot)
        *Slot = Image;
    FSessionKind = Kind;
    // Cleared here rather than on wake-up, so that an abort asked for right after the start
    // is not lost.
    FAbortRequested.store(false);
    FStartRequested = true;
    FInProgress.store(true);
    FWake.notify_one();
}

void TM16CFlashThread::RequestAbort() {
    TNotifyEvent Signal;
    {
        std::lock_guard Lock(FLock);
        if (!FInProgress.load())
            return;
        FAbortRequested.store(true);
        Signal = FOnAbortRequest;
    }
    if (Signal)
        Signal(FOwner);
}

bool TM16CFlashThread::WaitIdle(long TimeoutMs) {
    if (std::this_thread::get_id() == FWorker.get_id())
        return !FInProgress.load();
    std::unique_lock Lock(FLock);
    auto Idle = [this] { return !FInProgress.load(); };
    if (TimeoutMs < 0) {
        FIdle.wait(Lock, Idle);
        return true;
    }
    return FIdle.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), Idle);
}

std::string TM16CFlashThread::Filename() const {
    std::lock_guard Lock(FLock);
    return FFilename;
}

void TM16CFlashThread::SetFilename(const std::string& Value) {
    std::lock_guard Lock(FLock);
    FFilename = Value;
}

void TM16CFlashThread::SetSoftwareIDs(const std::vector<std::string>& Value) {
    std::lock_guard Lock(FLock);
    if (&Value != &FSoftwareIDs)
        FSoftwareIDs.assign(Value.begin(), Value.end());
}

std::string TM16CFlashThread::BootVersion() const {
    std::lock_guard Lock(FLock);
    return FBootVersion;
}

std::string TM16CFlashThread::AcceptedID() const {
    std::lock_guard Lock(FLock);
    return FAcceptedID;
}

TBinaryImage* TM16CFlashThread::HeldImage() const {
    std::lock_guard Lock(FLock);
    return FImage;
}

TNotifyEvent TM16CFlashThread::OnDownloadComplete() const {
    std::lock_guard Lock(FLock);
    return FOnDownloadComplete;
}

void TM16CFlashThread::SetOnDownloadComplete(TNotifyEvent Value) {
    std::lock_guard Lock(FLock);
    FOnDownloadComplete = std::move(Value);
}

TFlashProgressEvent TM16CFlashThread::OnFlashProgressEvent() const {
    std::lock_guard Lock(FLock);
    return FOnFlashProgressEvent;
}

void TM16CFlashThread::SetOnFlashProgressEvent(TFlashProgressEvent Value) {
    std::lock_guard Lock(FLock);
    FOnFlashProgressEvent = std::move(Value);
}

TFlashErrorEvent TM16CFlashThread::OnFlashErrorEvent() const {
    std::lock_guard Lock(FLock);
    return FOnFlashErrorEvent;
}

void TM16CFlashThread::SetOnFlashErrorEvent(TFlashErrorEvent Value) {
    std::lock_guard Lock(FLock);
    FOnFlashErrorEvent = std::move(Value);
}

void TM16CFlashThread::SetErrorBox(TErrorBox Value) {
    std::lock_guard Lock(FLock);
    FErrorBox = std::move(Value);
}

void TM16CFlashThread::SetOnAbortRequest(TNotifyEvent Value) {
    std::lock_guard Lock(FLock);
    FOnAbortRequest = std::move(Value);
}

TFlashNoticeEvent TM16CFlashThread::OnFlashNotice() const {
    std::lock_guard Lock(FLock);
    return FOnFlashNotice;
}

void TM16CFlashThread::SetOnFlashNotice(TFlashNoticeEvent Value) {
    std::lock_guard Lock(FLock);
    FOnFlashNotice = std::move(Value);
}

void TM16CFlashThread::SetOnPageProgram(TPageProgramEvent Value) {
    std::lock_guard Lock(FLock);
    FOnPageProgram = std::move(Value);
}

void TM16CFlashThread::ResetStatistics() {
    FBytesSent.store(0);
    FBytesReceived.store(0);
    FPacing.ResetStatistics();
}

// ---------------------------------------------------------------------------------------------
// Worker loop

void TM16CFlashThread::Execute() {
    for (;;) {
        TSessionKind Kind;
        TBinaryImage* ReadImage;
        {
            std::unique_lock Lock(FLock);
            FWake.wait(Lock, [this] { return FStartRequested || FTerminated; });
            // A start that came before the termination still gets its (aborted) session, so
            // that every start ends with one OnDownloadComplete.
            if (!FStartRequested)
                break;
            FStartRequested = false;
            Kind = FSessionKind;
            ReadImage = FReadImage;
            FReadImage = nullptr;
        }

        FFailureCausedByAbort.store(false);
        FPagesProgrammed.store(0);
        FPagesVerified.store(0);
        FErased.clear();
        FSessionBaud.store(Baud());
        {
            std::lock_guard Lock(FLock);
            FAcceptedID.clear();
            FLinesFailure.clear();
        }
        bool Failed = false;
        std::string Message;
        try {
            if (Kind == skRead)
                RunRead(ReadImage);
            else
                RunSession();
        } catch (const Exception& E) {
            // An empty message is the abort: nothing to report.
            Failed = !E.Message().empty();
            Message = E.Message();
        } catch (const std::exception& E) {
            Failed = true;
            Message = E.what();
        } catch (...) {
            Failed = true;
            Message = "Unknown exception";
        }
        if (Failed)
            ReportError(Message);
        DownloadComplete();

        {
            std::lock_guard Lock(FLock);
            FAbortRequested.store(false);
            FInProgress.store(false);
        }
        FIdle.notify_all();
    }
}

void TM16CFlashThread::ReportError(const std::string& Message) {
    try {
        const TFlashErrorEvent Handler = OnFlashErrorEvent();
        long Number = 0;
        if (Handler && FlashMessageToNumber(Message, Number)) {
            // Any number goes to the handler, a code or not; it travels as one byte.
            Handler(FOwner, static_cast<TFlashErrors>(static_cast<std::uint8_t>(Number)));
            return;
        }
        // No handler, or a failure that is no number: the operator still has to learn of it.
        const std::string Text = FlashErrorBoxText(Message);
        TErrorBox Box;
        {
            std::lock_guard Lock(FLock);
            Box = FErrorBox;
        }
        if (Box)
            Box(Text, FlashErrorCaption);
        else
            std::fprintf(stderr, "%s: %s\n", FlashErrorCaption, Text.c_str());
    } catch (const std::exception& E) {
        PrintSwallowed("error report", E.what());
    } catch (...) {
        PrintSwallowed("error report", "unknown exception");
    }
}

void TM16CFlashThread::DownloadComplete() {
    try {
        const TNotifyEvent Handler = OnDownloadComplete();
        if (Handler)
            Handler(FOwner);
    } catch (const std::exception& E) {
        PrintSwallowed("OnDownloadComplete", E.what());
    } catch (...) {
        PrintSwallowed("OnDownloadComplete", "unknown exception");
    }
}

void TM16CFlashThread::ReportProgress(TFlashProgress Stage) {
    if (FAbortRequested.load())
        Abort();
    const TFlashProgressEvent Handler = OnFlashProgressEvent();
    if (Handler)
        Handler(FOwner, Stage);
}
