// Whole download of the example program at 57600 bit/s against m16c-bootsim pacing its line at
// real speed, compared with the protocol's floor. Minutes long: run by hand, e.g.
//   build/bin/flash_bench --benchmark_filter=WholeFlash
//
// Modes: the standard session against fast mode, at 57600 and 115200 bit/s, for a flash whose
// every page is written and for the example program with three languages, against a panel that
// answers status while busy, with the simulator's busy times (about 25 minutes in all):
//   build/bin/flash_bench --benchmark_filter=Modes
// Wire limit = every byte that must cross, both ways, at 10 bits a byte (a status request that
// found the panel busy and its reply are not among them) + the modelled busy times.
//
// Floor = the pauses the engine asked for + the time every exchanged byte takes on the wire at
// its speed + the time the panel kept a status request waiting while busy, all taken from
// what was actually exchanged (the engine's pacing statistics and the simulator's transcript).
// Writes are buffered, so the engine's pauses overlap bytes still on the wire: the wall time
// may well come out below this sum.

#include "flash/M16CFlash.h"
#include "flash/M16CFlashThread.h"
#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"
#include "serial/EventLoopMessageClient.h"
#include "serial/SerialComms.h"

#include "BenchProcess.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double CpuSeconds() {
    rusage Usage{};
    ::getrusage(RUSAGE_SELF, &Usage);
    return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

struct TFloorParts {
    double WireSeconds = 0;
    double BusySeconds = 0;
    std::uint64_t HostBytes = 0;
    std::uint64_t PanelBytes = 0;
};

std::size_t CommandLength(std::uint8_t Code) {
    switch (Code) {
    case 0xF5:
        return 12;
    case 0xA7:
        return 2;
    case 0x20:
        return 4;
    case 0xFF:
        return 3;
    case 0x41:
        return 259;
    default:
        return 1;
    }
}

// One byte of the simulator's transcript: when, which way, and its time on the wire at the
// speed the host had set.
struct TByte {
    double Time;
    bool FromHost;
    unsigned Value;
    double Seconds;
};

std::vector<TByte> ReadTranscriptBytes(const std::string& LogFile) {
    std::vector<TByte> Bytes;
    std::ifstream In(LogFile);
    std::string Line;
    double Baud = 9600;
    while (std::getline(In, Line)) {
        std::istringstream Fields(Line);
        double Time;
        std::string What;
        if (!(Fields >> Time >> What))
            continue;
        if (What == "#") {
            std::string Word1, Word2;
            double Speed;
            if (Fields >> Word1 >> Word2 >> Speed && Word1 == "host" && Word2 == "set")
                Baud = Speed;
            continue;
        }
        unsigned Value = 0;
        Fields >> std::hex >> Value;
        Bytes.push_back({Time, What == "host->panel", Value, 10.0 / Baud});
    }
    return Bytes;
}

// Reads the simulator's transcript: every byte's wire time at the speed the host had set,
// and for each status request the wait until the panel's first reply byte beyond one byte
// time (the panel holds the request while it is busy).
TFloorParts ReadTranscript(const std::string& LogFile) {
    TFloorParts Parts;
    bool Synchronised = false;
    std::size_t Remaining = 0; // bytes still to come of the command being received
    bool StatusPending = false;
    double StatusTime = 0;
    for (const TByte& B : ReadTranscriptBytes(LogFile)) {
        const double Time = B.Time;
        const unsigned Value = B.Value;
        const double ByteTime = B.Seconds;
        Parts.WireSeconds += ByteTime;
        if (B.FromHost) {
            ++Parts.HostBytes;
            if (!Synchronised)
                continue;
            if (Remaining == 0) {
                Remaining = CommandLength(static_cast<std::uint8_t>(Value));
                if (Value == 0x70) {
                    StatusPending = true;
                    StatusTime = Time;
                }
            }
            --Remaining;
        } else {
            ++Parts.PanelBytes;
            if (!Synchronised && Value == 0xB0) {
                Synchronised = true;
                continue;
            }
            if (StatusPending) {
                StatusPending = false;
                const double Wait = Time - StatusTime - ByteTime;
                if (Wait > 0)
                    Parts.BusySeconds += Wait;
            }
        }
    }
    return Parts;
}

