#pragma once

// A named pipe in a test's own folder, fed with zeros by a thread of its own for as long as a
// reader keeps it open: a file that never ends, without touching a device. The feeding ends
// after Limit all the same, so that a reader that would read it for ever ends with the test
// failing instead of hanging.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class TEndlessPipe {
public:
    explicit TEndlessPipe(std::string Path,
                          std::chrono::milliseconds Limit = std::chrono::seconds(10))
        : FPath(std::move(Path)) {
        if (::mkfifo(FPath.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed: " + FPath);
        const auto Deadline = std::chrono::steady_clock::now() + Limit;
        FFeeder = std::thread([this, Deadline] { Feed(Deadline); });
    }
    ~TEndlessPipe() {
        FStop = true;
        FFeeder.join();
    }
    TEndlessPipe(const TEndlessPipe&) = delete;
    TEndlessPipe& operator=(const TEndlessPipe&) = delete;

    const std::string& Path() const { return FPath; }
    // Bytes that a reader took.
    long long Fed() const { return FFed.load(); }

private:
    void Feed(std::chrono::steady_clock::time_point Deadline) {
        // A reader that goes away ends a write with EPIPE rather than the signal.
        sigset_t Pipe;
        sigemptyset(&Pipe);
        sigaddset(&Pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
        static const char Zeros[4096] = {};
        const auto Going = [&] { return !FStop && std::chrono::steady_clock::now() < Deadline; };
        while (Going()) {
            // Fails at once while no reader has the pipe open.
            const int Fd = ::open(FPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (Fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            while (Going()) {
                const ssize_t Written = ::write(Fd, Zeros, sizeof Zeros);
                if (Written > 0) {
                    FFed += Written;
                    continue;
                }
                if (Written < 0 && errno == EAGAIN) {
                    pollfd Wait{Fd, POLLOUT, 0};
                    ::poll(&Wait, 1, 20);
                    continue;
                }
                break; // the reader has gone
            }
            ::close(Fd);
        }
    }

    std::string FPath;
    std::atomic<bool> FStop{false};
    std::atomic<long long> FFed{0};
    std::thread FFeeder;
};
