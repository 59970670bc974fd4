/*
 * Turns a failure to read a file into hint lines that say why. ReadFileHints stats the path and
 * returns at most one hint: for a missing path, a closed folder, any other stat error, a folder, a
 * file that is not regular, or a file the user may not read. FileErrorHints applies this only to
 * messages that begin with "Cannot open file ".
 */
#include "doctor/FileHint.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

std::string FileKindText(unsigned Mode) {
    switch (Mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a named pipe";
    case S_IFCHR:
        return "a character device";
#ifdef S_IFBLK // not on every system
    case S_IFBLK:
        return "a block device";
#endif
#ifdef S_IFSOCK
    case S_IFSOCK:
        return "a socket";
#endif
    // Any other file kind, or a kind the system does not define, falls here.
    default:
        return "not a regular file";
    }
}

std::vector<std::string> ReadFileHints(const std::string& FileName) {
    struct stat Info {};
    if (::stat(FileName.c_str(), &Info) != 0) {
        const int Cause = errno;
        if (Cause == ENOENT)
            return {"hint: " + FileName + " does not exist"};
        if (Cause == EACCES)
            return {"hint: no permission to reach " + FileName +
                    ": a folder on its path is closed to you"};
        return {"hint: " + FileName + ": " + std::strerror(Cause)};
    }
    if (S_ISDIR(Info.st_mode))
        return {"hint: " + FileName + " is a folder"};
    if (!S_ISREG(Info.st_mode))
        return {"hint: " + FileName + " is " + FileKindText(Info.st_mode) + ", not a regular file"};
    // access checks the real user id. Only EACCES gives a hint, and any other failure gives none.
    if (::access(FileName.c_str(), R_OK) != 0 && errno == EACCES)
        return {"hint: no permission to read " + FileName};
    return {};
}

// The rest of the message is taken as the file name: "Cannot open file /tmp/a.bin" checks
// /tmp/a.bin. Other messages give no hints.
std::vector<std::string> FileErrorHints(const std::string& Message) {
    static const std::string Prefix = "Cannot open file ";
    if (Message.rfind(Prefix, 0) != 0)
        return {};
    return ReadFileHints(Message.substr(Prefix.size()));
}
