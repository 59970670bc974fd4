#include "core/SettingsPath.h"
#include "core/SystemInfo.h"
#include "core/UserFolders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string ProgramFile() {
    std::error_code Error;
    const fs::path Exe = fs::read_symlink("/proc/self/exe", Error);
    return Error ? std::string() : Exe.string();
}

std::string UserSettingsFile() {
    fs::path Folder;
    // A relative XDG_CONFIG_HOME is to be ignored, as if unset.
    const char* Config = std::getenv("XDG_CONFIG_HOME");
    if (Config && fs::path(Config).is_absolute()) {
        Folder = Config;
    } else {
        const char* Home = std::getenv("HOME");
        if (!Home || !*Home)
            return std::string();
        Folder = fs::path(Home) / ".config";
    }
    return (Folder / "px80flash" / "px80flash.ini").string();
}

std::string UserStateFolder() {
    const char* State = std::getenv("XDG_STATE_HOME");
    if (State && State[0] == '/')
        return std::string(State) + "/px80flash";
    return HomeFolder() + "/.local/state/px80flash";
}

std::string UserSettingsFolderText() {
    return "~/.config/px80flash";
}

std::string BackupFolderText() {
    return "$XDG_STATE_HOME/px80flash/backups, else ~/.local/state/px80flash/backups";
}
