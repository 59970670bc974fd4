/*
 * stat names a character device by its major:minor numbers, which every link to it shares;
 * anything else goes by its path.
 */
#include "line/DeviceIdentity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

std::string DeviceIdentity(const std::string& DevicePath) {
    struct stat Info {};
    if (::stat(DevicePath.c_str(), &Info) == 0 && S_ISCHR(Info.st_mode))
        return "device " + std::to_string(major(Info.st_rdev)) + ":" +
               std::to_string(minor(Info.st_rdev));
    return PathIdentity(DevicePath);
}