// The simulator's default busy times.
constexpr double PageProgramSeconds = 0.003;
constexpr double EraseSecondsPer64K = 0.3;

// What must cross the line, from the transcript: every byte at the speed the host had set,
// except the status requests that found the panel busy and their replies; and the busy time
// the panel models for the jobs it was given.
struct TWireLimit {
    double WireSeconds = 0;
    double BusySeconds = 0;
};

TWireLimit ReadWireLimit(const std::string& LogFile) {
    std::vector<TByte> Bytes = ReadTranscriptBytes(LogFile);
    TWireLimit Limit;
    bool Synchronised = false;
    std::size_t Remaining = 0;
    std::uint64_t Programs = 0;
    for (std::size_t I = 0; I < Bytes.size(); ++I) {
        const TByte& B = Bytes[I];
        if (!B.FromHost) {
            Synchronised = Synchronised || B.Value == 0xB0;
            Limit.WireSeconds += B.Seconds;
            continue;
        }
        if (Synchronised && Remaining == 0) {
            Remaining = CommandLength(static_cast<std::uint8_t>(B.Value));
            if (B.Value == 0x41)
                ++Programs;
            else if (B.Value == 0xA7)
                Limit.BusySeconds += EraseSecondsPer64K * 6; // 0xA0000..0xFFFFF
            if (B.Value == 0x70) {
                // Its reply: the next two bytes from the panel.
                std::size_t R = I + 1;
                while (R < Bytes.size() && Bytes[R].FromHost)
                    ++R;
                if (R + 1 < Bytes.size() && (Bytes[R].Value & 0x80) == 0) {
                    --Remaining;
                    Bytes[R].Seconds = 0; // a busy reply: not counted
                    Bytes[R + 1].Seconds = 0;
                    continue;
                }
            }
        }
        if (Remaining > 0)
            --Remaining;
        Limit.WireSeconds += B.Seconds;
    }
    Limit.BusySeconds += PageProgramSeconds * static_cast<double>(Programs);
    return Limit;
}

void RunSession(benchmark::State& State, TBinaryImage& Image, const std::string& Name,
                TCommBaud Baud = cb57600, bool Fast = false) {
    const std::string LogFile =
        "/tmp/px80_flash_bench_" + std::to_string(::getpid()) + "_" + Name + ".log";
    // Fast mode needs a panel that answers status while busy; the standard session is measured
    // against the same panel, and either fails on any byte sent while the panel is busy.
    const std::vector<std::string> Extra =
        Fast || Name.rfind("modes", 0) == 0
            ? std::vector<std::string>{"--busy-status", "answer", "--busy-input", "drop"}
            : std::vector<std::string>{};
    for (auto _ : State) {
        // In a process of its own, so that this process's CPU time is the engine's.
        std::vector<std::string> Arguments{"--pace", "--log", LogFile};
        Arguments.insert(Arguments.end(), Extra.begin(), Extra.end());
        TSimProcess Sim(Arguments, 1);
        TSerialComms::SetDevicePath(spCOM1, Sim.Terminals().front());
        TMessageHost Host;
        TM16CFlash Flash(&Host);
        Flash.SetBaud(Baud);
        Flash.SetFastMode(Fast);
        std::string Failure;
        Flash.SetErrorBox([&](const std::string& Text, const std::string&) { Failure = Text; });
        Flash.Thread()->ResetStatistics();

        const double Cpu0 = CpuSeconds();
        const auto Wall0 = std::chrono::steady_clock::now();
        Flash.FlashDevice(&Image);
        Flash.WaitIdle();
        const double Wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Wall0).count();
        const double Cpu = CpuSeconds() - Cpu0;
        State.SetIterationTime(Wall);
        if (!Failure.empty()) {
            State.SkipWithError(Failure.c_str());
            break;
        }

        const double Pauses =
            static_cast<double>(Flash.Thread()->Pacing().PausedMicroseconds()) / 1e6;
        const TFloorParts Parts = ReadTranscript(LogFile);
        const double Floor = Pauses + Parts.WireSeconds + Parts.BusySeconds;
        State.counters["wall_s"] = Wall;
        State.counters["floor_s"] = Floor;
        State.counters["pauses_s"] = Pauses;
        State.counters["wire_s"] = Parts.WireSeconds;
        State.counters["busy_s"] = Parts.BusySeconds;
        State.counters["ratio"] = Wall / Floor;
        State.counters["cpu_s"] = Cpu;
        State.counters["cpu_pct"] = 100.0 * Cpu / Wall;
        State.counters["host_bytes"] = static_cast<double>(Parts.HostBytes);
        State.counters["panel_bytes"] = static_cast<double>(Parts.PanelBytes);
        const TWireLimit Limit = ReadWireLimit(LogFile);
        const double WireLimit = Limit.WireSeconds + Limit.BusySeconds;
        State.counters["wire_limit_s"] = WireLimit;
        State.counters["limit_ratio"] = Wall / WireLimit;
        State.counters["pages_programmed"] = Flash.PagesProgrammed();
    }
    std::remove(LogFile.c_str());
}

