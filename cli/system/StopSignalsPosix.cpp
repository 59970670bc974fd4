#include "cli/system/StopSignals.h"

#include "cli/ExitCodes.h"

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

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

namespace {

// A stop signal where no session is there to stop (the image being built, backups being
// listed, files written): the program ends at once with the code of a stop. Sessions block
// these signals and take them themselves; output files have their own handler meanwhile.
extern "C" void EndOnStopSignal(int) {
    ::_exit(ExitInterrupted);
}

} // namespace

void EndOnStopSignals() {
    struct sigaction Action {};
    Action.sa_handler = EndOnStopSignal;
    sigemptyset(&Action.sa_mask);
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
        // One ignored from the start (nohup) stays ignored.
        struct sigaction Old {};
        if (sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN)
            continue;
        sigaction(Signal, &Action, nullptr);
    }
}

std::string StopSignalsText() {
    return "Ctrl-C, SIGTERM or SIGHUP";
}
