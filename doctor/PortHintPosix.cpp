/*
 * Explains why a serial device might not open, using stat, sysfs, access and /proc so that the
 * device itself is never opened. PortOpenHints checks, in order, existence, terminal class and
 * permission, and only then asks PortHolderHints for competing processes. PortHolderHints puts the
 * kernel's lock holders first, falls back to a UUCP lock file, and then adds the other processes
 * that have the device open. LockHolders and DeviceHolders give back "pid (name)" texts, which the
 * hint builders compare for equality to avoid naming a process twice.
 */
#include "doctor/PortHint.h"

#include "doctor/FileHint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Only decimal digits, and never empty; this is what picks process folders out of /proc and
// descriptor numbers out of fd folders.
bool IsNumber(const std::string& Text) {
    return !Text.empty() &&
           std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string ProcessName(const std::string& Pid) {
    // A process that is gone by now gives an empty name, so Holder yields "812 ()".
    std::ifstream Comm("/proc/" + Pid + "/comm");
    std::string Name;
    std::getline(Comm, Name);
    return Name;
}

std::string Holder(const std::string& Pid) {
    return Pid + " (" + ProcessName(Pid) + ")";
}

std::string GroupName(gid_t Gid) {
    if (const group* Group = ::getgrgid(Gid))
        return Group->gr_name;
    // A group with no entry in the group database is shown by its number.
    return std::to_string(Gid);
}

// The holder named in a UUCP-style lock file (/run/lock/LCK..ttyUSB0), if any.
std::string LockFileHolder(const std::string& DevicePath) {
    // "/dev/ttyUSB0" gives "ttyUSB0", so the lock file looked for is "LCK..ttyUSB0".
    const std::string Name = fs::path(DevicePath).filename().string();
    for (const char* Folder : {"/run/lock/", "/var/lock/"}) {
        std::ifstream Lock(std::string(Folder) + "LCK.." + Name);
        if (!Lock)
            continue;
        std::string Pid;
        Lock >> Pid;
        // Only a text pid counts, read as the first blank-separated token. Our own pid is skipped,
        // and so is a stale file whose process no longer has a /proc entry.
        if (IsNumber(Pid) && Pid != std::to_string(::getpid()) && fs::exists("/proc/" + Pid))
            return Holder(Pid);
    }
    return {};
}

std::vector<std::string> Entries(const std::string& Folder) {
    std::vector<std::string> Names;
    // A folder that cannot be opened, such as another user's fd folder, gives an empty list rather
    // than an error.
    if (DIR* Dir = ::opendir(Folder.c_str())) {
        while (const dirent* Entry = ::readdir(Dir))
            if (IsNumber(Entry->d_name))
                Names.emplace_back(Entry->d_name);
        ::closedir(Dir);
    }
    return Names;
}

std::string LinkTarget(const std::string& Link) {
    char Target[4096];
    // readlink does not terminate the text, so only Length bytes are taken; an error (-1) or an
    // empty target gives an empty string.
    const ssize_t Length = ::readlink(Link.c_str(), Target, sizeof Target - 1);
    return Length > 0 ? std::string(Target, static_cast<std::size_t>(Length)) : std::string();
}

// The index of a pseudo-terminal's slave (/dev/pts/N), or -1 for any other device.
long PtyIndex(const std::string& CanonicalPath) {
    const std::string Prefix = "/dev/pts/";
    // "/dev/pts/3" gives 3, while "/dev/pts/ptmx" gives -1 because its tail is not a number.
    if (CanonicalPath.rfind(Prefix, 0) != 0 || !IsNumber(CanonicalPath.substr(Prefix.size())))
        return -1;
    return std::stol(CanonicalPath.substr(Prefix.size()));
}

// Whether the master descriptor Fd of process Pid belongs to the pseudo-terminal Index. A
// kernel that does not say (no tty-index) counts it as that terminal's master: better leave out
// a holder than blame the line's own far end.
bool IsMasterOf(const std::string& Pid, const std::string& Fd, long Index) {
    std::ifstream Info("/proc/" + Pid + "/fdinfo/" + Fd);
    std::string Line;
    while (std::getline(Info, Line))
        if (Line.rfind("tty-index:", 0) == 0)
            return std::strtol(Line.c_str() + 10, nullptr, 10) == Index;
    return true;
}

// A character device that the kernel files under another class than tty (a memory device, a
// sound card) is no serial port. Pseudo-terminal slaves have no entry there: they count as
// terminals.
bool IsTerminalDevice(const struct stat& Info) {
    if (!S_ISCHR(Info.st_mode))
        return false;
    // The sysfs path is built from the device number, for example "/sys/dev/char/188:0/subsystem",
    // and its link target ends in the class name.
    const std::string Link = "/sys/dev/char/" + std::to_string(major(Info.st_rdev)) + ":" +
                             std::to_string(minor(Info.st_rdev)) + "/subsystem";
    const std::string Class = LinkTarget(Link);
    // No link at all, as with a pseudo-terminal slave, counts as a terminal.
    return Class.empty() || fs::path(Class).filename() == "tty";
}

} // namespace

