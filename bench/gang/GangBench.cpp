// Gang programming against one panel alone: px80flash-cli flashing the whole example program at
// 57600 bit/s into N simulated panels at once (m16c-bootsim --count N --pace, busy times at
// scale 1: as long as real panels take), then into one panel, in the same run. Minutes long:
// run by hand, e.g.
//   build/bin/gang_bench --benchmark_filter='GangVsOne/8'
//
// Reported: both wall times and their ratio (gang / one; 1.0 = the gang costs nothing), the
// programmer's CPU time (user + system, from its process) as a share of one core per panel,
// and its peak memory (maximum resident set). The simulator runs in a process of its own, so
// none of its time is counted. The load average before the run tells how quiet the machine was.

#include "BenchProcess.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// m16c-bootsim serving Count paced panels that hold the older example program, with links
// Folder/panel1..panelCount.
class TGangPanels {
public:
    TGangPanels(const TBenchFolder& Folder, int Count)
        : FSim({"--count", std::to_string(Count), "--link-prefix", Folder / "panel", "--pace",
                "--image", PX80_EXAMPLES "/old_program.hex", "--id", "A3-5C-19-77-0D-00-6B"},
               Count, Folder / "sim.err") {
        for (int K = 1; K <= Count; ++K)
            FLinks.push_back(Folder / ("panel" + std::to_string(K)));
    }
    const std::vector<std::string>& Links() const { return FLinks; }

private:
    TSimProcess FSim;
    std::vector<std::string> FLinks;
};

struct TRun {
    double WallSeconds = 0;
    double CpuSeconds = 0;
    double MaxRssMiB = 0;
    int ExitCode = -1;
    std::string Err;
};

// px80flash-cli flash of the example program at 57600 bit/s into every panel of Sim, with its
// output in files (off a terminal: plain lines).
TRun Flash(const TGangPanels& Sim, const TBenchFolder& Folder, const std::string& Name) {
    std::vector<std::string> Arguments{PX80_CLI, "flash", "--baud", "57600"};
    for (const std::string& Link : Sim.Links()) {
        Arguments.push_back("--port");
        Arguments.push_back(Link);
    }
    Arguments.push_back(PX80_EXAMPLES "/program.hex");
    TChildStreams Streams;
    Streams.Stdout = Folder / (Name + ".out");
    Streams.Stderr = Folder / (Name + ".err");
    const std::string Err = Streams.Stderr;
    const auto Start = std::chrono::steady_clock::now();
    const pid_t Pid = Spawn(Arguments, Folder.ChildEnvironment(), Streams);
    int Status = 0;
    rusage Usage{};
    while (::wait4(Pid, &Status, 0, &Usage) < 0 && errno == EINTR) {
    }
    TRun Run;
    Run.WallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    Run.CpuSeconds = static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
                     static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
    Run.MaxRssMiB = static_cast<double>(Usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    Run.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    std::ifstream ErrFile(Err);
    std::stringstream Text;
    Text << ErrFile.rdbuf();
    Run.Err = Text.str();
    return Run;
}

void BM_GangVsOne(benchmark::State& State) {
    const int Panels = static_cast<int>(State.range(0));
    for (auto _ : State) {
        double Load[3] = {0, 0, 0};
        ::getloadavg(Load, 3);
        TBenchFolder Folder("px80-gang");
        TRun Gang;
        {
            TGangPanels Sim(Folder, Panels);
            Gang = Flash(Sim, Folder, "gang");
        }
        TRun One;
        {
            TGangPanels Sim(Folder, 1);
            One = Flash(Sim, Folder, "one");
        }
        State.SetIterationTime(Gang.WallSeconds);
        if (Gang.ExitCode != 0 || One.ExitCode != 0) {
            const std::string Why = "a download failed: " + Gang.Err + One.Err;
            State.SkipWithError(Why.c_str());
            break;
        }
        State.counters["load1_before"] = Load[0];
        State.counters["one_s"] = One.WallSeconds;
        State.counters["gang_s"] = Gang.WallSeconds;
        State.counters["ratio"] = Gang.WallSeconds / One.WallSeconds;
        State.counters["gang_cpu_s"] = Gang.CpuSeconds;
        // CPU of the programmer per panel, as a share of one core over the gang's wall time.
        State.counters["cpu_pct_per_panel"] = 100.0 * Gang.CpuSeconds / (Gang.WallSeconds * Panels);
        State.counters["one_cpu_pct"] = 100.0 * One.CpuSeconds / One.WallSeconds;
        State.counters["gang_maxrss_MiB"] = Gang.MaxRssMiB;
        State.counters["one_maxrss_MiB"] = One.MaxRssMiB;
    }
}

} // namespace

BENCHMARK(BM_GangVsOne)->Arg(8)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
