#include "serial/SerialReceiverThread.h"

#include "core/Exception.h"
#include "serial/MessageClient.h"
#include "serial/SerialComms.h"

#include "serial/SerialLine.h"

#include <chrono>

TSerialReceiverThread::TSerialReceiverThread(TSerialComms* AOwner) : FOwner(AOwner) {
    {
        // Bytes left from an earlier thread are dropped.
        std::lock_guard Guard(FOwner->FReceiveLock);
        FOwner->FReceiveBuffer.clear();
    }
    // The stop signal lives with the open line; an earlier thread's stop is spent.
    FOwner->FLine->ResetStop();
    try {
        FThread = std::thread([this] { Execute(); });
    } catch (...) {
        throw Exception("Unable to start receiver thread");
    }
}

TSerialReceiverThread::~TSerialReceiverThread() {
    FTerminated = true;
    FOwner->FLine->Stop();
    if (FThread.joinable())
        FThread.join();
    FOwner->FLine->ResetStop();
}

void TSerialReceiverThread::Execute() {
    using TWait = TSerialLine::TWait;
    bool WatchPort = true;
    while (!FTerminated) {
        int Available = FOwner->GetAvailableByteCount();
        bool Stuck = false;
        if (Available > 0) {
            FTemp.resize(static_cast<std::size_t>(Available));
            int Got = FOwner->Read(FTemp.data(), Available, 0);
            if (Got > 0) {
                {
                    std::lock_guard Guard(FOwner->FReceiveLock);
                    FOwner->FReceiveBuffer.append(FTemp.data(), static_cast<std::size_t>(Got));
                }
                FOwner->FMessageClient->PostMessage(WM_DATA_RXD);
                // Bytes that came in meanwhile may already sit in the component's own buffer,
                // where no wait would see them: look again before sleeping.
                continue;
            }
            // A pass that met a line error took nothing; the bytes wait for a later pass.
            Stuck = true;
        }
        auto Deadline = Stuck ? TSerialLine::TClock::now() + std::chrono::milliseconds(10)
                              : TSerialLine::TClock::time_point::max();
        // Once the device has gone away, only the stop ends the wait.
        if (!WatchPort)
            FOwner->FLine->WaitForStop(Deadline);
        else if (FOwner->FLine->WaitReadable(Deadline, true) == TWait::Gone)
            WatchPort = false;
    }
}
