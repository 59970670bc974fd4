/*
 * Runs a message window without a GUI: PostMessage, Post and SetTimer add work under FLock and
 * notify FWake, and DeliverOne hands out one queued item, or else the earliest due timer, under
 * FDeliveryLock, routing messages through Dispatch. Delivery happens either on ThreadBody's
 * thread, started by the constructor and joined by the destructor, or inside the caller's
 * ProcessMessages loops, which CheckCallerLoop reserves for caller-loop clients. WaitForWork
 * sleeps until a notification, the next timer, the caller's deadline or stop. FDeliveringThread
 * records who is delivering, so Invoke can run a task directly instead of queueing it.
 */
#include "serial/EventLoopMessageClient.h"

#include "core/Exception.h"

#include <algorithm>
#include <future>
#include <utility>

TEventLoopMessageClient::TEventLoopMessageClient(TMessageDelivery Delivery) : FDelivery(Delivery) {
    // The body runs after every member is constructed, so the new thread finds the lock, queue and
    // timers ready.
    if (FDelivery == TMessageDelivery::OwnThread)
        FThread = std::thread([this] { ThreadBody(); });
}

TEventLoopMessageClient::~TEventLoopMessageClient() {
    {
        std::lock_guard Guard(FLock);
        // Set under FLock, so WaitForWork, which tests it under the same lock, either sees it or
        // gets the notification; the thread leaves after at most the handler now running, and
        // queued items stay undelivered.
        FStopping = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TEventLoopMessageClient::PostMessage(unsigned Message) {
    {
        std::lock_guard Guard(FLock);
        // An empty task marks a plain message for DeliverOne.
        FQueue.push_back(TItem{Message, nullptr});
    }
    FWake.notify_all();
}

unsigned TEventLoopMessageClient::SetTimer(unsigned PeriodMs) {
    unsigned Id;
    {
        std::lock_guard Guard(FLock);
        // Skips 0 and ids still armed, so after FNextTimerId wraps past its maximum to 0 an
        // identity is neither zero nor shared.
        do {
            Id = FNextTimerId++;
        } while (Id == 0 || FTimers.count(Id) != 0);
        // At least 1 ms, so a timer cannot keep the loop from ever waiting.
        auto Period = std::chrono::milliseconds(std::max(PeriodMs, 1u));
        // The first expiry falls one period from now; SetTimer(0) gives a 1 ms period.
        FTimers[Id] = TTimer{Period, TClock::now() + Period};
    }
    // A waiter bounded by a later timer or deadline wakes and recomputes its wait.
    FWake.notify_all();
    return Id;
}

void TEventLoopMessageClient::KillTimer(unsigned Id) {
    // Wait for a delivery in progress, so an expiry already picked is not delivered afterwards.
    std::lock_guard Delivery(FDeliveryLock);
    // Same order as DeliverOne, delivery lock first, so the two cannot block each other.
    std::lock_guard Guard(FLock);
    FTimers.erase(Id);
}

void TEventLoopMessageClient::Post(TTask Task) {
    {
        std::lock_guard Guard(FLock);
        FQueue.push_back(TItem{0, std::move(Task)});
    }
    FWake.notify_all();
}

void TEventLoopMessageClient::Invoke(const TTask& Task) {
    if (FDelivery == TMessageDelivery::CallerLoop || IsDeliveryThread()) {
        Task();
        return;
    }
    // Shared because the posted lambda must be copyable for std::function, and a promise alone
    // cannot be copied.
    auto Done = std::make_shared<std::promise<void>>();
    auto Result = Done->get_future();
    Post([Task, Done] {
        try {
            Task();
            Done->set_value();
        } catch (...) {
            Done->set_exception(std::current_exception());
        }
    });
    // Blocks until the delivering thread has run the task; get rethrows the exception the task
    // raised.
    Result.get();
}

bool TEventLoopMessageClient::IsDeliveryThread() const {
    std::lock_guard Guard(FLock);
    // Holds the default id while nobody delivers, which matches no running thread.
    return FDeliveringThread == std::this_thread::get_id();
}

void TEventLoopMessageClient::CheckCallerLoop() const {
    if (FDelivery != TMessageDelivery::CallerLoop)
        throw Exception("Messages are delivered on the message loop's own thread");
}

int TEventLoopMessageClient::ProcessMessages() {
    CheckCallerLoop();
    // Timers count as due only up to the start, so a short period cannot keep this going.
    auto Start = TClock::now();
    int Count = 0;
    // Each timer re-armed during this call falls due after Start, so a timer fires at most once
    // per call, while items posted meanwhile are still delivered.
    while (DeliverOne(Start))
        ++Count;
    return Count;
}

int TEventLoopMessageClient::ProcessMessagesFor(std::chrono::milliseconds Duration) {
    CheckCallerLoop();
    auto Deadline = TClock::now() + Duration;
    int Count = 0;
    for (;;) {
        // Timers that fall due during the run fire as well.
        bool Delivered = DeliverOne(TClock::now());
        if (Delivered)
            ++Count;
        // Tested after delivering, so a Duration of 0 still delivers one item when there is one.
        if (TClock::now() >= Deadline)
            return Count;
        if (!Delivered)
            WaitForWork(Deadline);
    }
}

bool TEventLoopMessageClient::ProcessMessagesUntil(const std::function<bool()>& Done,
                                                   std::chrono::milliseconds Timeout) {
    CheckCallerLoop();
    auto Deadline = TClock::now() + Timeout;
    for (;;) {
        // Asked first, so a condition already true returns without delivering anything.
        if (Done())
            return true;
        bool Delivered = DeliverOne(TClock::now());
        // Asked once more at the deadline, so the last delivery's effect still counts.
        if (TClock::now() >= Deadline)
            return Done();
        if (!Delivered)
            WaitForWork(Deadline);
    }
}

std::size_t TEventLoopMessageClient::PendingCount() const {
    std::lock_guard Guard(FLock);
    return FQueue.size();
}

std::size_t TEventLoopMessageClient::TimerCount() const {
    std::lock_guard Guard(FLock);
    return FTimers.size();
}

bool TEventLoopMessageClient::DeliverOne(TClock::time_point TimerNow) {
    // Recursive, so a handler that runs a nested ProcessMessages loop or kills its timer on this
    // thread takes it again.
    std::lock_guard Delivery(FDeliveryLock);
    TItem Item;
    bool Found = false;
    std::thread::id Previous;
    {
        std::lock_guard Guard(FLock);
        if (!FQueue.empty()) {
            // Queued items come first: a timer is delivered only when the queue is empty.
            Item = std::move(FQueue.front());
            FQueue.pop_front();
            Found = true;
        } else {
            // Earliest due timer; its next expiry counts from now, so a late loop never
            // receives a burst of expiries.
            auto Due = FTimers.end();
            // The map runs in ascending id order and the comparison is strict, so of timers 3 and
            // 5 due together, 3 is picked.
            for (auto It = FTimers.begin(); It != FTimers.end(); ++It)
                if (It->second.Due <= TimerNow &&
                    (Due == FTimers.end() || It->second.Due < Due->second.Due))
                    Due = It;
            if (Due != FTimers.end()) {
                // Period 100 ms, due at t=1000, delivered at t=1350: next due 1450, not 1100.
                Due->second.Due = TClock::now() + Due->second.Period;
                Item.Message = WM_TIMER;
                Found = true;
            }
        }
        if (Found) {
            // Kept so a nested delivery restores the outer delivering thread's id.
            Previous = FDeliveringThread;
            FDeliveringThread = std::this_thread::get_id();
        }
    }
    if (!Found)
        return false;
    // Restores FDeliveringThread even when the task or handler throws; the exception still reaches
    // the caller.
    struct TRestore {
        TEventLoopMessageClient* Self;
        std::thread::id Previous;
        ~TRestore() {
            std::lock_guard Guard(Self->FLock);
            Self->FDeliveringThread = Previous;
        }
    } Restore{this, Previous};
    if (Item.Task)
        Item.Task();
    else
        Dispatch(Item.Message);
    return true;
}

void TEventLoopMessageClient::WaitForWork(TClock::time_point Deadline) {
    std::unique_lock Guard(FLock);
    // The earliest of Deadline and every timer's due time; an overdue timer makes it return at
    // once.
    auto Until = Deadline;
    for (auto& [Id, Timer] : FTimers)
        if (Timer.Due < Until)
            Until = Timer.Due;
    // Tested under the lock posters take, so work added since the last DeliverOne is seen here or
    // wakes the wait.
    if (!FQueue.empty() || FStopping || Until <= TClock::now())
        return;
    // Any post, new timer or stop notifies; the earliest timer bounds the wait.
    FWake.wait_until(Guard, Until);
}

void TEventLoopMessageClient::ThreadBody() {
    {
        std::lock_guard Guard(FLock);
        // Set for the thread's whole life, so IsDeliveryThread is true on it even between
        // deliveries.
        FDeliveringThread = std::this_thread::get_id();
    }
    for (;;) {
        {
            std::lock_guard Guard(FLock);
            if (FStopping)
                return;
        }
        try {
            // Stop is checked after each delivery, so the destructor's join waits for at most one
            // handler.
            while (DeliverOne(TClock::now())) {
                std::lock_guard Guard(FLock);
                if (FStopping)
                    return;
            }
        } catch (...) {
            // A handler's failure must not end the loop (nor the program).
        }
        // The 24-hour deadline only caps the wait; timers and notifications end it sooner.
        WaitForWork(TClock::now() + std::chrono::hours(24));
    }
}

TMessageHost::TMessageHost(TComponent* AOwner, TMessageDelivery Delivery)
    : TComponent(AOwner), FMessageClient(std::make_unique<TEventLoopMessageClient>(Delivery)) {}

TMessageHost::~TMessageHost() {
    // Owned components (a serial component among them) still use the message window while
    // they close: free them first.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
}
