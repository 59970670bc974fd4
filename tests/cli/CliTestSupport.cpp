/*
 * Supports tests that run the built command-line program as a child process and check its output.
 * RunProgram makes the pipes (or a pseudo-terminal for standard error), then builds argv and the
 * environment with the XDG folders before forking. The child rewires its descriptors in SetUpChild
 * and calls execve, while the parent reads both streams in Collect until they close or the timeout
 * passes, then reaps the exit status. Around this sit temporary folders that remove themselves,
 * image building, simulated panels, file reading and writing, and the fixed lines a default
 * session prints.
 */
#include "tests/cli/CliTestSupport.h"

#include "cli/system/OutputFile.h"
#include "image/LanguageMerge.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clitest {

std::string Example(const std::string& Name) {
    return std::string(PX80_EXAMPLES_DIR) + "/" + Name;
}

std::string CliPath() {
    return PX80_CLI_PATH;
}

namespace {

// The temporary folder, unless a folder above it is closed to other users; /tmp then.
std::filesystem::path FolderForOthers() {
    const std::filesystem::path Temporary = std::filesystem::temp_directory_path();
    // Every folder from the temporary folder up to the root must be searchable by others
    // (S_IXOTH), or another user could not reach a folder made below it.
    for (std::filesystem::path At = Temporary; !At.empty(); At = At.parent_path()) {
        struct stat Info {};
        if (::stat(At.c_str(), &Info) != 0 || (Info.st_mode & S_IXOTH) == 0)
            return "/tmp";
        // The root's parent_path is the root itself, so without this break the loop would never
        // end.
        if (At == At.root_path())
            break;
    }
    return Temporary;
}

} // namespace

// mkdtemp fills in the XXXXXX and creates the folder with mode 0700. ForOthers widens it to 0755
// so another user can enter and read it.
TTempDir::TTempDir(TAccess Access) {
    const std::filesystem::path Parent =
        Access == ForOthers ? FolderForOthers() : std::filesystem::temp_directory_path();
    std::string Template = (Parent / "px80-cli-test-XXXXXX").string();
    // mkdtemp writes the chosen name back into the buffer, which is why the string's own storage
    // is passed.
    if (!::mkdtemp(Template.data()))
        throw std::runtime_error("mkdtemp failed");
    FPath = Template;
    if (Access == ForOthers)
        ::chmod(FPath.c_str(), 0755);
}

// Uses the error_code overload so the destructor never throws; a failed removal is ignored.
TTempDir::~TTempDir() {
    std::error_code Error;
    std::filesystem::remove_all(FPath, Error);
}

