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

extern char** environ;

namespace {

class TTempFolder {
public:
    TTempFolder() {
        std::string Template =
            (std::filesystem::temp_directory_path() / "px80-gang-XXXXXX").string();
        if (!::mkdtemp(Template.data()))
            throw std::runtime_error("mkdtemp failed");
        FPath = Template;
        std::filesystem::create_directory(FPath + "/config");
    }
    ~TTempFolder() {
        std::error_code Error;
        std::filesystem::remove_all(FPath, Error);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

private:
    std::string FPath;
};

// Environment of the children: this one, with a settings folder of their own.
std::vector<std::string> ChildEnvironment(const TTempFolder& Folder) {
    std::vector<std::string> Environment;
    for (char** Entry = environ; *Entry; ++Entry)
        if (std::strncmp(*Entry, "XDG_CONFIG_HOME=", 16) != 0)
            Environment.emplace_back(*Entry);
    Environment.push_back("XDG_CONFIG_HOME=" + Folder / "config");
    return Environment;
}

pid_t Spawn(std::vector<std::string> Arguments, const TTempFolder& Folder,
            posix_spawn_file_actions_t* Actions) {
    std::vector<char*> Argv;
    for (std::string& Argument : Arguments)
        Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    std::vector<std::string> Environment = ChildEnvironment(Folder);
    std::vector<char*> Envp;
    for (std::string& Entry : Environment)
        Envp.push_back(Entry.data());
    Envp.push_back(nullptr);
    pid_t Pid = -1;
    const int Error = posix_spawn(&Pid, Argv[0], Actions, nullptr, Argv.data(), Envp.data());
    if (Error != 0)
        throw std::runtime_error("cannot start " + Arguments[0] + ": " + std::strerror(Error));
    return Pid;
}

// m16c-bootsim serving Count paced panels that hold the older example program, with links
// Folder/panel1..panelCount.
class TSimProcess {
public:
    TSimProcess(const TTempFolder& Folder, int Count) {
        int Pipe[2];
        if (::pipe(Pipe) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
        posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
        // Its notes on the links stay out of the report.
        const std::string Notes = Folder / "sim.err";
        posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, Notes.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        try {
            FPid = Spawn({PX80_BOOTSIM, "--count", std::to_string(Count), "--link-prefix",
                          Folder / "panel", "--pace", "--image", PX80_EXAMPLES "/old_program.hex",
                          "--id", "A3-5C-19-77-0D-00-6B"},
                         Folder, &Actions);
        } catch (...) {
            posix_spawn_file_actions_destroy(&Actions);
            ::close(Pipe[0]);
            ::close(Pipe[1]);
            throw;
        }
        posix_spawn_file_actions_destroy(&Actions);
        ::close(Pipe[1]);
        // One terminal path a line, once every panel serves.
        int Lines = 0;
        char C;
        while (Lines < Count && ::read(Pipe[0], &C, 1) == 1)
            Lines += C == '\n';
        ::close(Pipe[0]);
        if (Lines < Count)
            throw std::runtime_error("m16c-bootsim did not start its panels");
        for (int K = 1; K <= Count; ++K)
            FLinks.push_back(Folder / ("panel" + std::to_string(K)));
    }
    ~TSimProcess() {
        ::kill(FPid, SIGTERM);
        int Status = 0;
        ::waitpid(FPid, &Status, 0);
    }
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;
    const std::vector<std::string>& Links() const { return FLinks; }

private:
    pid_t FPid = -1;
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
TRun Flash(const TSimProcess& Sim, const TTempFolder& Folder, const std::string& Name) {
    std::vector<std::string> Arguments{PX80_CLI, "flash", "--baud", "57600"};
    for (const std::string& Link : Sim.Links()) {
        Arguments.push_back("--port");
        Arguments.push_back(Link);
    }
    Arguments.push_back(PX80_EXAMPLES "/program.hex");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    const std::string Out = Folder / (Name + ".out");
    const std::string Err = Folder / (Name + ".err");
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, Out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, Err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto Start = std::chrono::steady_clock::now();
    const pid_t Pid = Spawn(Arguments, Folder, &Actions);
    posix_spawn_file_actions_destroy(&Actions);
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
        TTempFolder Folder;
        TRun Gang;
        {
            TSimProcess Sim(Folder, Panels);
            Gang = Flash(Sim, Folder, "gang");
        }
        TRun One;
        {
            TSimProcess Sim(Folder, 1);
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
