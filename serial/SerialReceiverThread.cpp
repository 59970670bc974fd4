#include "serial/SerialReceiverThread.h"

#include "core/Exception.h"
#include "serial/MessageClient.h"
#include "serial/SerialComms.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

TSerialReceiverThread::TSerialReceiverThread(TSerialComms* AOwner) : FOwner(AOwner) {
    {
        // Bytes left from an earlier thread are dropped.
        std::lock_guard Guard(FOwner->FReceiveLock);
        FOwner->FReceiveBuffer.clear();
    }
    FStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStopFd < 0)
        throw Exception("Unable to create receiver stop event");
    try {
        FThread = std::thread([this] { Execute(); });
    } catch (...) {
        ::close(FStopFd);
        throw Exception("Unable to start receiver thread");
    }
}

TSerialReceiverThread::~TSerialReceiverThread() {
    FTerminated = true;
    std::uint64_t One = 1;
    // Only fails when the counter is already set, which wakes the thread just as well.
    [[maybe_unused]] ssize_t Ignored = ::write(FStopFd, &One, sizeof One);
    if (FThread.joinable())
        FThread.join();
    ::close(FStopFd);
}

void TSerialReceiverThread::Execute() {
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
                // where no poll would see them: look again before sleeping.
                continue;
            }
            // A pass that met a line error took nothing; the bytes wait for a later pass.
            Stuck = true;
        }
        pollfd Polls[2] = {{FStopFd, POLLIN, 0}, {FOwner->FFd, POLLIN, 0}};
        int Ready = ::poll(Polls, WatchPort ? 2 : 1, Stuck ? 10 : -1);
        if (Ready < 0 && errno != EINTR)
            WatchPort = false; // cannot wait on the port: sleep until stopped
        if (Polls[0].revents & POLLIN) {
            std::uint64_t Count;
            [[maybe_unused]] ssize_t Ignored = ::read(FStopFd, &Count, sizeof Count);
        }
        // The device went away: wait only for the stop from now on.
        if (WatchPort && (Polls[1].revents & (POLLHUP | POLLERR | POLLNVAL)))
            WatchPort = false;
    }
}
