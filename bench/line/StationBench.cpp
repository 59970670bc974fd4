// A station of 8 slots against paced simulated panels (m16c-bootsim --count 8 --pace --control,
// busy times at scale 1: as long as real panels take), the whole example program at 57600
// bit/s. Panels are put on at staggered times, taken off as soon as their download has ended
// and the next put on 0.5 to 2.5 s after the last has gone, four per slot
// (PX80_BENCH_PANELS_PER_SLOT=N for fewer or more); before them, one lone
// flash of the same image, in the same run. A quarter of an hour: run by hand,
//   build/bin/station_bench
//
// Reported: each download's time from its panel going on to its record, against the lone
// flash (aim: at most 1.02 x that + 1 s on average); from its panel going on to the session's
// speed command (aim: at most 0.5 s on average, 1 s at worst), taken when the station prints
// "Initialising Communications Interface...Complete", which follows the echo of that command:
// an upper bound, late by the echo, its pause and the pipe; the station's CPU time (its process:
// user + system) as a share of one core while all 8 slots wait for panels and, per slot, while all
// 8 download; its peak memory (maximum resident set). The simulator runs in a process of its own,
// so none of its time is counted.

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
#include <optional>
#include <random>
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
constexpr int DefaultPanelsPerSlot = 4;
// The station prints this once the panel has echoed the session's speed command.
constexpr const char* SpeedLine = "Initialising Communications Interface...Complete";

