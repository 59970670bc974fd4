// A station of 8 slots against paced simulated panels (m16c-bootsim --count 8 --pace --control,
// busy times at scale 1: as long as real panels take), the whole example program at 57600
// bit/s. Panels are put on at staggered times and taken off as soon as their download has
// ended, four per slot; then one lone flash of the same image, in the same run. A quarter of
// an hour: run by hand,
//   build/bin/station_bench
//
// Reported: each download's time from its panel going on to its record, against the lone
// flash (aim: at most 1.05 x that + 1.5 s); the station's CPU time (its process: user +
// system) as a share of one core while all 8 slots wait for panels and, per slot, while all 8
// download; its peak memory (maximum resident set). The simulator runs in a process of its
// own, so none of its time is counted.

#include "BenchProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;
constexpr int Slots = 8;
constexpr int PanelsPerSlot = 4;

// Starts Arguments with standard output on a pipe (returned in Out) and standard error in
// ErrFile, with a settings folder of its own.
pid_t Spawn(const std::vector<std::string>& Arguments, const TBenchFolder& Folder, int& Out,
            const std::string& ErrFile) {
    TChildStreams Streams;
    Streams.StdoutPipe = true;
    Streams.Stderr = ErrFile;
    Streams.Append = true;
    return Spawn(Arguments, Folder.ChildEnvironment(), Streams, &Out);
}

// CPU seconds (user + system) a running process has used, from /proc.
double CpuSeconds(pid_t Pid) {
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
    const auto Close = Text.rfind(')');
    if (Close == std::string::npos)
        return 0;
    std::istringstream Fields(Text.substr(Close + 2));
    std::string Field;
    unsigned long long User = 0, System = 0;
    for (int Index = 3; Fields >> Field; ++Index) {
        if (Index == 14)
            User = std::stoull(Field);
        if (Index == 15) {
            System = std::stoull(Field);
            break;
        }
    }
    return static_cast<double>(User + System) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void Control(const std::string& Fifo, const std::string& Line) {
    std::ofstream File(Fifo);
    File << Line << "\n" << std::flush;
}

double Seconds(TClock::duration Time) {
    return std::chrono::duration<double>(Time).count();
}

} // namespace

