/*
 * Windows counterpart of the port hints: it opens the port for real, with no sharing, closes it at
 * once, and turns the error code into a hint. Windows does not say which process holds a port, so
 * the holder functions always return nothing.
 */
#include "doctor/PortHint.h"

#include "core/Win32Text.h"

#include <windows.h>

namespace {

// What Windows says when the port is opened as the programmer opens it: with no sharing.
DWORD OpenError(const std::string& DevicePath) {
    std::string Name = DevicePath;
    // A name longer than three characters that starts with C and has no backslash or colon gets
    // the device-namespace prefix, so "COM12" becomes "\\.\COM12".
    if (Name.size() > 3 && (Name[0] == 'C' || Name[0] == 'c') &&
        Name.find('\\') == std::string::npos && Name.find(':') == std::string::npos)
        Name = "\\\\.\\" + Name;
    // A share mode of 0 asks for exclusive use, so a port that another program has open fails
    // here.
    HANDLE Port = CreateFileW(WideFromUtf8(Name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (Port != INVALID_HANDLE_VALUE) {
        CloseHandle(Port);
        return ERROR_SUCCESS;
    }
    return GetLastError();
}

} // namespace

std::vector<std::string> PortOpenHints(const std::string& DevicePath) {
    switch (OpenError(DevicePath)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
        return {"hint: " + DevicePath + " does not exist (not found)"};
    case ERROR_ACCESS_DENIED:
    // Windows gives these codes both for a port in use and for a forbidden one, so the hint names
    // both causes.
    case ERROR_SHARING_VIOLATION:
        return {"hint: " + DevicePath +
                " is in use by another program, or you may not open it (access denied)"};
    default:
        return {};
    }
}

// Windows does not tell which process holds a port.
std::vector<std::string> PortHolderHints(const std::string&) {
    return {};
}

std::vector<std::string> LockHolders(const std::string&) {
    return {};
}

std::vector<std::string> DeviceHolders(const std::string&) {
    return {};
}
