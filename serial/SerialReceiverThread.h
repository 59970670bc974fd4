#pragma once

#include <atomic>
#include <string>
#include <thread>

class TSerialComms;

// Collects every byte that arrives on an open port into its component's receive buffer and
// posts WM_DATA_RXD to the component's message window. It sleeps in the kernel (poll on the
// port and on its stop signal) between arrivals.
class TSerialReceiverThread {
public:
    // Empties the component's receive buffer and starts the thread. Raises an Exception when
    // the stop signal or the thread cannot be created.
    explicit TSerialReceiverThread(TSerialComms* AOwner);
    // Stops the thread and waits for it. Not from inside a handler that the thread waits for.
    ~TSerialReceiverThread();

    TSerialReceiverThread(const TSerialReceiverThread&) = delete;
    TSerialReceiverThread& operator=(const TSerialReceiverThread&) = delete;

private:
    void Execute();

    TSerialComms* FOwner;
    int FStopFd = -1; // eventfd: readable once a stop is requested
    std::atomic<bool> FTerminated{false};
    std::string FTemp; // one wake-up's bytes
    std::thread FThread;
};
