#include "core/SettingsPath.h"
#include "core/SystemInfo.h"
#include "core/UserFolders.h"
#include "core/Win32Text.h"

#include <vector>

#include <windows.h>

namespace {

// A folder named by an environment variable (APPDATA, LOCALAPPDATA), as UTF-8; empty when unset.
std::string FolderFromEnvironment(const wchar_t* Name) {
    const DWORD Size = GetEnvironmentVariableW(Name, nullptr, 0);
    if (Size == 0)
        return std::string();
    std::wstring Value(Size, L'\0');
    const DWORD Length = GetEnvironmentVariableW(Name, Value.data(), Size);
    Value.resize(Length < Size ? Length : 0);
    return Utf8FromWide(Value);
}

} // namespace

std::string ProgramFile() {
    std::vector<wchar_t> Buffer(MAX_PATH);
    for (;;) {
        const DWORD Length =
            GetModuleFileNameW(nullptr, Buffer.data(), static_cast<DWORD>(Buffer.size()));
        if (Length == 0)
            return std::string();
        if (Length < Buffer.size())
            return Utf8FromWide(std::wstring(Buffer.data(), Length));
        Buffer.resize(Buffer.size() * 2);
    }
}

std::string UserSettingsFile() {
    const std::string Roaming = FolderFromEnvironment(L"APPDATA");
    return Roaming.empty() ? std::string() : Roaming + "\\px80flash\\px80flash.ini";
}

std::string UserStateFolder() {
    const std::string Local = FolderFromEnvironment(L"LOCALAPPDATA");
    return (Local.empty() ? HomeFolder() + "\\AppData\\Local" : Local) + "\\px80flash";
}

std::string UserSettingsFolderText() {
    return "%APPDATA%\\px80flash";
}

std::string BackupFolderText() {
    return "%LOCALAPPDATA%\\px80flash\\backups";
}
