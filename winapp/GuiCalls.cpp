#include "winapp/GuiCalls.h"

void TGuiCalls::Attach(HWND Window) {
    std::lock_guard<std::mutex> Lock(FLock);
    FWindow = Window;
    FGuiThread = GetCurrentThreadId();
}

void TGuiCalls::Run(const std::function<void()>& Call) {
    if (GetCurrentThreadId() == FGuiThread) {
        Call();
        return;
    }
    std::unique_lock<std::mutex> Lock(FLock);
    if (FClosed || !FWindow)
        return;
    TCall Queued;
    Queued.Function = &Call;
    FQueue.push_back(&Queued);
    PostMessageW(FWindow, WM_RUNCALLS, 0, 0);
    // A call the GUI thread has begun is waited for even after a close: it uses Call.
    FChanged.wait(Lock, [&] { return Queued.Done || (FClosed && !Queued.Running); });
}

void TGuiCalls::RunPending() {
    std::unique_lock<std::mutex> Lock(FLock);
    while (!FQueue.empty()) {
        TCall* Call = FQueue.front();
        FQueue.pop_front();
        Call->Running = true;
        Lock.unlock();
        try {
            (*Call->Function)();
        } catch (...) {
            // The caller's own handler reports its failures; none may unwind the window.
        }
        Lock.lock();
        Call->Running = false;
        Call->Done = true;
        FChanged.notify_all();
    }
}

void TGuiCalls::Close() {
    std::lock_guard<std::mutex> Lock(FLock);
    FClosed = true;
    FQueue.clear();
    FChanged.notify_all();
}

void TGuiCalls::Reopen() {
    std::lock_guard<std::mutex> Lock(FLock);
    FClosed = false;
}
