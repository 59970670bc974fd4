// Cost of the serial port's waits and single-byte traffic over a pseudo-terminal.
#include "serial/EventLoopMessageClient.h"
#include "serial/SerialComms.h"
#include "tests/support/Pty.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <time.h>

namespace {

double ProcessCpuMs() {
    timespec Now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
    return Now.tv_sec * 1e3 + Now.tv_nsec / 1e6;
}

struct TLine {
    TLine() {
        TSerialComms::SetDevicePath(spCOM1, Pty.SlavePath());
        Comms = new TSerialComms(&Host);
        Comms->SetBaud(cb115200);
        Comms->Open();
    }
    ~TLine() { TSerialComms::ResetDevicePaths(); }

    TPty Pty;
    TMessageHost Host;
    TSerialComms* Comms; // owned by Host
};

// Process CPU time spent in a Read that waits 500 ms for bytes that never come.
void BM_ReadTimeoutCpu(benchmark::State& State) {
    TLine Line;
    double CpuMs = 0;
    for (auto _ : State) {
        char Buffer[8];
        double Before = ProcessCpuMs();
        benchmark::DoNotOptimize(Line.Comms->Read(Buffer, 8, 500));
        CpuMs += ProcessCpuMs() - Before;
    }
    State.counters["cpu_ms_per_500ms_wait"] =
        benchmark::Counter(CpuMs / static_cast<double>(State.iterations()));
}
BENCHMARK(BM_ReadTimeoutCpu)->Iterations(4)->Unit(benchmark::kMillisecond);

// Single-byte writes while the far end keeps draining the line.
void BM_WriteByte(benchmark::State& State) {
    TLine Line;
    std::atomic<bool> Stop{false};
    std::thread Drain([&] {
        while (!Stop)
            Line.Pty.ReadAvailable(std::chrono::milliseconds(10), std::chrono::milliseconds(1));
    });
    std::int64_t Written = 0;
    for (auto _ : State)
        Written += Line.Comms->Write('U');
    Stop = true;
    Drain.join();
    State.SetItemsProcessed(Written);
}
BENCHMARK(BM_WriteByte)->UseRealTime();

// Single-byte reads of bytes the far end has queued in blocks of 256.
void BM_ReadByte(benchmark::State& State) {
    TLine Line;
    const std::string Block(256, 'R');
    std::int64_t Read = 0;
    int Left = 0;
    for (auto _ : State) {
        if (Left == 0) {
            Line.Pty.Write(Block);
            Left = static_cast<int>(Block.size());
        }
        char Byte;
        Read += Line.Comms->Read(Byte, 1000);
        --Left;
    }
    State.SetItemsProcessed(Read);
}
BENCHMARK(BM_ReadByte)->UseRealTime();

// One byte out and its echo back, as the boot-loader dialogue goes.
void BM_RoundTrip(benchmark::State& State) {
    TLine Line;
    std::atomic<bool> Stop{false};
    std::thread Echo([&] {
        while (!Stop) {
            std::string Got = Line.Pty.ReadExactly(1, std::chrono::milliseconds(10));
            if (!Got.empty())
                Line.Pty.Write(Got);
        }
    });
    for (auto _ : State) {
        char Byte = 0;
        Line.Comms->Write('E');
        benchmark::DoNotOptimize(Line.Comms->Read(Byte, 1000));
    }
    Stop = true;
    Echo.join();
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