namespace {

// Index 0 is the read end and index 1 the write end; -1 marks an end that is closed.
struct TChildPipes {
    int Out[2] = {-1, -1};
    int Err[2] = {-1, -1}; // with a terminal: Err[0] the master, Err[1] the slave
};

// Each closed end is set to -1, so calling this twice on the same pair does nothing.
void ClosePair(int Pair[2]) {
    for (int i = 0; i < 2; ++i)
        if (Pair[i] >= 0) {
            ::close(Pair[i]);
            Pair[i] = -1;
        }
}

// The user's settings folder of every program the tests run: an empty one of their own, so
// that a settings file of whoever runs the tests maps no port.
const std::string& ConfigHome() {
    // A function-local static, made on first use and removed when the test program exits, so every
    // run shares the same empty folder.
    static const TTempDir Folder;
    return Folder.Path();
}

// The state folder (backups) of every program the tests run, unless a test names its own.
const std::string& StateHome() {
    static const TTempDir Folder;
    return Folder.Path();
}

// This process's environment with XDG_CONFIG_HOME set to Config and XDG_STATE_HOME (where
// backups go) to State, made before the fork: the child of a process with threads may not
// allocate.
std::vector<std::string> ChildEnvironment(const std::string& Config, const std::string& State) {
    std::vector<std::string> Environment;
    // Any inherited XDG_CONFIG_HOME or XDG_STATE_HOME entry is dropped, so the two appended
    // entries are the only ones. The counts 16 and 15 are the prefix lengths, including the "=".
    for (char** Entry = environ; *Entry; ++Entry)
        if (std::strncmp(*Entry, "XDG_CONFIG_HOME=", 16) != 0 &&
            std::strncmp(*Entry, "XDG_STATE_HOME=", 15) != 0)
            Environment.emplace_back(*Entry);
    Environment.push_back("XDG_CONFIG_HOME=" + Config);
    Environment.push_back("XDG_STATE_HOME=" + State);
    return Environment;
}

// Child side: standard output and error to the pipes, into the working folder.
void SetUpChild(TChildPipes& Pipes, const TRunOptions& Options) {
    ::dup2(Pipes.Out[1], STDOUT_FILENO);
    ::dup2(Pipes.Err[1], STDERR_FILENO);
    ::close(Pipes.Out[0]);
    ::close(Pipes.Out[1]);
    ::close(Pipes.Err[0]);
    ::close(Pipes.Err[1]);
    // This runs after the pipes are in place, so a pair for descriptor 1 or 2 replaces the pipe.
    // Where both numbers match, clearing FD_CLOEXEC is what keeps the descriptor open across exec.
    for (const auto& [Child, Ours] : Options.Descriptors) {
        if (Child == Ours)
            ::fcntl(Child, F_SETFD, 0);
        else
            ::dup2(Ours, Child); // the copy does not close on exec
    }
    // Standard input is empty unless the test gives one of its own.
    bool InputGiven = false;
    for (const auto& Descriptor : Options.Descriptors)
        InputGiven = InputGiven || Descriptor.first == STDIN_FILENO;
    // With no descriptor 0 given, standard input is /dev/null, so a program that reads input sees
    // end of file at once. If the open fails, the inherited input stays.
    const int Null = InputGiven ? -1 : ::open("/dev/null", O_RDONLY);
    if (Null >= 0) {
        ::dup2(Null, STDIN_FILENO);
        ::close(Null);
    }
    // Exit code 126 marks a failure while setting up the child, kept apart from 127 for a failed
    // exec.
    if (!Options.WorkingDirectory.empty() && ::chdir(Options.WorkingDirectory.c_str()) != 0)
        ::_exit(126);
    // Supplementary groups are dropped and the group is changed while the process still has root's
    // rights; after setuid, both calls would fail.
    if (Options.Group >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(Options.Group) != 0))
        ::_exit(126);
    if (Options.User >= 0 && ::setuid(Options.User) != 0)
        ::_exit(126);
    // Signals as a fresh program gets them.
    sigset_t None;
    // The signal mask and ignored signals survive fork and exec, so they are reset here for the
    // program under test.
    sigemptyset(&None);
    ::sigprocmask(SIG_SETMASK, &None, nullptr);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

// The parent first closes its copies of the write ends; otherwise read would never return 0,
// because the parent itself would still hold a writer.
TRunResult Collect(int Pid, TChildPipes& Pipes, const TRunOptions& Options) {
    ::close(Pipes.Out[1]);
    Pipes.Out[1] = -1;
    ::close(Pipes.Err[1]);
    Pipes.Err[1] = -1;
    TRunResult Result;
    const auto Deadline = std::chrono::steady_clock::now() + Options.Timeout;
    bool OutOpen = true;
    bool ErrOpen = true;
    while (OutOpen || ErrOpen) {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
            Deadline - std::chrono::steady_clock::now());
        // At the deadline the child is killed and reading stops. The waitpid below then reaps it,
        // so Signal is SIGKILL and ExitCode stays -1.
        if (Left.count() <= 0) {
            Result.TimedOut = true;
            ::kill(Pid, SIGKILL);
            break;
        }
        // poll ignores a negative descriptor, so a stream that has already ended drops out of the
        // wait.
        pollfd Fds[2] = {{OutOpen ? Pipes.Out[0] : -1, POLLIN, 0},
                         {ErrOpen ? Pipes.Err[0] : -1, POLLIN, 0}};
        // Each wait lasts at most 100 ms, so the deadline is checked at least that often; with
        // 60000 ms left it waits 100.
        const int Ready = ::poll(Fds, 2, static_cast<int>(std::min<long long>(Left.count(), 100)));
        // An EINTR just loops again; any other poll error ends the reading.
        if (Ready < 0 && errno != EINTR)
            break;
        char Buffer[4096];
        // POLLHUP and POLLERR also lead to a read, so that end of file or an error is seen and the
        // stream is marked closed.
        if (OutOpen && (Fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t Got = ::read(Pipes.Out[0], Buffer, sizeof Buffer);
            if (Got > 0) {
                Result.Out.append(Buffer, static_cast<std::size_t>(Got));
                // The callback gets all the output so far, not just the new chunk, so it can match
                // text that spans two reads.
                if (Options.OnOutput)
                    Options.OnOutput(Result.Out, Pid);
            } else if (Got == 0 || errno != EINTR) {
                OutOpen = false;
            }
        }
        if (ErrOpen && (Fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t Got = ::read(Pipes.Err[0], Buffer, sizeof Buffer);
            if (Got > 0) {
                Result.Err.append(Buffer, static_cast<std::size_t>(Got));
                if (Options.OnError)
                    Options.OnError(Result.Err, Pid);
            } else if (Got == 0 || errno != EINTR) // EIO: the terminal's last writer has gone
                ErrOpen = false;
        }
    }
    int Status = 0;
    // waitpid is retried on EINTR so the child is always reaped.
    while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal leaves ExitCode at -1 and sets Signal instead.
    if (WIFEXITED(Status))
        Result.ExitCode = WEXITSTATUS(Status);
    else if (WIFSIGNALED(Status))
        Result.Signal = WTERMSIG(Status);
    ClosePair(Pipes.Out);
    ClosePair(Pipes.Err);
    return Result;
}

// Every descriptor is made close-on-exec so none leaks into the program under test. Only the dup2
// copies made in SetUpChild survive the exec.
TChildPipes MakePipes(const TRunOptions& Options) {
    TChildPipes Pipes;
    if (::pipe2(Pipes.Out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // openpty takes no close-on-exec flag, so both terminal ends get FD_CLOEXEC afterwards.
    if (Options.ErrTerminal) {
        if (::openpty(&Pipes.Err[0], &Pipes.Err[1], nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        ::fcntl(Pipes.Err[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(Pipes.Err[1], F_SETFD, FD_CLOEXEC);
    } else if (::pipe2(Pipes.Err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    return Pipes;
}

} // namespace

// argv points into the strings of Arguments and envp into Environment, and both outlive the
// execve.
TRunResult RunProgram(const std::vector<std::string>& Arguments, const TRunOptions& Options) {
    TChildPipes Pipes = MakePipes(Options);
    std::vector<char*> Argv;
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);
    std::vector<std::string> Environment =
        ChildEnvironment(Options.ConfigHome.empty() ? ConfigHome() : Options.ConfigHome,
                         Options.StateHome.empty() ? StateHome() : Options.StateHome);
    std::vector<char*> Envp;
    for (std::string& Entry : Environment)
        Envp.push_back(Entry.data());
    Envp.push_back(nullptr);
    std::fflush(nullptr);
    const int Pid = ::fork();
    if (Pid < 0)
        throw std::runtime_error("fork failed");
    // In the child, execve returns only on failure, and the child then exits with 127.
    if (Pid == 0) {
        SetUpChild(Pipes, Options);
        ::execve(Argv[0], Argv.data(), Envp.data());
        ::_exit(127);
    }
    // OnStart runs before any output is read, so a test can start watching or signalling the
    // process from its very start.
    if (Options.OnStart)
        Options.OnStart(Pid);
    return Collect(Pid, Pipes, Options);
}

TRunResult RunCli(const std::vector<std::string>& Arguments, const TRunOptions& Options) {
    std::vector<std::string> Full{CliPath()};
    Full.insert(Full.end(), Arguments.begin(), Arguments.end());
    return RunProgram(Full, Options);
}

TRunResult RunCliFast(const std::vector<std::string>& Arguments, const TRunOptions& Options) {
    std::vector<std::string> Full{PX80_FAST_CLI_PATH};
    Full.insert(Full.end(), Arguments.begin(), Arguments.end());
    return RunProgram(Full, Options);
}

// std::getline drops each line end: "a\n\nb" gives "a", "", "b"; "a\n" gives just "a"; and empty
// text gives no lines.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Result;
    std::istringstream Stream(Text);
    std::string Line;
    while (std::getline(Stream, Line))
        Result.push_back(Line);
    return Result;
}

// A file that cannot be opened yields an empty string rather than an error.
std::string ReadFile(const std::string& FileName) {
    std::ifstream File(FileName, std::ios::binary);
    std::ostringstream Text;
    Text << File.rdbuf();
    return Text.str();
}

// The file is truncated first, and a write failure is not reported.
void WriteFile(const std::string& FileName, const std::string& Bytes) {
    std::ofstream File(FileName, std::ios::binary | std::ios::trunc);
    File << Bytes;
}

std::unique_ptr<TBinaryImage> BuildImage(const std::string& Program,
                                         const std::vector<std::string>& Languages) {
    // The log lines LoadImage writes are discarded.
    TLogLines Log;
    std::unique_ptr<TBinaryImage> Image;
    LoadImage(Program, Languages, Image, Log);
    return Image;
}

std::unique_ptr<TSimulatedPanel> StartPanel(TDeviceOptions Device, const std::string& ImageFile) {
    TSimOptions Options;
    static_cast<TDeviceOptions&>(Options) = Device;
    // A busy scale of exactly 1.0 is cut to 0.01, and any other scale is kept as given.
    if (Device.BusyScale == 1.0)
        Options.BusyScale = 0.01;
    // With an empty ImageFile, no image is loaded and the ID is not set here.
    if (!ImageFile.empty()) {
        Options.ImageFile = Example(ImageFile);
        Options.ID = ParseSoftwareIDBytes(ExampleID);
    }
    auto Panel = std::make_unique<TSimulatedPanel>(Options);
    Panel->Start();
    return Panel;
}

std::string CopyProgramInto(const TTempDir& Dir, const std::vector<std::string>& Files) {
    const std::string Program = Dir / "px80flash-cli";
    std::filesystem::copy_file(CliPath(), Program);
    for (const std::string& File : Files) {
        // Each example is made readable by everyone (0644) so another user can load it.
        std::filesystem::copy_file(Example(File), Dir / File);
        ::chmod((Dir / File).c_str(), 0644);
    }
    return Program;
}

// The Version text goes into the second line.
std::vector<std::string> DefaultSessionLines(const std::string& Version) {
    return {
        "Initialising Communications Interface...Complete",
        "M16C Flash Version String - " + Version,
        "Verifying Software ID...matched OK",
        "Erasing flash program area...Erase complete",
        "Programming Flash Device...Programming complete",
        "Verifying Flash Device...OK",
    };
}

// A is taken by value, so the caller's vector is not changed.
std::vector<std::string> Join(std::vector<std::string> A, const std::vector<std::string>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// Gives one "--port" and its terminal path for each panel, in the panels' order.
std::vector<std::string> PortOptions(const std::vector<std::unique_ptr<TSimulatedPanel>>& Panels) {
    std::vector<std::string> Options;
    for (const auto& Panel : Panels) {
        Options.push_back("--port");
        Options.push_back(Panel->SlavePath());
    }
    return Options;
}

// The low byte of seven times the address: 0xFA000 gives 0x00, 0xFA001 gives 0x07.
std::uint8_t BlockByte(std::uint32_t Address) {
    return static_cast<std::uint8_t>((Address * 7) & 0xFF);
}

std::string BlockFile(const TTempDir& Dir) {
    // All 0x2000 cells from 0xFA000 are set, so the file covers the whole block.
    TBinaryImage Block(0xFA000, 0x2000);
    for (std::uint32_t a = 0xFA000; a < 0xFC000; ++a)
        Block.Cell(a) = BlockByte(a);
    WriteIntelHexFile(Block, Dir / "block.hex");
    return Dir / "block.hex";
}

} // namespace clitest
