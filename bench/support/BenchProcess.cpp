#include "BenchProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

TBenchFolder::TBenchFolder(const std::string& Prefix) {
    std::string Template = (std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX")).string();
    if (!::mkdtemp(Template.data()))
        throw std::runtime_error("mkdtemp failed");
    FPath = Template;
    std::filesystem::create_directory(FPath + "/config");
}

TBenchFolder::~TBenchFolder() {
    std::error_code Error;
    std::filesystem::remove_all(FPath, Error);
}

std::vector<std::string> TBenchFolder::ChildEnvironment() const {
    std::vector<std::string> Environment;
    for (char** Entry = environ; *Entry; ++Entry)
        if (std::strncmp(*Entry, "XDG_CONFIG_HOME=", 16) != 0 &&
            std::strncmp(*Entry, "XDG_STATE_HOME=", 15) != 0)
            Environment.emplace_back(*Entry);
    Environment.push_back("XDG_CONFIG_HOME=" + FPath + "/config");
    Environment.push_back("XDG_STATE_HOME=" + FPath + "/state");
    return Environment;
}

pid_t Spawn(std::vector<std::string> Arguments, std::vector<std::string> Environment,
            const TChildStreams& Streams, int* Pipe) {
    int Ends[2] = {-1, -1};
    if (Streams.StdoutPipe && ::pipe(Ends) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    const int Flags = O_WRONLY | O_CREAT | (Streams.Append ? O_APPEND : O_TRUNC);
    if (Streams.StdoutPipe) {
        posix_spawn_file_actions_adddup2(&Actions, Ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&Actions, Ends[0]);
        posix_spawn_file_actions_addclose(&Actions, Ends[1]);
    } else if (!Streams.Stdout.empty()) {
        posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, Streams.Stdout.c_str(), Flags,
                                         0600);
    }
    if (!Streams.Stderr.empty())
        posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, Streams.Stderr.c_str(), Flags,
                                         0600);
    std::vector<char*> Argv;
    for (std::string& Argument : Arguments)
        Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    std::vector<char*> Envp;
    for (std::string& Entry : Environment)
        Envp.push_back(Entry.data());
    Envp.push_back(nullptr);
    pid_t Pid = -1;
    const int Error = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), Envp.data());
    posix_spawn_file_actions_destroy(&Actions);
    if (Streams.StdoutPipe)
        ::close(Ends[1]);
    if (Error != 0) {
        if (Streams.StdoutPipe)
            ::close(Ends[0]);
        throw std::runtime_error("cannot start " + Arguments[0] + ": " + std::strerror(Error));
    }
    if (Pipe)
        *Pipe = Ends[0];
    else if (Streams.StdoutPipe)
        ::close(Ends[0]);
    return Pid;
}

TLineReader::~TLineReader() {
    ::close(FFd);
}

bool TLineReader::Next(std::string& Line, int TimeoutMs) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        const auto End = FBuffer.find('\n');
        if (End != std::string::npos) {
            Line = FBuffer.substr(0, End);
            FBuffer.erase(0, End + 1);
            return true;
        }
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
            Deadline - std::chrono::steady_clock::now());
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

TSimProcess::TSimProcess(const std::vector<std::string>& Arguments, int Panels,
                         const std::string& NotesFile) {
    std::vector<std::string> Command{PX80_BOOTSIM};
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    std::vector<std::string> Environment;
    for (char** Entry = environ; *Entry; ++Entry)
        Environment.emplace_back(*Entry);
    TChildStreams Streams;
    Streams.StdoutPipe = true;
    Streams.Stderr = NotesFile;
    Streams.Append = true;
    int Out = -1;
    FPid = Spawn(Command, Environment, Streams, &Out);
    TLineReader Lines(Out);
    std::string Line;
    while (static_cast<int>(FTerminals.size()) < Panels && Lines.Next(Line, 10000))
        FTerminals.push_back(Line);
    if (static_cast<int>(FTerminals.size()) < Panels) {
        Stop();
        throw std::runtime_error("m16c-bootsim did not start its panels");
    }
}

TSimProcess::~TSimProcess() {
    Stop();
}

void TSimProcess::Stop() {
    if (FPid < 0)
        return;
    ::kill(FPid, SIGTERM);
    int Status = 0;
    while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
}
