/*
 * Holds the timer and data handler slots behind a recursive lock and sends each delivered message
 * number to the matching slot; setting, clearing and dispatching all take that lock, so a clear
 * waits for a running handler.
 */
#include "serial/MessageClient.h"

#include <utility>

void TMessageClient::SetMessageHandlers(TMessageHandler TimerHandler, TMessageHandler DataHandler) {
    std::lock_guard Guard(FLock);
    FTimerHandler = std::move(TimerHandler);
    FDataHandler = std::move(DataHandler);
}

void TMessageClient::ClearMessageHandlers() {
    std::lock_guard Guard(FLock);
    FTimerHandler = nullptr;
    FDataHandler = nullptr;
}

void TMessageClient::Dispatch(unsigned Message) {
    std::lock_guard Guard(FLock);
    // Call a copy: the handler may clear the slot it was called from.
    TMessageHandler Handler;
    if (Message == WM_TIMER)
        Handler = FTimerHandler;
    else if (Message == WM_DATA_RXD)
        Handler = FDataHandler;
    if (Handler)
        Handler(Message);
}
