#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A thread of its own that runs the calls posted to it one after another, so that reading a
// database that is slow to answer never holds up the GUI thread. A call hands its result to a
// window with QMetaObject::invokeMethod(Window, ..., Qt::QueuedConnection): a window destroyed
// meanwhile gets nothing. Destroying the worker waits for the call under way and drops the
// rest; declare it after what its calls use, so that it goes first.
class TBackgroundWorker {
public:
    TBackgroundWorker();
    ~TBackgroundWorker();
    TBackgroundWorker(const TBackgroundWorker&) = delete;
    TBackgroundWorker& operator=(const TBackgroundWorker&) = delete;

    void Post(std::function<void()> Call);
    // Whether a call runs or waits.
    bool Busy() const;

private:
    void Run();

    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FCalls;
    bool FRunning = false;
    bool FStopping = false;
    std::thread FThread;
};
