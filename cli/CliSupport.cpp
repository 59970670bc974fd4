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

std::optional<TCommBaud> ParseBaud(const std::string& Text) {
    static const std::pair<const char*, TCommBaud> Speeds[] = {
        {"9600", cb9600},   {"19200", cb19200},   {"38400", cb38400},
        {"57600", cb57600}, {"115200", cb115200},
    };
    for (const auto& [Name, Baud] : Speeds)
        if (Text == Name)
            return Baud;
    return std::nullopt;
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

std::optional<std::uint32_t> ParseAddress(const std::string& Text) {
    std::size_t i = 0;
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X'))
        i = 2;
    if (i == Text.size())
        return std::nullopt;
    std::uint64_t Value = 0;
    for (; i < Text.size(); ++i) {
        const int c = std::toupper(static_cast<unsigned char>(Text[i]));
        int Digit;
        if (c >= '0' && c <= '9')
            Digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            Digit = c - 'A' + 10;
        else
            return std::nullopt;
        Value = Value * 16 + static_cast<std::uint64_t>(Digit);
        if (Value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(Value);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseRange(const std::string& Text) {
    const std::size_t Dash = Text.find('-');
    if (Dash == std::string::npos)
        return std::nullopt;
    const auto Start = ParseAddress(Text.substr(0, Dash));
    const auto End = ParseAddress(Text.substr(Dash + 1));
    if (!Start || !End)
        return std::nullopt;
    return std::make_pair(*Start, *End);
}

bool IsSoftwareIDText(const std::string& Text) {
    if (Text.size() != 20)
        return false;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (i % 3 == 2) {
            if (Text[i] != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(Text[i]))) {
            return false;
        }
    }
    return true;
}

std::string HexAddress(std::uint32_t Address) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%X", static_cast<unsigned>(Address));
    return Text;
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
