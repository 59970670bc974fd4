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

std::string MakeFolder() {
    std::string Template =
        (std::filesystem::temp_directory_path() / "px80-station-XXXXXX").string();
    if (!::mkdtemp(Template.data()))
        throw std::runtime_error("mkdtemp failed");
    std::filesystem::create_directory(Template + "/config");
    return Template;
}

// Starts Arguments with standard output on a pipe (returned in Out) and standard error in
// ErrFile, in an environment with a settings folder of its own.
pid_t Spawn(std::vector<std::string> Arguments, const std::string& Folder, int& Out,
            const std::string& ErrFile) {
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, ErrFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> Argv;
    for (std::string& Argument : Arguments)
        Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    std::vector<std::string> Environment{"XDG_CONFIG_HOME=" + Folder + "/config",
                                         "XDG_STATE_HOME=" + Folder + "/state",
                                         "PATH=/usr/bin:/bin"};
    std::vector<char*> Envp;
    for (std::string& Entry : Environment)
        Envp.push_back(Entry.data());
    Envp.push_back(nullptr);
    pid_t Pid = -1;
    const int Error = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), Envp.data());
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Pipe[1]);
    if (Error != 0)
        throw std::runtime_error("cannot start " + Arguments[0] + ": " + std::strerror(Error));
    Out = Pipe[0];
    return Pid;
}

// Lines of a child's standard output as they come, each with the time it came.
class TLineReader {
public:
    explicit TLineReader(int Fd) : FFd(Fd) {}
    ~TLineReader() { ::close(FFd); }
    // The next line within Timeout; false at the end or on time-out.
    bool Next(std::string& Line, std::chrono::milliseconds Timeout) {
        const auto Deadline = TClock::now() + Timeout;
        for (;;) {
            const auto End = FBuffer.find('\n');
            if (End != std::string::npos) {
                Line = FBuffer.substr(0, End);
                FBuffer.erase(0, End + 1);
                return true;
            }
            const auto Left =
                std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now());
            if (Left.count() <= 0 || FEnded)
                return false;
            pollfd Poll{FFd, POLLIN, 0};
            if (::poll(&Poll, 1, static_cast<int>(Left.count())) <= 0)
                continue;
            char Buffer[4096];
            const ssize_t Got = ::read(FFd, Buffer, sizeof Buffer);
            if (Got <= 0)
                FEnded = true;
            else
                FBuffer.append(Buffer, static_cast<std::size_t>(Got));
        }
    }

private:
    int FFd;
    std::string FBuffer;
    bool FEnded = false;
};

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
    const std::string Folder = MakeFolder();
    const std::string Fifo = Folder + "/control";
    double Load[3] = {0, 0, 0};
    ::getloadavg(Load, 3);
    std::printf("load average before: %.2f\n", Load[0]);

    // The lone flash first, on a panel of its own.
    double LoneSeconds = 0;
    {
        int SimOut = -1;
        const pid_t Sim = Spawn({PX80_BOOTSIM, "--link", Folder + "/lone", "--pace"}, Folder,
                                SimOut, Folder + "/sim.err");
        TLineReader SimLines(SimOut);
        std::string Line;
        SimLines.Next(Line, std::chrono::seconds(10));
        int Out = -1;
        const auto Start = TClock::now();
        const pid_t Flash = Spawn({PX80_CLI, "flash", "--baud", "57600", "--port", Folder + "/lone",
                                   PX80_EXAMPLES "/program.hex"},
                                  Folder, Out, Folder + "/lone.err");
        TLineReader Lines(Out);
        while (Lines.Next(Line, std::chrono::seconds(600))) {
        }
        int Status = 0;
        ::waitpid(Flash, &Status, 0);
        LoneSeconds = Seconds(TClock::now() - Start);
        ::kill(Sim, SIGTERM);
        ::waitpid(Sim, &Status, 0);
        std::printf("lone flash: %.1f s\n", LoneSeconds);
    }

    int SimOut = -1;
    const pid_t Sim = Spawn({PX80_BOOTSIM, "--count", std::to_string(Slots), "--link-prefix",
                             Folder + "/slot", "--pace", "--control", Fifo},
                            Folder, SimOut, Folder + "/sim.err");
    {
        TLineReader SimLines(SimOut);
        std::string Line;
        for (int K = 0; K < Slots; ++K)
            SimLines.Next(Line, std::chrono::seconds(10));
    }
    for (int K = 1; K <= Slots; ++K)
        Control(Fifo, "remove " + std::to_string(K));

    std::vector<std::string> Arguments{PX80_CLI,      "station",
                                       "--baud",      "57600",
                                       "--max-units", std::to_string(Slots * PanelsPerSlot),
                                       "--record",    Folder + "/records.jsonl"};
    std::map<std::string, int> SlotOf;
    for (int K = 1; K <= Slots; ++K) {
        const std::string Port = Folder + "/slot" + std::to_string(K);
        Arguments.push_back("--port");
        Arguments.push_back(Port);
        SlotOf[Port] = K;
    }
    Arguments.push_back(PX80_EXAMPLES "/program.hex");
    int Out = -1;
    const pid_t Station = Spawn(Arguments, Folder, Out, Folder + "/station.err");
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
    while (Lines.Next(Line, std::chrono::seconds(900))) {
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
    ::kill(Sim, SIGTERM);
    int SimStatus = 0;
    ::waitpid(Sim, &SimStatus, 0);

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
    std::error_code Error;
    std::filesystem::remove_all(Folder, Error);
    return 0;
}
