#pragma once

#include <atomic>
#include <string>
#include <thread>

class TSerialComms;

// Collects every byte that arrives on an open port into its component's receive buffer and
// posts WM_DATA_RXD to the component's message window. It sleeps on the line (until a byte, a
// hang-up or its stop signal) between arrivals.
class TSerialReceiverThread {
public:
    // Empties the component's receive buffer and starts the thread. Raises an Exception when
    // the thread cannot be created. The component's port is open.
    explicit TSerialReceiverThread(TSerialComms* AOwner);
    // Stops the thread and waits for it. Not from inside a handler that the thread waits for.
    ~TSerialReceiverThread();

    TSerialReceiverThread(const TSerialReceiverThread&) = delete;
    TSerialReceiverThread& operator=(const TSerialReceiverThread&) = delete;

private:
    void Execute();

    TSerialComms* FOwner;
    std::atomic<bool> FTerminated{false};
    std::string FTemp; // one wake-up's bytes
    std::thread FThread;
};
