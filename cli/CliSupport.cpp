#include "cli/CliSupport.h"

#include "core/UserFolders.h"
#include "serial/SerialLine.h"

#include "core/IniFile.h"
#include "core/SettingsPath.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

std::string GeneralErrorText(const std::string& Message) {
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.')
        return Message + ".";
    return Message;
}

std::optional<TPortChoice> ParsePort(const std::string& Text) {
    if (Text.size() == 4 && std::toupper(static_cast<unsigned char>(Text[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(Text[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(Text[2])) == 'M' && Text[3] >= '1' &&
        Text[3] <= '8')
        return TPortChoice{static_cast<TCommPort>(Text[3] - '1'), {}, {}, {}};
    if (TSerialLine::NamesDevice(Text))
        return TPortChoice{spCOM1, Text, {}, {}};
    return std::nullopt;
}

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
