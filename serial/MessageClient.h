#pragma once

#include <functional>
#include <mutex>

// Message numbers carried by the message window.
constexpr unsigned WM_TIMER = 275;
constexpr unsigned WM_DATA_RXD = 3024; // WM_USER + 2000

// The message window: carries the serial component's notifications to its owner's thread
// (the GUI thread). This class holds the two handler slots and dispatches; a host provides the
// delivery (the Qt window on its event loop, a test or the command line on
// TEventLoopMessageClient).
class TMessageClient {
public:
    using TMessageHandler = std::function<void(unsigned Message)>;

    TMessageClient() = default;
    virtual ~TMessageClient() = default;

    TMessageClient(const TMessageClient&) = delete;
    TMessageClient& operator=(const TMessageClient&) = delete;

    // Any thread. ClearMessageHandlers waits for a Dispatch in progress on another thread, so
    // once it returns no handler of the old owner runs any more.
    void SetMessageHandlers(TMessageHandler TimerHandler, TMessageHandler DataHandler);
    void ClearMessageHandlers();

    // Any thread: queue Message for delivery through Dispatch on the owner's thread; never
    // waits for it.
    virtual void PostMessage(unsigned Message) = 0;
    // Owner's thread: arm a repeating timer whose expiries are delivered as WM_TIMER through
    // Dispatch. Returns a non-zero identity.
    virtual unsigned SetTimer(unsigned PeriodMs) = 0;
    // Owner's thread: stop that timer; WM_TIMER messages of it not yet delivered are dropped.
    virtual void KillTimer(unsigned Id) = 0;

    // Owner's thread: WM_TIMER goes to the timer slot, WM_DATA_RXD to the data slot; an empty
    // slot drops the message, and so does any other number. A handler may itself set or clear
    // the slots (the serial component's Close does).
    void Dispatch(unsigned Message);

private:
    // Slots are set by whichever thread opens the port; held during a handler call, and
    // recursive because the handler may clear the slots itself.
    std::recursive_mutex FLock;
    TMessageHandler FTimerHandler;
    TMessageHandler FDataHandler;
};
