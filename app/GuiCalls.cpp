#include "app/GuiCalls.h"

#include <QMetaObject>

TGuiCalls::TGuiCalls() : FGuiThread(std::this_thread::get_id()) {}

TGuiCalls::~TGuiCalls() {
    Shutdown();
}

void TGuiCalls::Run(std::function<void()> Call) {
    if (std::this_thread::get_id() == FGuiThread) {
        if (!IsShutDown())
            Call();
        return;
    }
    auto Entry = std::make_shared<TCall>();
    Entry->Work = std::move(Call);
    std::unique_lock Lock(FLock);
    if (FShutDown)
        return;
    FQueue.push_back(Entry);
    // The wake-up is bound to this object: it is dropped if we are gone, and Shutdown has
    // released the caller by then.
    QMetaObject::invokeMethod(
        this, [this] { Service(); }, Qt::QueuedConnection);
    FDone.wait(Lock, [&] { return Entry->Done; });
}

void TGuiCalls::Service() {
    for (;;) {
        std::shared_ptr<TCall> Entry;
        {
            std::lock_guard Lock(FLock);
            if (FQueue.empty())
                return;
            Entry = FQueue.front();
            FQueue.pop_front();
        }
        try {
            Entry->Work();
        } catch (...) {
            // The worker cannot take a GUI failure; the call simply ends.
        }
        {
            std::lock_guard Lock(FLock);
            Entry->Done = true;
        }
        FDone.notify_all();
    }
}

void TGuiCalls::Shutdown() {
    {
        std::lock_guard Lock(FLock);
        FShutDown = true;
        for (auto& Entry : FQueue)
            Entry->Done = true;
        FQueue.clear();
    }
    FDone.notify_all();
}

bool TGuiCalls::IsShutDown() const {
    std::lock_guard Lock(FLock);
    return FShutDown;
}
