#include "core/FileOwner.h"

#include <sys/stat.h>
#include <unistd.h>

void KeepFileOwner(const std::filesystem::path& From, const std::filesystem::path& To) {
    struct stat Old {};
    struct stat New {};
    if (::stat(From.c_str(), &Old) != 0 || ::stat(To.c_str(), &New) != 0)
        return;
    if (Old.st_uid != New.st_uid || Old.st_gid != New.st_gid)
        (void)!::chown(To.c_str(), Old.st_uid, Old.st_gid);
}
