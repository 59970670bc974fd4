#include "cli/PortHint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// An empty name is not a number; this picks process directories out of /proc and descriptor
// entries out of /proc/PID/fd.
bool IsNumber(const char* Text) {
    if (*Text == '\0')
        return false;
    for (; *Text; ++Text)
        if (*Text < '0' || *Text > '9')
            return false;
    return true;
}

// Empty when the process is gone or its comm cannot be read.
std::string ProcessName(const std::string& Pid) {
    std::ifstream Comm("/proc/" + Pid + "/comm");
    std::string Name;
    std::getline(Comm, Name);
    return Name;
}

// The numeric gid stands in when the group database has no entry.
std::string GroupName(gid_t Gid) {
    if (const group* Group = ::getgrgid(Gid))
        return Group->gr_name;
    return std::to_string(Gid);
}

// The holder named in a UUCP-style lock file (/run/lock/LCK..ttyUSB0), if any.
std::string LockFileHolder(const std::string& DevicePath) {
    // The lock file is named after the device's file name, e.g. /dev/ttyUSB0 gives LCK..ttyUSB0,
    // and /run/lock is tried before /var/lock.
    const std::string Name = fs::path(DevicePath).filename().string();
    for (const char* Folder : {"/run/lock/", "/var/lock/"}) {
        std::ifstream Lock(std::string(Folder) + "LCK.." + Name);
        if (!Lock)
            continue;
        std::string Pid;
        Lock >> Pid;
        // A lock file whose pid has no /proc entry is left from a process that has ended, and
        // names nobody.
        if (IsNumber(Pid.c_str()) && fs::exists("/proc/" + Pid))
            return Pid + " (" + ProcessName(Pid) + ")";
    }
    return {};
}

} // namespace

std::vector<std::string> DeviceHolders(const std::string& DevicePath) {
    std::vector<std::string> Holders;
    std::error_code Error;
    // Resolving symbolic links lets a by-id path match the descriptor links, which name the real
    // device; a path that does not resolve gives no holders.
    const fs::path Device = fs::canonical(DevicePath, Error);
    if (Error)
        return Holders;
    const std::string Self = std::to_string(::getpid());
    DIR* Proc = ::opendir("/proc");
    if (!Proc)
        return Holders;
    while (const dirent* Entry = ::readdir(Proc)) {
        // Entries such as "self" are skipped, and so is this process, which may hold the port
        // itself.
        if (!IsNumber(Entry->d_name) || Self == Entry->d_name)
            continue;
        const std::string Pid = Entry->d_name;
        const std::string FdFolder = "/proc/" + Pid + "/fd";
        DIR* Fds = ::opendir(FdFolder.c_str());
        if (!Fds)
            continue; // another user's process, or gone meanwhile
        bool Holds = false;
        while (const dirent* Fd = ::readdir(Fds)) {
            if (!IsNumber(Fd->d_name))
                continue;
            char Target[4096];
            const std::string Link = FdFolder + "/" + Fd->d_name;
            // readlink does not terminate its text, so one byte is kept for the NUL written below;
            // a failed or empty read is skipped.
            const ssize_t Length = ::readlink(Link.c_str(), Target, sizeof Target - 1);
            if (Length <= 0)
                continue;
            Target[Length] = '\0';
            // The first matching descriptor ends that process's scan, so each process is listed
            // once.
            if (Device == fs::path(Target)) {
                Holds = true;
                break;
            }
        }
        ::closedir(Fds);
        if (Holds)
            Holders.push_back(Pid + " (" + ProcessName(Pid) + ")");
    }
    ::closedir(Proc);
    return Holders;
}

