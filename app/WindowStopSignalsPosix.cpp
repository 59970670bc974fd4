#include "app/WindowStopSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The usual way to bring a signal to Qt's event loop: the handler only writes a byte into a
// pipe (async-signal-safe), and a socket notifier on the pipe's other end reads it on the GUI
// thread.

namespace {

// The pipe's end that the handler writes to; -1 while no object takes the signals.
std::atomic<int> SignalPipe{-1};

extern "C" void TakeStopSignal(int) {
    const int Saved = errno;
    const int Fd = SignalPipe.load();
    if (Fd >= 0) {
        const char Byte = 1;
        // A full pipe means plenty of stops are already waiting to be taken.
        [[maybe_unused]] const ssize_t Written = ::write(Fd, &Byte, 1);
    }
    errno = Saved;
}

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool Unblocking(int Fd) {
    const int Flags = ::fcntl(Fd, F_GETFL);
    return Flags >= 0 && ::fcntl(Fd, F_SETFL, Flags | O_NONBLOCK) == 0 &&
           ::fcntl(Fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace

struct TWindowStopSignals::TState {
    int Pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> Notifier;
    std::vector<std::pair<int, struct sigaction>> Former;
    std::function<void()> OnStop;
};

TWindowStopSignals::TWindowStopSignals(std::function<void()> OnStop)
    : FState(std::make_unique<TState>()) {
    FState->OnStop = std::move(OnStop);
    if (::pipe(FState->Pipe) != 0 || !Unblocking(FState->Pipe[0]) || !Unblocking(FState->Pipe[1])) {
        // Without the pipe the signals keep ending the program, as they did.
        for (int& Fd : FState->Pipe)
            if (Fd >= 0)
                ::close(Fd);
        FState->Pipe[0] = FState->Pipe[1] = -1;
        return;
    }
    FState->Notifier = std::make_unique<QSocketNotifier>(FState->Pipe[0], QSocketNotifier::Read);
    TState* State = FState.get();
    QObject::connect(FState->Notifier.get(), &QSocketNotifier::activated, [State] {
        char Bytes[16];
        for (;;) {
            const ssize_t Got = ::read(State->Pipe[0], Bytes, sizeof Bytes);
            if (Got < 0 && errno == EINTR)
                continue;
            if (Got <= 0)
                return;
            for (ssize_t i = 0; i < Got; ++i)
                State->OnStop();
        }
    });
    SignalPipe.store(FState->Pipe[1]);
    struct sigaction Action {};
    Action.sa_handler = TakeStopSignal;
    Action.sa_flags = SA_RESTART;
    sigemptyset(&Action.sa_mask);
    for (const int Signal : StopSignals) {
        struct sigaction Old {};
        if (::sigaction(Signal, nullptr, &Old) != 0 || Old.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(Signal, &Action, nullptr) == 0)
            FState->Former.emplace_back(Signal, Old);
    }
}

TWindowStopSignals::~TWindowStopSignals() {
    for (const auto& [Signal, Old] : FState->Former)
        ::sigaction(Signal, &Old, nullptr);
    SignalPipe.store(-1);
    FState->Notifier.reset();
    for (const int Fd : FState->Pipe)
        if (Fd >= 0)
            ::close(Fd);
}
