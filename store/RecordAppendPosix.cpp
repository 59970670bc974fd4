#include "store/RecordAppend.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// SIGPIPE blocked in this thread while it lives: a pipe whose reader has gone away gives
// EPIPE instead of ending the program (which may be flashing other panels meanwhile). A
// SIGPIPE our own write raised is taken off again; one that was pending before stays.
class TPipeSignalBlock {
public:
    TPipeSignalBlock() {
        sigemptyset(&FSet);
        sigaddset(&FSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &FSet, &FOld);
        sigset_t Pending;
        sigemptyset(&Pending);
        FWasPending = sigpending(&Pending) == 0 && sigismember(&Pending, SIGPIPE) == 1;
    }
    ~TPipeSignalBlock() {
        if (FRaised && !FWasPending) {
            const timespec Now{0, 0};
            while (sigtimedwait(&FSet, nullptr, &Now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    TPipeSignalBlock(const TPipeSignalBlock&) = delete;
    TPipeSignalBlock& operator=(const TPipeSignalBlock&) = delete;

    void Raised() { FRaised = true; }

private:
    sigset_t FSet;
    sigset_t FOld;
    bool FWasPending = false;
    bool FRaised = false;
};

class TDescriptor {
public:
    explicit TDescriptor(int Fd) : FFd(Fd) {}
    ~TDescriptor() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return FFd; }
    // Closes now; the system's errno on failure, else 0.
    int Close() {
        const int Fd = FFd;
        FFd = -1;
        // Linux frees the descriptor even when close is interrupted: never close it twice.
        if (::close(Fd) != 0 && errno != EINTR)
            return errno;
        return 0;
    }

private:
    int FFd;
};

// fsync that accepts a descriptor with nothing to flush (a pipe, a terminal).
bool Synced(int Fd) {
    return ::fsync(Fd) == 0 || errno == EINVAL || errno == EROFS;
}

std::string FolderOf(const std::string& FileName) {
    const std::string::size_type Slash = FileName.find_last_of('/');
    if (Slash == std::string::npos)
        return ".";
    if (Slash == 0)
        return "/";
    return FileName.substr(0, Slash);
}

} // namespace

void AppendRecordLine(const std::string& FileName, const std::string& Line) {
    const auto Fail = [&FileName](int ErrorNumber) {
        throw TRecordWriteError(FileName, ErrorNumber);
    };

    struct stat Before {};
    const bool Existed = ::stat(FileName.c_str(), &Before) == 0;

    // O_NONBLOCK only for the open: a named pipe without a reader fails at once (ENXIO)
    // instead of waiting for one. The write itself blocks as usual.
    int Fd;
    do
        Fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    while (Fd < 0 && errno == EINTR);
    if (Fd < 0)
        Fail(errno);
    TDescriptor File(Fd);
    const int Flags = ::fcntl(Fd, F_GETFL);
    if (Flags < 0 || ::fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) < 0)
        Fail(errno);

    // A file whose last line was cut short (a crash elsewhere) gets this line on a line of its
    // own. The lock keeps two appenders from both ending that line.
    bool CutShort = false;
    struct stat Now {};
    if (::fstat(Fd, &Now) == 0 && S_ISREG(Now.st_mode)) {
        while (::flock(Fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // Read through a descriptor of its own: the one appending may not read. A file we may
        // only write is appended to as it is.
        const int Reader = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (Reader >= 0) {
            TDescriptor Read(Reader);
            char Last = '\n';
            if (::fstat(Fd, &Now) == 0 && Now.st_size > 0 &&
                ::pread(Reader, &Last, 1, Now.st_size - 1) == 1 && Last != '\n')
                CutShort = true;
        }
    }
    const std::string Whole = CutShort ? std::string(1, '\n').append(Line) : Line;

    {
        TPipeSignalBlock PipeSignal;
        std::string::size_type Done = 0;
        while (Done < Whole.size()) {
            const ssize_t Written = ::write(Fd, Whole.data() + Done, Whole.size() - Done);
            if (Written < 0 && errno == EINTR)
                continue; // nothing was written: the whole rest goes again, still in one piece
            if (Written <= 0) {
                const int ErrorNumber = Written < 0 ? errno : EIO;
                if (ErrorNumber == EPIPE)
                    PipeSignal.Raised();
                // A line cut short: end it, so that the next line appended starts on its own.
                if (Done > 0 && ::write(Fd, "\n", 1) < 0 && errno == EPIPE)
                    PipeSignal.Raised();
                Fail(ErrorNumber);
            }
            // A short write happens only when the file system runs out of room (or a limit);
            // the rest follows, and the next write tells why when it cannot.
            Done += static_cast<std::string::size_type>(Written);
        }
    }

    if (!Synced(Fd))
        Fail(errno);
    if (const int ErrorNumber = File.Close())
        Fail(ErrorNumber);

    // A new file is on the disk only once its folder's entry is.
    if (!Existed) {
        int Folder;
        do
            Folder = ::open(FolderOf(FileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (Folder < 0 && errno == EINTR);
        // A folder we may write but not read cannot be synced; the line is written all the same.
        if (Folder < 0)
            return;
        TDescriptor FolderFd(Folder);
        if (!Synced(Folder))
            Fail(errno);
    }
}
