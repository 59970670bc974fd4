#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include <windows.h>

// Calls from the flash worker that must run on the GUI thread: each is queued, the window is
// woken by a posted message, and the caller waits until the GUI thread has run it. Closed, the
// queue lets waiting and further callers go without running their calls, so that a worker
// never waits for a window that waits for it.
class TGuiCalls {
public:
    // The message the window is woken with; it answers with RunPending().
    static constexpr UINT WM_RUNCALLS = WM_APP + 1;

    // The window that runs the calls, and its thread (the caller's).
    void Attach(HWND Window);
    // Any thread: runs Call on the GUI thread and returns once it has run; directly when called
    // on the GUI thread.
    void Run(const std::function<void()>& Call);
    // GUI thread: runs the calls queued now.
    void RunPending();
    // Releases every waiting caller and refuses further calls until Reopen.
    void Close();
    void Reopen();

private:
    struct TCall {
        const std::function<void()>* Function = nullptr;
        bool Running = false;
        bool Done = false;
    };

    HWND FWindow = nullptr;
    DWORD FGuiThread = 0;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TCall*> FQueue;
    bool FClosed = false;
};