std::vector<std::string> DeviceHolders(const std::string& DevicePath) {
    std::vector<std::string> Holders;
    std::error_code Error;
    // Resolving symlinks such as /dev/serial/by-id paths makes the path comparable with the fd
    // link targets. A path that does not resolve names no holders.
    const std::string Device = fs::canonical(DevicePath, Error).string();
    if (Error)
        return Holders;
    // Index is non-negative only for a pseudo-terminal slave, and only then is the far-end check
    // made.
    const long Index = PtyIndex(Device);
    const std::string Self = std::to_string(::getpid());
    for (const std::string& Pid : Entries("/proc")) {
        if (Pid == Self)
            continue;
        const std::string FdFolder = "/proc/" + Pid + "/fd";
        bool Holds = false;
        bool FarEnd = false;
        // Another user's process, or one gone meanwhile, lists nothing.
        for (const std::string& Fd : Entries(FdFolder)) {
            const std::string Target = LinkTarget(FdFolder + "/" + Fd);
            if (Target == Device)
                Holds = true;
            else if (Index >= 0 && (Target == "/dev/ptmx" || Target == "/dev/pts/ptmx") &&
                     IsMasterOf(Pid, Fd, Index))
                FarEnd = true;
        }
        // A process that holds both the device and the master of the same terminal is its far end
        // and is left out.
        if (Holds && !FarEnd)
            Holders.push_back(Holder(Pid));
    }
    return Holders;
}

std::vector<std::string> LockHolders(const std::string& DevicePath) {
    std::vector<std::string> Holders;
    struct stat Info {};
    // /proc/locks names a file by the major:minor of its file system (st_dev, not st_rdev) and by
    // its inode, so those are taken from stat.
    if (::stat(DevicePath.c_str(), &Info) != 0)
        return Holders;
    // Lines like "1: FLOCK  ADVISORY  WRITE 1234 00:19:4 0 EOF"; a waiting lock starts "1: ->".
    std::ifstream Locks("/proc/locks");
    std::string Line;
    const std::string Self = std::to_string(::getpid());
    while (std::getline(Locks, Line)) {
        char Kind[16], Mode[16], Access[16], Id[64];
        unsigned long Pid = 0;
        unsigned Major = 0, Minor = 0;
        unsigned long long Inode = 0;
        if (Line.find("->") != std::string::npos)
            continue;
        // Fields are the id ("1:"), kind, mode, access, pid, and dev:inode with the device numbers
        // in hex; a line of any other shape is skipped.
        if (std::sscanf(Line.c_str(), "%63s %15s %15s %15s %lu %x:%x:%llu", Id, Kind, Mode, Access,
                        &Pid, &Major, &Minor, &Inode) != 8)
            continue;
        if (Major != major(Info.st_dev) || Minor != minor(Info.st_dev) || Inode != Info.st_ino)
            continue;
        const std::string Text = std::to_string(Pid);
        if (Text == Self)
            continue;
        const std::string Name = Holder(Text);
        // A process with several locks on the file is named once.
        if (std::find(Holders.begin(), Holders.end(), Name) == Holders.end())
            Holders.push_back(Name);
    }
    return Holders;
}

std::vector<std::string> PortHolderHints(const std::string& DevicePath) {
    // The lock file is consulted only when the kernel reports no lock, so a process is not named
    // twice under different forms.
    std::vector<std::string> Locking = LockHolders(DevicePath);
    if (Locking.empty()) {
        const std::string FromFile = LockFileHolder(DevicePath);
        if (!FromFile.empty())
            Locking.push_back(FromFile);
    }
    std::vector<std::string> Hints;
    for (const std::string& Name : Locking)
        Hints.push_back("hint: " + DevicePath + " is in use by process " + Name);
    // Processes already reported as locking are not repeated as merely having the device open.
    for (const std::string& Name : DeviceHolders(DevicePath))
        if (std::find(Locking.begin(), Locking.end(), Name) == Locking.end())
            Hints.push_back("hint: " + DevicePath + " is open in process " + Name);
    return Hints;
}

std::vector<std::string> PortOpenHints(const std::string& DevicePath) {
    struct stat Info {};
    if (::stat(DevicePath.c_str(), &Info) != 0) {
        // errno is saved at once because the later calls may change it.
        const int Cause = errno;
        // EACCES from stat means a folder on the path cannot be searched, not that the device is
        // closed.
        if (Cause == EACCES)
            return {"hint: no permission to reach " + DevicePath +
                    ": a folder on its path is closed to you"};
        return {"hint: " + DevicePath + " does not exist (" + std::strerror(Cause) + ")"};
    }
    if (!IsTerminalDevice(Info))
        return {"hint: " + DevicePath + " is not a terminal device (it is " +
                FileKindText(Info.st_mode) + ")"};
    // access checks with the real user and group. A failure other than EACCES gives no permission
    // hint and falls through to the holder search.
    if (::access(DevicePath.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
        std::vector<std::string> Hints;
        const std::string Group = GroupName(Info.st_gid);
        Hints.push_back("hint: no permission to open " + DevicePath + ", which belongs to group " +
                        Group);
        // Joining the group helps only when the group may read and write the device.
        if ((Info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
            Hints.push_back("hint: add yourself to it (sudo usermod -a -G " + Group +
                            " $USER) and log in again");
        } else {
            char Mode[8];
            // Permission and special bits as four octal digits, for example "0600".
            std::snprintf(Mode, sizeof Mode, "%04o", static_cast<unsigned>(Info.st_mode & 07777));
            const passwd* Owner = ::getpwuid(Info.st_uid);
            Hints.push_back("hint: only its owner " +
                            (Owner ? std::string(Owner->pw_name) : std::to_string(Info.st_uid)) +
                            " may open it (mode " + Mode + ")");
        }
        return Hints;
    }
    return PortHolderHints(DevicePath);
}
