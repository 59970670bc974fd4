#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Runs work for the flash worker on the GUI thread, synchronously and in order: the worker
// queues a call and waits until the GUI thread has run it. Shutdown releases every waiting
// worker and makes later calls return at once without running, so the GUI thread can wait for
// the worker (destroying the controller) without both waiting for each other.
class TGuiCalls : public QObject {
public:
    TGuiCalls();
    ~TGuiCalls() override;

    // Any thread. On the GUI thread Call runs at once; elsewhere it is queued and the caller
    // waits until it has run (or until Shutdown dropped it). Exceptions of Call are swallowed
    // on the GUI thread's side: the worker only learns that the call is over.
    void Run(std::function<void()> Call);

    // GUI thread: runs every queued call. Also called from the event loop by itself.
    void Service();

    // GUI thread: drop what is queued, release its callers, and refuse further calls.
    void Shutdown();
    bool IsShutDown() const;

private:
    struct TCall {
        std::function<void()> Work;
        bool Done = false;
    };

    std::thread::id FGuiThread;
    mutable std::mutex FLock;
    std::condition_variable FDone;
    std::deque<std::shared_ptr<TCall>> FQueue;
    bool FShutDown = false;
};
