// A stand-in for the modem lines that pseudo-terminals lack, for tests only: loaded with
// LD_PRELOAD into the programmer, it answers the modem-line requests (TIOCMBIS, TIOCMBIC,
// TIOCMSET, TIOCMGET) made on one terminal and passes them to the simulated panel through two
// files. Every other request, and every other descriptor, goes to the system as usual.
//
//   PX80_LINETAP_DEVICE  the terminal whose lines are simulated (a path; links are followed)
//   PX80_LINETAP_LOG     each change of an output line is appended as "dtr=1 <ns>" or
//                        "rts=0 <ns>", <ns> being CLOCK_MONOTONIC in nanoseconds, one write a
//                        line, before the request returns
//   PX80_LINETAP_INPUT   optional: the input lines, e.g. "cts=1 dsr=0 dcd=1 ri=0"; a line not
//                        named, or a missing file, is deasserted
//
// The output lines start deasserted and are kept in this process.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

using TIoctl = int (*)(int, unsigned long, ...);

TIoctl RealIoctl() {
    static TIoctl Real = reinterpret_cast<TIoctl>(dlsym(RTLD_NEXT, "ioctl"));
    return Real;
}

std::mutex& Lock() {
    static std::mutex Mutex;
    return Mutex;
}

int GOutputs = 0; // TIOCM_DTR | TIOCM_RTS as last set, guarded by Lock()

bool IsTappedDevice(int Fd) {
    const char* Device = std::getenv("PX80_LINETAP_DEVICE");
    if (!Device || !*Device)
        return false;
    struct stat Wanted {};
    struct stat Actual {};
    if (::stat(Device, &Wanted) != 0 || ::fstat(Fd, &Actual) != 0)
        return false;
    return S_ISCHR(Actual.st_mode) && Actual.st_rdev == Wanted.st_rdev;
}

void LogChange(const char* Name, bool Asserted) {
    const char* Log = std::getenv("PX80_LINETAP_LOG");
    if (!Log || !*Log)
        return;
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    char Line[64];
    const int Length =
        std::snprintf(Line, sizeof(Line), "%s=%d %lld\n", Name, Asserted ? 1 : 0,
                      static_cast<long long>(Now.tv_sec) * 1000000000LL + Now.tv_nsec);
    const int Fd = ::open(Log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (Fd < 0)
        return;
    [[maybe_unused]] const ssize_t Written = ::write(Fd, Line, static_cast<std::size_t>(Length));
    ::close(Fd);
}

int InputLines() {
    const char* Input = std::getenv("PX80_LINETAP_INPUT");
    if (!Input || !*Input)
        return 0;
    const int Fd = ::open(Input, O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return 0;
    char Buffer[256] = {};
    const ssize_t Got = ::read(Fd, Buffer, sizeof(Buffer) - 1);
    ::close(Fd);
    if (Got <= 0)
        return 0;
    const std::string Text(Buffer, static_cast<std::size_t>(Got));
    int Bits = 0;
    if (Text.find("cts=1") != std::string::npos)
        Bits |= TIOCM_CTS;
    if (Text.find("dsr=1") != std::string::npos)
        Bits |= TIOCM_DSR;
    if (Text.find("dcd=1") != std::string::npos)
        Bits |= TIOCM_CAR;
    if (Text.find("ri=1") != std::string::npos)
        Bits |= TIOCM_RNG;
    return Bits;
}

// Sets the output lines to Wanted (DTR and RTS only), logging each line the request names.
void SetOutputs(int Named, int Wanted) {
    for (const auto& [Bit, Name] : {std::pair{TIOCM_DTR, "dtr"}, std::pair{TIOCM_RTS, "rts"}}) {
        if (!(Named & Bit))
            continue;
        GOutputs = (GOutputs & ~Bit) | (Wanted & Bit);
        LogChange(Name, (Wanted & Bit) != 0);
    }
}

} // namespace

extern "C" int ioctl(int Fd, unsigned long Request, ...) noexcept {
    va_list Arguments;
    va_start(Arguments, Request);
    void* Argument = va_arg(Arguments, void*);
    va_end(Arguments);

    const bool ModemRequest =
        Request == TIOCMBIS || Request == TIOCMBIC || Request == TIOCMSET || Request == TIOCMGET;
    if (!ModemRequest || !IsTappedDevice(Fd)) {
        TIoctl Real = RealIoctl();
        if (!Real) {
            errno = ENOSYS;
            return -1;
        }
        return Real(Fd, Request, Argument);
    }
    int* Bits = static_cast<int*>(Argument);
    if (!Bits) {
        errno = EFAULT;
        return -1;
    }
    std::lock_guard Guard(Lock());
    const int Lines = TIOCM_DTR | TIOCM_RTS;
    switch (Request) {
    case TIOCMBIS:
        SetOutputs(*Bits & Lines, Lines);
        break;
    case TIOCMBIC:
        SetOutputs(*Bits & Lines, 0);
        break;
    case TIOCMSET:
        SetOutputs(Lines, *Bits);
        break;
    default:
        *Bits = GOutputs | InputLines();
        break;
    }
    return 0;
}
