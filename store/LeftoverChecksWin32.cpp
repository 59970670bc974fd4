#include "store/LeftoverChecks.h"

#include "core/Win32Text.h"

#include <windows.h>

std::optional<std::chrono::system_clock::time_point> PlainFileModified(const std::string& Path) {
    WIN32_FILE_ATTRIBUTE_DATA Info{};
    if (!GetFileAttributesExW(WideFromUtf8(Path).c_str(), GetFileExInfoStandard, &Info))
        return std::nullopt;
    // Links (reparse points), folders and devices are not backups.
    if (Info.dwFileAttributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return std::nullopt;
    // FILETIME counts 100 ns steps from 1601-01-01; the Unix epoch is 11644473600 s later.
    ULARGE_INTEGER Ticks{};
    Ticks.LowPart = Info.ftLastWriteTime.dwLowDateTime;
    Ticks.HighPart = Info.ftLastWriteTime.dwHighDateTime;
    const long long Seconds = static_cast<long long>(Ticks.QuadPart / 10000000ull) - 11644473600ll;
    return std::chrono::system_clock::time_point(std::chrono::seconds(Seconds));
}

bool ProcessRunning(long Pid) {
    if (Pid <= 0)
        return false;
    if (static_cast<DWORD>(Pid) == GetCurrentProcessId())
        return true;
    HANDLE Process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(Pid));
    if (!Process)
        // Access denied: it runs, as another user.
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD Code = 0;
    const bool Running = GetExitCodeProcess(Process, &Code) && Code == STILL_ACTIVE;
    CloseHandle(Process);
    return Running;
}
