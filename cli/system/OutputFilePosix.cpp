#include "cli/system/OutputFile.h"

#include "cli/ExitCodes.h"
#include "core/RandomSuffix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t PieceSize = 65536;
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file that a stop signal removes before the program ends; null while there is
// none. Read by the signal handler, so it must be lock-free.
std::atomic<const char*> GTemporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

extern "C" void StopWhileWriting(int) {
    if (const char* Name = GTemporary.load())
        ::unlink(Name);
    ::_exit(ExitInterrupted);
}

sigset_t StopSet() {
    sigset_t Set;
    sigemptyset(&Set);
    for (const int Signal : StopSignals)
        sigaddset(&Set, Signal);
    return Set;
}

// The stop signals while an output is written. They are held back while the temporary file is
// created, renamed or removed, so that the handler always knows whether there is one; in
// between, Allow lets them end the program (a named pipe without a reader may keep the write
// waiting). What the caller had before is restored at the end; a signal that came while held
// back is dropped then, since the write it would have stopped has finished.
class TWriteSignals {
public:
    TWriteSignals() {
        const sigset_t Set = StopSet();
        pthread_sigmask(SIG_BLOCK, &Set, &FOldMask);
        struct sigaction Action {};
        Action.sa_handler = StopWhileWriting;
        Action.sa_mask = Set;
        for (std::size_t i = 0; i < std::size(StopSignals); ++i)
            sigaction(StopSignals[i], &Action, &FOldActions[i]);
    }
    ~TWriteSignals() {
        Hold();
        const sigset_t Set = StopSet();
        const timespec Now{0, 0};
        while (sigtimedwait(&Set, nullptr, &Now) > 0) {
        }
        for (std::size_t i = 0; i < std::size(StopSignals); ++i)
            sigaction(StopSignals[i], &FOldActions[i], nullptr);
        pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    }
    TWriteSignals(const TWriteSignals&) = delete;
    TWriteSignals& operator=(const TWriteSignals&) = delete;

    void Allow() {
        const sigset_t Set = StopSet();
        pthread_sigmask(SIG_UNBLOCK, &Set, nullptr);
    }
    void Hold() {
        const sigset_t Set = StopSet();
        pthread_sigmask(SIG_BLOCK, &Set, nullptr);
    }

private:
    sigset_t FOldMask{};
    struct sigaction FOldActions[std::size(StopSignals)]{};
};

std::string FolderOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of('/');
    if (Slash == std::string::npos)
        return ".";
    if (Slash == 0)
        return "/";
    return Path.substr(0, Slash);
}

// Where Name leads after following symbolic links; a dangling link leads to the name it points
// at, which is then created.
std::string FinalTarget(const std::string& Name) {
    std::string Path = Name;
    for (int Hops = 0; Hops < 40; ++Hops) {
        struct stat Info {};
        if (::lstat(Path.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode))
            return Path;
        std::string Link(4096, '\0');
        const ssize_t Length = ::readlink(Path.c_str(), Link.data(), Link.size());
        if (Length <= 0 || static_cast<std::size_t>(Length) >= Link.size())
            return Path;
        Link.resize(static_cast<std::size_t>(Length));
        if (Link.front() == '/' || Path.find('/') == std::string::npos)
            Path = Link;
        else
            Path = FolderOf(Path) + "/" + Link;
    }
    return Path; // a loop: stat reports it
}

[[noreturn]] void Fail(const std::string& FileName, std::string Reason) {
    throw TOutputError(FileName == "-" ? "Unable to write to standard output"
                                       : "Unable to write to " + FileName,
                       std::move(Reason));
}

std::string SystemReason(const std::string& Name, int Cause) {
    return Name + ": " + std::strerror(Cause);
}

// Writes all of Bytes to Fd; false with errno set when that fails.
bool WriteAll(int Fd, const std::string& Bytes, const std::string& Written) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        const std::size_t Piece = std::min(PieceSize, Bytes.size() - Done);
        const ssize_t Got = ::write(Fd, Bytes.data() + Done, Piece);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0) {
            if (Got == 0)
                errno = EIO;
            return false;
        }
        Done += static_cast<std::size_t>(Got);
        OutputPieceWritten(Written);
    }
    return true;
}