int PanelsPerSlot() {
    const char* Text = std::getenv("PX80_BENCH_PANELS_PER_SLOT");
    const int Value = Text ? std::atoi(Text) : 0;
    return Value > 0 ? Value : DefaultPanelsPerSlot;
}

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

    const int Panels = PanelsPerSlot();
    // The lone flash first, on a panel of its own.
    double LoneSeconds = 0;
    double LoneSpeedSeconds = -1;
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
            if (LoneSpeedSeconds < 0 && Line.find(SpeedLine) != std::string::npos)
                LoneSpeedSeconds = Seconds(TClock::now() - Start);
        }
        int Status = 0;
        ::waitpid(Flash, &Status, 0);
        LoneSeconds = Seconds(TClock::now() - Start);
        std::printf("lone flash: %.1f s (start to speed command %.2f s)\n", LoneSeconds,
                    LoneSpeedSeconds);
    }

    const TSimProcess Sim({"--count", std::to_string(Slots), "--link-prefix", Folder / "slot",
                           "--pace", "--control", Fifo},
                          Slots, Folder / "sim.err");
    for (int K = 1; K <= Slots; ++K)
        Control(Fifo, "remove " + std::to_string(K));

    std::vector<std::string> Arguments{PX80_CLI,      "station",
                                       "--baud",      "57600",
                                       "--max-units", std::to_string(Slots * Panels),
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
    std::vector<double> SpeedTimes; // panel on to the session's speed command
    std::vector<double> AfterSpeed; // from there to the record
    std::vector<TClock::time_point> SpeedAt(Slots + 1);
    int Failed = 0;
    int Programming = 0;
    bool Measuring = false;
    double BusyCpuStart = 0;
    TClock::time_point BusyStart;
    double BusyShare = -1;
    // The next panel goes on 0.5 to 2.5 s after the last one has gone, as an operator's hand
    // would: at any point of the slot's probing, not just as it starts to look.
    std::mt19937 Random(27);
    std::uniform_int_distribution<int> HandDelay(500, 2500);
    std::vector<std::optional<TClock::time_point>> InsertAt(Slots + 1);
    // The first panels 1.5 s apart. Each line is timed as it is read, so the lines are read
    // meanwhile.
    for (int K = 1; K <= Slots; ++K)
        InsertAt[K] = TClock::now() + std::chrono::milliseconds(1500) * (K - 1);
    const auto Take = [&](const std::string& Line) {
        const auto Colon = Line.rfind(": ");
        if (Colon == std::string::npos || !SlotOf.count(Line.substr(0, Colon)))
            return;
        const int K = SlotOf[Line.substr(0, Colon)];
        const std::string What = Line.substr(Colon + 2);
        if (What.find(SpeedLine) != std::string::npos) {
            SpeedAt[K] = TClock::now();
            SpeedTimes.push_back(Seconds(SpeedAt[K] - PutOn[K]));
        } else if (What == "Panel on") {
            if (++Programming == Slots && !Measuring && BusyShare < 0) {
                Measuring = true;
                BusyCpuStart = CpuSeconds(Station);
                BusyStart = TClock::now();
            }
        } else if (What == "PASS" || What.rfind("FAIL", 0) == 0) {
            // The record is on the disk before the result is shown.
            Times.push_back(Seconds(TClock::now() - PutOn[K]));
            if (SpeedAt[K] > PutOn[K])
                AfterSpeed.push_back(Seconds(TClock::now() - SpeedAt[K]));
            Failed += What != "PASS";
            if (Measuring) {
                Measuring = false;
                BusyShare =
                    (CpuSeconds(Station) - BusyCpuStart) / Seconds(TClock::now() - BusyStart);
            }
            --Programming;
            Control(Fifo, "remove " + std::to_string(K));
        } else if (What == "Panel off" && Served[K] < Panels) {
            InsertAt[K] = TClock::now() + std::chrono::milliseconds(HandDelay(Random));
        }
    };
    std::string Line;
    auto LastLine = TClock::now();
    for (;;) {
        for (int K = 1; K <= Slots; ++K) {
            if (InsertAt[K] && TClock::now() >= *InsertAt[K]) {
                InsertAt[K].reset();
                Control(Fifo, "insert " + std::to_string(K));
                PutOn[K] = TClock::now();
                ++Served[K];
            }
        }
        if (Lines.Next(Line, 20)) {
            Take(Line);
            LastLine = TClock::now();
            continue;
        }
        siginfo_t Info{};
        if (::waitid(P_PID, static_cast<id_t>(Station), &Info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            Info.si_pid == Station) {
            while (Lines.Next(Line, 1000))
                Take(Line);
            break;
        }
        if (TClock::now() - LastLine > std::chrono::minutes(15))
            break;
    }
    int Status = 0;
    rusage Usage{};
    while (::wait4(Station, &Status, 0, &Usage) < 0 && errno == EINTR) {
    }

    std::sort(Times.begin(), Times.end());
    const double Aim = 1.02 * LoneSeconds + 1.0;
    std::printf("station exit code: %d, downloads: %zu, failed: %d\n",
                WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Times.size(), Failed);
    if (!Times.empty()) {
        double Sum = 0;
        int Within = 0;
        for (const double Time : Times) {
            Sum += Time;
            Within += Time <= Aim;
        }
        const double Mean = Sum / static_cast<double>(Times.size());
        std::printf("panel on to record: min %.1f s, mean %.1f s, max %.1f s; aim for the mean "
                    "%.1f s (1.02 x %.1f + 1): %s; %d of %zu within it\n",
                    Times.front(), Mean, Times.back(), Aim, LoneSeconds,
                    Mean <= Aim ? "met" : "missed", Within, Times.size());
    }
    if (!SpeedTimes.empty()) {
        std::sort(SpeedTimes.begin(), SpeedTimes.end());
        double Sum = 0;
        for (const double Time : SpeedTimes)
            Sum += Time;
        const double Mean = Sum / static_cast<double>(SpeedTimes.size());
        std::printf("panel on to speed command: min %.2f s, mean %.2f s, max %.2f s over %zu; "
                    "aim mean 0.5 s, worst 1 s: %s\n",
                    SpeedTimes.front(), Mean, SpeedTimes.back(), SpeedTimes.size(),
                    Mean <= 0.5 && SpeedTimes.back() <= 1.0 ? "met" : "missed");
    }
    if (!AfterSpeed.empty()) {
        double Sum = 0;
        for (const double Time : AfterSpeed)
            Sum += Time;
        std::printf("speed command to record: mean %.1f s (lone flash: %.1f s)\n",
                    Sum / static_cast<double>(AfterSpeed.size()), LoneSeconds - LoneSpeedSeconds);
    }
    std::printf("station CPU, 8 slots waiting: %.3f %% of one core (aim: at most 0.5 %%)\n",
                100.0 * IdleShare);
    std::printf("station CPU, 8 slots downloading: %.3f %% of one core per slot\n",
                BusyShare < 0 ? -1.0 : 100.0 * BusyShare / Slots);
    std::printf("station peak memory: %.1f MiB\n", static_cast<double>(Usage.ru_maxrss) / 1024.0);
    return 0;
}
