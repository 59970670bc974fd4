#include "cli/StopSignals.h"

#include <csignal>
#include <ctime>
#include <pthread.h>

struct TStopSignals::TState {
    sigset_t Set{};
};

TStopSignals::TStopSignals() : FState(std::make_unique<TState>()) {
    sigemptyset(&FState->Set);
    sigaddset(&FState->Set, SIGINT);
    sigaddset(&FState->Set, SIGTERM);
    sigaddset(&FState->Set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &FState->Set, nullptr);
}

TStopSignals::~TStopSignals() {
    const timespec Now{0, 0};
    while (sigtimedwait(&FState->Set, nullptr, &Now) > 0) {
    }
}

bool TStopSignals::Wait(std::chrono::milliseconds Timeout) {
    const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Timeout);
    const timespec Tick{static_cast<time_t>(Seconds.count()),
                        static_cast<long>((Timeout - Seconds).count() * 1'000'000)};
    const int Signal = sigtimedwait(&FState->Set, nullptr, &Tick);
    return Signal == SIGINT || Signal == SIGTERM || Signal == SIGHUP;
}
