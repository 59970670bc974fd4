/*
 * Explains a failed record append from its error number: a folder in place of the file comes
 * first, then a missing folder, then a permission that names the file or its folder.
 */
#include "line/RecordFailure.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

std::string RecordFailureReason(const std::string& FileName, int Cause) {
    std::string Folder = std::filesystem::path(FileName).parent_path().string();
    // A bare name such as "records.csv" has no parent, so the current folder is named instead.
    if (Folder.empty())
        Folder = ".";
    struct stat Info {};
    const bool Exists = ::stat(FileName.c_str(), &Info) == 0;
    if (Exists && S_ISDIR(Info.st_mode))
        return FileName + " is a folder";
    if (Cause == ENOENT)
        return "the folder " + Folder + " does not exist";
    if (Cause == EACCES || Cause == EPERM)
        return Exists ? "no permission to write " + FileName
                      : "no permission to write in the folder " + Folder;
    if (Cause == 0)
        return {};
    return FileName + ": " + std::strerror(Cause);
}
