#include "cli/system/OutputFile.h"

#include "cli/ExitCodes.h"
#include "core/RandomSuffix.h"
#include "core/Win32Text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <windows.h>

namespace {

constexpr std::size_t PieceSize = 65536;

// The temporary file that a stop removes before the program ends; null while there is none.
std::atomic<const wchar_t*> GTemporary{nullptr};

BOOL WINAPI StopWhileWriting(DWORD Event) {
    if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT && Event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (const wchar_t* Name = GTemporary.load())
        DeleteFileW(Name);
    ExitProcess(ExitInterrupted);
}

// The stops while an output is written end the program with exit code 130, after removing the
// temporary file. Installed last, this handler is asked first.
class TWriteStops {
public:
    TWriteStops() { SetConsoleCtrlHandler(StopWhileWriting, TRUE); }
    ~TWriteStops() { SetConsoleCtrlHandler(StopWhileWriting, FALSE); }
    TWriteStops(const TWriteStops&) = delete;
    TWriteStops& operator=(const TWriteStops&) = delete;
};

[[noreturn]] void Fail(const std::string& FileName, std::string Reason) {
    throw TOutputError(FileName == "-" ? "Unable to write to standard output"
                                       : "Unable to write to " + FileName,
                       std::move(Reason));
}

std::string SystemReason(const std::string& Name, DWORD Cause) {
    wchar_t* Text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, Cause, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
    std::string Reason = Text ? Utf8FromWide(Text) : "error " + std::to_string(Cause);
    if (Text)
        LocalFree(Text);
    while (!Reason.empty() && (Reason.back() == '\n' || Reason.back() == '\r' ||
                               Reason.back() == '.' || Reason.back() == ' '))
        Reason.pop_back();
    return Name + ": " + Reason;
}

std::string FolderOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of("/\\");
    if (Slash == std::string::npos)
        return ".";
    return Path.substr(0, Slash == 0 ? 1 : Slash);
}

bool WriteAll(HANDLE File, const std::string& Bytes, const std::string& Written) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        const DWORD Piece = static_cast<DWORD>(std::min(PieceSize, Bytes.size() - Done));
        DWORD Got = 0;
        if (!WriteFile(File, Bytes.data() + Done, Piece, &Got, nullptr))
            return false;
        if (Got == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        Done += Got;
        OutputPieceWritten(Written);
    }
    return true;
}

void WriteStandardOutput(const std::string& Bytes) {
    std::fflush(stdout);
    TWriteStops Stops;
    if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), Bytes, "-"))
        Fail("-", SystemReason("standard output", GetLastError()));
}

void WriteInPlace(const std::string& FileName, const std::string& Bytes) {
    TWriteStops Stops;
    HANDLE File = CreateFileW(WideFromUtf8(FileName).c_str(), GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
        const DWORD Cause = GetLastError();
        Fail(FileName, Cause == ERROR_ACCESS_DENIED ? "no permission to write " + FileName
                                                    : SystemReason(FileName, Cause));
    }
    const bool Ok = WriteAll(File, Bytes, FileName);
    const DWORD Cause = GetLastError();
    CloseHandle(File);
    if (!Ok)
        Fail(FileName, SystemReason(FileName, Cause));
}

void ReplaceAtomically(const std::string& FileName, const std::string& Bytes) {
    const std::string Folder = FolderOf(FileName);
    TWriteStops Stops;
    std::wstring Temporary;
    HANDLE File = INVALID_HANDLE_VALUE;
    DWORD Cause = 0;
    for (int Attempt = 0; File == INVALID_HANDLE_VALUE && Attempt < 100; ++Attempt) {
        Temporary = WideFromUtf8(FileName + "." + RandomSuffix());
        File = CreateFileW(Temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        Cause = GetLastError();
        if (File == INVALID_HANDLE_VALUE && Cause != ERROR_FILE_EXISTS)
            break;
    }
    if (File == INVALID_HANDLE_VALUE) {
        if (Cause == ERROR_PATH_NOT_FOUND)
            Fail(FileName, "the folder " + Folder + " does not exist");
        if (Cause == ERROR_ACCESS_DENIED)
            Fail(FileName, "no permission to write in the folder " + Folder);
        Fail(FileName, SystemReason(Folder, Cause));
    }
    GTemporary.store(Temporary.c_str());
    bool Ok = WriteAll(File, Bytes, Utf8FromWide(Temporary)) && FlushFileBuffers(File);
    Cause = GetLastError();
    CloseHandle(File);
    // Write-through: the new name is on the disk as well as the bytes when the call returns.
    if (Ok && !MoveFileExW(Temporary.c_str(), WideFromUtf8(FileName).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Ok = false;
        Cause = GetLastError();
    }
    if (!Ok)
        DeleteFileW(Temporary.c_str());
    GTemporary.store(nullptr);
    if (!Ok)
        Fail(FileName, SystemReason(FileName, Cause));
}

} // namespace

// Windows has no names for the standard streams' descriptors; "-" is the only one.
bool IsStandardOutputName(const std::string& FileName) {
    return FileName == "-";
}

void WriteOutputFile(const std::string& FileName, const std::string& Bytes) {
    if (FileName == "-") {
        WriteStandardOutput(Bytes);
        return;
    }
    const DWORD Attributes = GetFileAttributesW(WideFromUtf8(FileName).c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD Cause = GetLastError();
        if (Cause != ERROR_FILE_NOT_FOUND && Cause != ERROR_PATH_NOT_FOUND)
            Fail(FileName, Cause == ERROR_ACCESS_DENIED ? "no permission to reach " + FileName
                                                        : SystemReason(FileName, Cause));
        ReplaceAtomically(FileName, Bytes);
        return;
    }
    if (Attributes & FILE_ATTRIBUTE_DIRECTORY)
        Fail(FileName, FileName + " is a folder");
    // A device name (NUL, COM1) has no place in a folder: it is written in place.
    if (Attributes & FILE_ATTRIBUTE_DEVICE)
        WriteInPlace(FileName, Bytes);
    else
        ReplaceAtomically(FileName, Bytes);
}