std::vector<std::string> LockHolders(const std::string& DevicePath) {
    std::vector<std::string> Holders;
    struct stat Info {};
    // Locks are matched on the device node's own filesystem device and inode, the st_dev and
    // st_ino that stat gives here.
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
        // A waiter does not hold the port, so only granted locks name a holder.
        if (Line.find("->") != std::string::npos)
            continue;
        // For the sample line above: Id "1:", Kind FLOCK, Mode ADVISORY, Access WRITE, Pid 1234,
        // then major 0x00 and minor 0x19 read as hex (25), and inode 4. A line without all eight
        // fields is skipped.
        if (std::sscanf(Line.c_str(), "%63s %15s %15s %15s %lu %x:%x:%llu", Id, Kind, Mode, Access,
                        &Pid, &Major, &Minor, &Inode) != 8)
            continue;
        if (Major != major(Info.st_dev) || Minor != minor(Info.st_dev) || Inode != Info.st_ino)
            continue;
        const std::string Text = std::to_string(Pid);
        if (Text == Self)
            continue;
        const std::string Holder = Text + " (" + ProcessName(Text) + ")";
        // A process holding several locks on the device is named once.
        if (std::find(Holders.begin(), Holders.end(), Holder) == Holders.end())
            Holders.push_back(Holder);
    }
    return Holders;
}

std::vector<std::string> PortOpenHints(const std::string& DevicePath) {
    std::vector<std::string> Hints;
    struct stat Info {};
    if (::stat(DevicePath.c_str(), &Info) != 0) {
        // errno still holds the cause that stat left.
        Hints.push_back("hint: " + DevicePath + " does not exist (" + std::strerror(errno) + ")");
        return Hints;
    }
    auto NoPermission = [&] {
        const std::string Group = GroupName(Info.st_gid);
        Hints.push_back("hint: no permission to open " + DevicePath + ", which belongs to group " +
                        Group);
        // Joining the group helps only when the group may read and write the device.
        if ((Info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
            Hints.push_back("hint: add yourself to it (sudo usermod -a -G " + Group +
                            " $USER) and log in again");
        } else {
            char Mode[8];
            // Mode bits as four octal digits: a device with mode 0600 has no group bits and gets
            // the owner hint, while 0660 gets the hint to join its group.
            std::snprintf(Mode, sizeof Mode, "%04o", static_cast<unsigned>(Info.st_mode & 07777));
            const passwd* Owner = ::getpwuid(Info.st_uid);
            Hints.push_back("hint: only its owner " +
                            (Owner ? std::string(Owner->pw_name) : std::to_string(Info.st_uid)) +
                            " may open it (mode " + Mode + ")");
        }
    };
    // Only EACCES counts as a missing permission; any other failure of access goes on to the lock
    // checks.
    if (::access(DevicePath.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
        NoPermission();
        return Hints;
    }
    // The port is taken with an exclusive lock: whoever holds a lock on it holds the port.
    std::vector<std::string> Holders = LockHolders(DevicePath);
    // The lock file is consulted only when /proc/locks names nobody.
    if (Holders.empty()) {
        const std::string Holder = LockFileHolder(DevicePath);
        if (!Holder.empty())
            Holders.push_back(Holder);
    }
    if (!Holders.empty()) {
        for (const std::string& Holder : Holders)
            Hints.push_back("hint: " + DevicePath + " is in use by process " + Holder);
        return Hints;
    }
    // No lock: ask the device itself what it says to an open.
    const int Fd = ::open(DevicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
        const int Cause = errno;
        if (Cause == EACCES || Cause == EPERM) {
            NoPermission();
        } else if (Cause == EBUSY) {
            Hints.push_back("hint: " + DevicePath +
                            " is busy: another program holds it open exclusively");
            for (const std::string& Holder : DeviceHolders(DevicePath))
                Hints.push_back("hint: " + DevicePath + " is open in process " + Holder);
        } else {
            Hints.push_back("hint: " + DevicePath + ": " + std::strerror(Cause));
        }
        return Hints;
    }
    // If the trial lock is granted, or fails for another reason, no hint is added, and closing the
    // descriptor drops the lock.
    if (!::isatty(Fd)) {
        Hints.push_back("hint: " + DevicePath + " is not a terminal device");
    } else if (::flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        // Locked by a process /proc/locks does not show us: name those that have it open.
        Hints.push_back("hint: " + DevicePath + " is locked by another program");
        for (const std::string& Holder : DeviceHolders(DevicePath))
            Hints.push_back("hint: " + DevicePath + " is open in process " + Holder);
    }
    ::close(Fd);
    // Empty when the device exists, opens and locks without trouble.
    return Hints;
}