void BM_WholeFlash57600(benchmark::State& State) {
    TBinaryImage Image(0xA0000, 0x60000);
    Image.LoadFromHexFile(PX80_EXAMPLES "/program.hex");
    RunSession(State, Image, "whole");
}

void BM_OneBlock57600(benchmark::State& State) {
    // Block 8 (16 KB) of the example program: a quick look at the same figures.
    TBinaryImage Program(0xA0000, 0x60000);
    Program.LoadFromHexFile(PX80_EXAMPLES "/program.hex");
    TBinaryImage Image(0xFC000, 0x4000);
    Image.CopyFrom(0xFC000, &Program, 0xFC000, 0x4000);
    RunSession(State, Image, "block");
}

void BM_PartlyCovered57600(benchmark::State& State) {
    // The fault matrix's layouts: blocks 6 to 8 covered in part at one end, the other or both.
    static constexpr std::uint32_t Layouts[][2] = {
        {0xF9000, 0xFC7FF}, // block 6 partly, 7 whole, 8 partly
        {0xFA000, 0xFC7FF}, // 7 whole, 8 partly
        {0xF9000, 0xFFFFF}, // 6 partly, 7 and 8 whole
    };
    const auto& Layout = Layouts[State.range(0)];
    TBinaryImage Image(Layout[0], Layout[1] - Layout[0] + 1);
    for (std::uint32_t A = Layout[0]; A <= Layout[1]; ++A)
        Image.Cell(A) = static_cast<std::uint8_t>(A * 7 + 3);
    RunSession(State, Image, "partly" + std::to_string(State.range(0)));
}

class TNoLog : public TLogSink {
public:
    void Clear() override {}
    void Append(const std::string&) override {}
};

// Modes/IMAGE/FAST/SPEED: IMAGE 0 = every page written, 1 = the example program with French,
// Spanish and Italian; FAST 0 or 1; SPEED 0 = 57600, 1 = 115200 bit/s.
void BM_Modes(benchmark::State& State) {
    std::unique_ptr<TBinaryImage> Image;
    if (State.range(0) == 0) {
        Image = std::make_unique<TBinaryImage>(0xA0000, 0x60000);
        for (std::uint32_t A = 0xA0000; A <= 0xFFFFF; ++A)
            Image->Cell(A) = static_cast<std::uint8_t>(A * 7 + 3);
    } else {
        TNoLog Log;
        const std::string Examples = PX80_EXAMPLES;
        LoadImage(Examples + "/program.hex",
                  {Examples + "/french.hex", Examples + "/spanish.hex", Examples + "/italian.hex"},
                  Image, Log);
    }
    const bool Fast = State.range(1) != 0;
    const TCommBaud Baud = State.range(2) != 0 ? cb115200 : cb57600;
    RunSession(State, *Image,
               "modes" + std::to_string(State.range(0)) + std::to_string(State.range(1)) +
                   std::to_string(State.range(2)),
               Baud, Fast);
}

} // namespace

BENCHMARK(BM_Modes)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"image", "fast", "speed"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_OneBlock57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PartlyCovered57600)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_WholeFlash57600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
