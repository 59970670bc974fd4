#pragma once

#include "core/Component.h"
#include "serial/MessageClient.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Where a TEventLoopMessageClient delivers its messages.
enum class TMessageDelivery {
    CallerLoop, // on whichever thread calls ProcessMessages..., when it calls them
    OwnThread,  // on a thread of the client's own, from construction to destruction
};

// A message window without a GUI: posted messages, timer expiries and posted tasks are delivered
// in order through Dispatch, either on a thread of its own or on a loop the caller runs. All
// operations are safe from any thread. After KillTimer returns, no expiry of that timer is
// delivered any more, even when the timer was killed from another thread.
class TEventLoopMessageClient : public TMessageClient {
public:
    using TTask = std::function<void()>;

    explicit TEventLoopMessageClient(TMessageDelivery Delivery = TMessageDelivery::CallerLoop);
    ~TEventLoopMessageClient() override; // own thread: stops it; undelivered messages are dropped

    TMessageDelivery Delivery() const { return FDelivery; }

    void PostMessage(unsigned Message) override;
    unsigned SetTimer(unsigned PeriodMs) override;
    void KillTimer(unsigned Id) override;

    // Queue a task to run on the delivering thread, in order with the messages.
    void Post(TTask Task);
    // Run a task on the delivering thread and wait for it: directly when called from that
    // thread or with caller-loop delivery, else queued. An exception of the task is passed on.
    void Invoke(const TTask& Task);
    // True on the thread that is delivering (own thread, or a caller inside ProcessMessages...).
    bool IsDeliveryThread() const;

    // Caller-loop delivery only (raise an Exception with own-thread delivery). Each returns the
    // number of messages and tasks delivered.
    // Delivers what is queued or due now, without waiting.
    int ProcessMessages();
    // Delivers as things come and fall due until Duration has passed.
    int ProcessMessagesFor(std::chrono::milliseconds Duration);
    // Delivers until Done() is true (asked before waiting and after each delivery) or Timeout
    // has passed; returns Done().
    bool ProcessMessagesUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout);

    // Posted messages and tasks not yet delivered.
    std::size_t PendingCount() const;
    // Timers armed now.
    std::size_t TimerCount() const;

private:
    using TClock = std::chrono::steady_clock;

    struct TTimer {
        std::chrono::milliseconds Period;
        TClock::time_point Due;
    };
    struct TItem {
        unsigned Message = 0; // 0 with a task
        TTask Task;
    };

    void CheckCallerLoop() const;
    // Delivers one queued item or one timer due at TimerNow; false when there was nothing.
    bool DeliverOne(TClock::time_point TimerNow);
    // Waits until something is queued or due, Deadline passes or the loop stops.
    void WaitForWork(TClock::time_point Deadline);
    void ThreadBody();

    const TMessageDelivery FDelivery;
    mutable std::mutex FLock; // queue, timers, flags
    std::condition_variable FWake;
    std::deque<TItem> FQueue;
    std::map<unsigned, TTimer> FTimers;
    unsigned FNextTimerId = 1;
    bool FStopping = false;
    // Held for each delivery: KillTimer takes it too, so it never races with an expiry
    // that is being delivered. Recursive because a handler may kill its own timer.
    std::recursive_mutex FDeliveryLock;
    std::thread::id FDeliveringThread;
    std::thread FThread;
};

// A component that hosts a TEventLoopMessageClient: the owner, or an owner up the chain, of a
// serial component in programs without a window (the command line, the engine's tests). It frees
// the components it owns before its message window, so none of them outlives it.
class TMessageHost : public TComponent {
public:
    explicit TMessageHost(TComponent* AOwner = nullptr,
                          TMessageDelivery Delivery = TMessageDelivery::CallerLoop);
    ~TMessageHost() override;

    TMessageClient* HostedMessageClient() override { return FMessageClient.get(); }
    TEventLoopMessageClient& MessageLoop() { return *FMessageClient; }

private:
    std::unique_ptr<TEventLoopMessageClient> FMessageClient;
};
