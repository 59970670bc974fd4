/*
 * Runs posted calls one at a time on one thread of its own. Post appends to FCalls under FLock and
 * wakes Run. Run pops a call, sets FRunning and runs the call unlocked, so Post and Busy never
 * wait for it.
 */
#include "app/BackgroundWorker.h"

// FThread is declared last, so every other member exists before Run starts reading them.
TBackgroundWorker::TBackgroundWorker() : FThread([this] { Run(); }) {}

TBackgroundWorker::~TBackgroundWorker() {
    {
        const std::lock_guard<std::mutex> Guard(FLock);
        FStopping = true;
        FCalls.clear();
    }
    FWake.notify_all();
    FThread.join();
}

void TBackgroundWorker::Post(std::function<void()> Call) {
    {
        const std::lock_guard<std::mutex> Guard(FLock);
        FCalls.push_back(std::move(Call));
    }
    FWake.notify_all();
}

bool TBackgroundWorker::Busy() const {
    const std::lock_guard<std::mutex> Guard(FLock);
    return FRunning || !FCalls.empty();
}

void TBackgroundWorker::Run() {
    std::unique_lock<std::mutex> Guard(FLock);
    for (;;) {
        FWake.wait(Guard, [this] { return FStopping || !FCalls.empty(); });
        if (FStopping)
            return;
        std::function<void()> Call = std::move(FCalls.front());
        FCalls.pop_front();
        FRunning = true;
        Guard.unlock();
        try {
            Call();
        } catch (...) {
            // A call tells its own failures to its window; one that escapes ends only itself.
        }
        Guard.lock();
        FRunning = false;
    }
}