int main() {
    const TBenchFolder Folder("px80-station");
    const std::string Fifo = Folder / "control";
    double Load[3] = {0, 0, 0};
    ::getloadavg(Load, 3);
    std::printf("load average before: %.2f\n", Load[0]);

    // The lone flash first, on a panel of its own.
    double LoneSeconds = 0;
    {
        const TSimProcess Sim({"--link", Folder / "lone", "--pace"}, 1, Folder / "sim.err");
        std::string Line;
        int Out = -1;
        const auto Start = TClock::now();
        const pid_t Flash = Spawn({PX80_CLI, "flash", "--baud", "57600", "--port", Folder / "lone",
                                   PX80_EXAMPLES "/program.hex"},
                                  Folder, Out, Folder / "lone.err");
        TLineReader Lines(Out);
        while (Lines.Next(Line, 600000)) {
        }
        int Status = 0;
        ::waitpid(Flash, &Status, 0);
        LoneSeconds = Seconds(TClock::now() - Start);
        std::printf("lone flash: %.1f s\n", LoneSeconds);
    }

    const TSimProcess Sim({"--count", std::to_string(Slots), "--link-prefix", Folder / "slot",
                           "--pace", "--control", Fifo},
                          Slots, Folder / "sim.err");
    for (int K = 1; K <= Slots; ++K)
        Control(Fifo, "remove " + std::to_string(K));

    std::vector<std::string> Arguments{PX80_CLI,      "station",
                                       "--baud",      "57600",
                                       "--max-units", std::to_string(Slots * PanelsPerSlot),
                                       "--record",    Folder / "records.jsonl"};
    std::map<std::string, int> SlotOf;
    for (int K = 1; K <= Slots; ++K) {
        const std::string Port = Folder / "slot" + std::to_string(K);
        Arguments.push_back("--port");
        Arguments.push_back(Port);
        SlotOf[Port] = K;
    }
    Arguments.push_back(PX80_EXAMPLES "/program.hex");
    int Out = -1;
    const pid_t Station = Spawn(Arguments, Folder, Out, Folder / "station.err");
    TLineReader Lines(Out);

    // All 8 slots wait for panels.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double IdleCpuStart = CpuSeconds(Station);
    const auto IdleStart = TClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const double IdleShare =
        (CpuSeconds(Station) - IdleCpuStart) / Seconds(TClock::now() - IdleStart);

    // Panels on, staggered; each taken off as soon as its download has ended, and the next
    // one put on once it has gone.
    std::vector<TClock::time_point> PutOn(Slots + 1);
    std::vector<int> Served(Slots + 1, 0);
    std::vector<double> Times;
    int Failed = 0;
    int Programming = 0;
    bool Measuring = false;
    double BusyCpuStart = 0;
    TClock::time_point BusyStart;
    double BusyShare = -1;
    for (int K = 1; K <= Slots; ++K) {
        Control(Fifo, "insert " + std::to_string(K));
        PutOn[K] = TClock::now();
        ++Served[K];
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    std::string Line;
    while (Lines.Next(Line, 900000)) {
        const auto Colon = Line.rfind(": ");
        if (Colon == std::string::npos || !SlotOf.count(Line.substr(0, Colon)))
            continue;
        const int K = SlotOf[Line.substr(0, Colon)];
        const std::string What = Line.substr(Colon + 2);
        if (What == "Panel on") {
            if (++Programming == Slots && !Measuring && BusyShare < 0) {
                Measuring = true;
                BusyCpuStart = CpuSeconds(Station);
                BusyStart = TClock::now();
            }
        } else if (What == "PASS" || What.rfind("FAIL", 0) == 0) {
            // The record is on the disk before the result is shown.
            Times.push_back(Seconds(TClock::now() - PutOn[K]));
            Failed += What != "PASS";
            if (Measuring) {
                Measuring = false;
                BusyShare =
                    (CpuSeconds(Station) - BusyCpuStart) / Seconds(TClock::now() - BusyStart);
            }
            --Programming;
            Control(Fifo, "remove " + std::to_string(K));
        } else if (What == "Panel off" && Served[K] < PanelsPerSlot) {
            Control(Fifo, "insert " + std::to_string(K));
            PutOn[K] = TClock::now();
            ++Served[K];
        }
    }
    int Status = 0;
    rusage Usage{};
    while (::wait4(Station, &Status, 0, &Usage) < 0 && errno == EINTR) {
    }

    std::sort(Times.begin(), Times.end());
    const double Aim = 1.05 * LoneSeconds + 1.5;
    std::printf("station exit code: %d, downloads: %zu, failed: %d\n",
                WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Times.size(), Failed);
    if (!Times.empty()) {
        double Sum = 0;
        int Within = 0;
        for (const double Time : Times) {
            Sum += Time;
            Within += Time <= Aim;
        }
        std::printf("panel on to record: min %.1f s, mean %.1f s, max %.1f s; aim %.1f s "
                    "(1.05 x %.1f + 1.5), met by %d of %zu\n",
                    Times.front(), Sum / static_cast<double>(Times.size()), Times.back(), Aim,
                    LoneSeconds, Within, Times.size());
    }
    std::printf("station CPU, 8 slots waiting: %.3f %% of one core\n", 100.0 * IdleShare);
    std::printf("station CPU, 8 slots downloading: %.3f %% of one core per slot\n",
                BusyShare < 0 ? -1.0 : 100.0 * BusyShare / Slots);
    std::printf("station peak memory: %.1f MiB\n", static_cast<double>(Usage.ru_maxrss) / 1024.0);
    return 0;
}
