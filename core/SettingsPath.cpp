#include "core/SettingsPath.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string SettingsFileName(const std::string& ExecutablePath) {
    // Only the last component can have an extension; a dot in a folder name does not count,
    // nor does the leading dot of a hidden file.
    const std::size_t Slash = ExecutablePath.find_last_of('/');
    const std::size_t NameStart = Slash == std::string::npos ? 0 : Slash + 1;
    const std::size_t Dot = ExecutablePath.find_last_of('.');
    if (Dot != std::string::npos && Dot > NameStart)
        return ExecutablePath.substr(0, Dot) + ".ini";
    return ExecutablePath + ".ini";
}

std::string ChooseSettingsFile(const std::string& BesideProgram) {
    std::error_code Error;
    if (fs::exists(fs::symlink_status(BesideProgram, Error)))
        return BesideProgram;
    const std::string User = UserSettingsFile();
    return User.empty() ? BesideProgram : User;
}
