/*
 * Simulated presence contacts: the ioctl defined here stands in for the system's across the
 * process. It answers the four modem-line requests from a per-link record, kept in a map under one
 * mutex, and hands every other call on to the next ioctl definition. Attach and SetClosed write
 * those records. Each answered request finds its record by matching the terminal's device number
 * against what each link leads to at that moment.
 */
#include "ShiftContacts.h"

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct TContact {
    bool Closed = false;
    // Only DTR and RTS are ever stored here; any other bit a caller sets is dropped.
    int Outputs = 0; // TIOCM_DTR | TIOCM_RTS as last set
};

std::mutex& Lock() {
    // Function-local statics are built on first use, so they exist however early the first ioctl
    // call comes.
    static std::mutex Mutex;
    return Mutex;
}

// Link -> contact; guarded by Lock().
std::map<std::string, TContact>& Contacts() {
    static std::map<std::string, TContact> Map;
    return Map;
}

using TIoctl = int (*)(int, unsigned long, ...);

int SystemIoctl(int Fd, unsigned long Request, void* Argument) {
    // The next definition: the C library's, or a sanitizer's that wraps it.
    static const TIoctl Next = reinterpret_cast<TIoctl>(::dlsym(RTLD_NEXT, "ioctl"));
    if (Next)
        return Next(Fd, Request, Argument);
    // When no next definition is found, the request goes straight to the kernel.
    return static_cast<int>(::syscall(SYS_ioctl, Fd, Request, Argument));
}

// The contact whose link leads to Fd's terminal; Lock() held.
TContact* ContactOf(int Fd) {
    auto& Map = Contacts();
    if (Map.empty())
        return nullptr;
    struct stat Actual {};
    if (::fstat(Fd, &Actual) != 0 || !S_ISCHR(Actual.st_mode))
        return nullptr;
    for (auto& [Link, Contact] : Map) {
        struct stat Wanted {};
        // stat follows the link, so a pulled adapter's dangling link fails here and its terminal
        // is left to the system.
        if (::stat(Link.c_str(), &Wanted) == 0 && S_ISCHR(Wanted.st_mode) &&
            Wanted.st_rdev == Actual.st_rdev)
            return &Contact;
    }
    return nullptr;
}

} // namespace

namespace shiftcontacts {

void Attach(const std::string& Link) {
    std::lock_guard Guard(Lock());
    // Attaching again resets the contact to open with no outputs.
    Contacts()[Link] = TContact{};
}

void SetClosed(const std::string& Link, bool Closed) {
    std::lock_guard Guard(Lock());
    Contacts()[Link].Closed = Closed;
}

} // namespace shiftcontacts

extern "C" int ioctl(int Fd, unsigned long Request, ...) noexcept {
    va_list Arguments;
    va_start(Arguments, Request);
    void* Argument = va_arg(Arguments, void*);
    va_end(Arguments);
    const bool ModemRequest =
        Request == TIOCMBIS || Request == TIOCMBIC || Request == TIOCMSET || Request == TIOCMGET;
    if (!ModemRequest)
        return SystemIoctl(Fd, Request, Argument);
    std::unique_lock Guard(Lock());
    TContact* Contact = ContactOf(Fd);
    if (!Contact) {
        Guard.unlock();
        return SystemIoctl(Fd, Request, Argument);
    }
    int* Bits = static_cast<int*>(Argument);
    // Every answered request reads or writes an int through the argument, so a null one fails with
    // EFAULT.
    if (!Bits) {
        errno = EFAULT;
        return -1;
    }
    const int Outputs = TIOCM_DTR | TIOCM_RTS;
    switch (Request) {
    case TIOCMBIS:
        Contact->Outputs |= *Bits & Outputs;
        break;
    case TIOCMBIC:
        Contact->Outputs &= ~(*Bits & Outputs);
        break;
    case TIOCMSET:
        Contact->Outputs = *Bits & Outputs;
        break;
    // For TIOCMGET, with DTR set and the contact closed the answer is DTR|DSR|CTS|CAR; with it
    // open, just DTR.
    default:
        *Bits = Contact->Outputs | (Contact->Closed ? TIOCM_DSR | TIOCM_CTS | TIOCM_CAR : 0);
        break;
    }
    return 0;
}
