#include "store/RecordAppend.h"

#include "core/Win32Text.h"

#include <cerrno>

#include <windows.h>

namespace {

// The errno the callers word their reasons from.
int ErrorNumberOf(DWORD Error) {
    switch (Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
        return EPIPE;
    default:
        return EIO;
    }
}

} // namespace

void AppendRecordLine(const std::string& FileName, const std::string& Line) {
    const auto Fail = [&FileName](DWORD Error) {
        throw TRecordWriteError(FileName, ErrorNumberOf(Error));
    };
    // FILE_APPEND_DATA alone: every write goes to the end of the file, whoever else appends.
    HANDLE File = CreateFileW(WideFromUtf8(FileName).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        Fail(GetLastError());
    DWORD Written = 0;
    const bool Ok =
        WriteFile(File, Line.data(), static_cast<DWORD>(Line.size()), &Written, nullptr) &&
        Written == Line.size();
    DWORD Error = Ok ? ERROR_SUCCESS : GetLastError();
    if (!Ok && Written > 0 && Written < Line.size()) {
        // A line cut short: end it, so that the next line appended starts on its own.
        DWORD Ignored = 0;
        WriteFile(File, "\n", 1, &Ignored, nullptr);
    }
    // A pipe or the console has nothing to flush.
    if (Ok && !FlushFileBuffers(File) && GetLastError() != ERROR_INVALID_HANDLE &&
        GetLastError() != ERROR_INVALID_FUNCTION)
        Error = GetLastError();
    CloseHandle(File);
    if (!Ok && Error == ERROR_SUCCESS)
        Error = ERROR_WRITE_FAULT;
    if (Error != ERROR_SUCCESS)
        Fail(Error);
}
