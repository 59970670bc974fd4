#include "line/PortMap.h"

#include "core/IniFile.h"
#include "core/SettingsPath.h"
#include "core/UserFolders.h"
#include "serial/SerialComms.h"

#include <filesystem>

std::string SettingsFilePath() {
    // The window's file: px80flash.ini beside the programs when it is there, else the user's.
    const std::string Exe = ProgramFile();
    const std::string BesideProgram =
        Exe.empty() ? std::string("px80flash.ini")
                    : (std::filesystem::path(Exe).parent_path() / "px80flash.ini").string();
    return ChooseSettingsFile(BesideProgram);
}

void ApplyPortMap(const std::string& SettingsFile) {
    // Read as the window reads it: section and key names in any letter case.
    const TIniFile Settings(SettingsFile);
    for (int i = 0; i < CommPortCount; ++i) {
        const std::string Path = Settings.ReadString("Ports", "COM" + std::to_string(i + 1), "");
        if (!Path.empty())
            TSerialComms::SetDevicePath(static_cast<TCommPort>(i), Path);
    }
}