// The descriptor a name stands for: "/dev/stdout" (1), "/dev/stderr" (2), "/dev/fd/N" and
// "/proc/self/fd/N" (N); -1 for any other name.
int NamedDescriptor(const std::string& FileName) {
    if (FileName == "/dev/stdout")
        return STDOUT_FILENO;
    if (FileName == "/dev/stderr")
        return STDERR_FILENO;
    for (const std::string Folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (FileName.rfind(Folder, 0) != 0)
            continue;
        const std::string Number = FileName.substr(Folder.size());
        if (Number.empty() || Number.size() > 9 ||
            Number.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoi(Number);
    }
    return -1;
}

// Writes to a descriptor the program was given, where it stands: a file opened for appending
// keeps what it holds, a pipe gets the bytes as they are.
void WriteDescriptor(const std::string& FileName, int Fd, const std::string& Bytes) {
    const std::string Name = FileName == "-" ? "standard output" : FileName;
    if (Fd == STDOUT_FILENO)
        std::fflush(stdout);
    if (::fcntl(Fd, F_GETFL) < 0)
        Fail(FileName, Name + ": the descriptor " + std::to_string(Fd) + " is not open");
    TWriteSignals Signals;
    Signals.Allow();
    if (!WriteAll(Fd, Bytes, FileName))
        Fail(FileName, SystemReason(Name, errno));
}

void WriteInPlace(const std::string& FileName, const std::string& Target,
                  const std::string& Bytes) {
    TWriteSignals Signals;
    Signals.Allow(); // opening a named pipe waits for its reader
    const int Fd = ::open(Target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0) {
        const int Cause = errno;
        Fail(FileName, Cause == EACCES || Cause == EPERM ? "no permission to write " + FileName
                                                         : SystemReason(FileName, Cause));
    }
    const bool Ok = WriteAll(Fd, Bytes, Target);
    const int Cause = errno;
    ::close(Fd);
    if (!Ok)
        Fail(FileName, SystemReason(FileName, Cause));
}

void ReplaceAtomically(const std::string& FileName, const std::string& Target,
                       const struct stat* Existing, const std::string& Bytes) {
    const std::string Folder = FolderOf(Target);
    TWriteSignals Signals;

    // O_EXCL: a name of our own; 0666 lets the umask decide the mode of a new file, as it does
    // for any file a program creates.
    std::string Temporary;
    int Fd = -1;
    for (int Attempt = 0; Fd < 0 && Attempt < 100; ++Attempt) {
        Temporary = Target + "." + RandomSuffix();
        Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (Fd < 0 && errno != EEXIST)
            break;
    }
    if (Fd < 0) {
        const int Cause = errno;
        if (Cause == ENOENT)
            Fail(FileName, "the folder " + Folder + " does not exist");
        if (Cause == EACCES || Cause == EPERM)
            Fail(FileName, "no permission to write in the folder " + Folder);
        Fail(FileName, SystemReason(Folder, Cause));
    }
    GTemporary.store(Temporary.c_str());
    // Whatever way this ends, the temporary file does not outlive it under its own name.
    bool Renamed = false;
    struct TCleanUp {
        TWriteSignals& Signals;
        const std::string& Temporary;
        int& Fd;
        bool& Renamed;
        ~TCleanUp() {
            Signals.Hold();
            if (Fd >= 0)
                ::close(Fd);
            if (!Renamed)
                ::unlink(Temporary.c_str());
            GTemporary.store(nullptr);
        }
    } CleanUp{Signals, Temporary, Fd, Renamed};

    // A file that is replaced keeps its permissions (and, for root, its owner).
    if (Existing) {
        ::fchmod(Fd, Existing->st_mode & 0777);
        if (::geteuid() == 0)
            (void)!::fchown(Fd, Existing->st_uid, Existing->st_gid);
    }

    Signals.Allow();
    bool Ok = WriteAll(Fd, Bytes, Temporary) && ::fsync(Fd) == 0;
    int Cause = errno;
    Signals.Hold();
    const int Closing = Fd;
    Fd = -1;
    if (::close(Closing) != 0 && Ok) {
        Ok = false;
        Cause = errno;
    }
    if (Ok && ::rename(Temporary.c_str(), Target.c_str()) != 0) {
        Ok = false;
        Cause = errno;
    }
    Renamed = Ok;
    if (!Ok)
        Fail(FileName, SystemReason(FileName, Cause));

    // The new name must survive a power cut as well as the bytes.
    const int FolderFd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FolderFd >= 0) {
        ::fsync(FolderFd);
        ::close(FolderFd);
    }
}

} // namespace

bool IsStandardOutputName(const std::string& FileName) {
    return FileName == "-" || NamedDescriptor(FileName) == STDOUT_FILENO;
}

void WriteOutputFile(const std::string& FileName, const std::string& Bytes) {
    if (FileName == "-") {
        WriteDescriptor(FileName, STDOUT_FILENO, Bytes);
        return;
    }
    // Never replaced: the descriptor may be a file opened for appending or a pipe, and the
    // name would lead to a new file instead.
    if (const int Fd = NamedDescriptor(FileName); Fd >= 0) {
        WriteDescriptor(FileName, Fd, Bytes);
        return;
    }
    const std::string Target = FinalTarget(FileName);
    struct stat Info {};
    if (::stat(Target.c_str(), &Info) != 0) {
        const int Cause = errno;
        if (Cause != ENOENT)
            Fail(FileName, Cause == EACCES ? "no permission to reach " + FileName
                                           : SystemReason(FileName, Cause));
        ReplaceAtomically(FileName, Target, nullptr, Bytes);
        return;
    }
    if (S_ISDIR(Info.st_mode))
        Fail(FileName, FileName + " is a folder");
    if (S_ISREG(Info.st_mode))
        ReplaceAtomically(FileName, Target, &Info, Bytes);
    else
        WriteInPlace(FileName, Target, Bytes);
}
