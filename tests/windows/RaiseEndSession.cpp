// Ends a running program's console or session as Windows does, for the Wine tests: raises the
// event its console handler receives (close, log-off, shutdown), or sends the log-off to its
// windows, then ends the process as Windows does once its handlers have returned or after
// Windows' own limit of 5 s.
//
//   px80-raise-end-session close|logoff|shutdown|window-logoff PROGRAM.exe
//   px80-raise-end-session desktop
//
// desktop only starts Wine's desktop, which the first window of a prefix starts and which keeps
// the standard handles of the program that started it: a test started first, with its output
// to a log, keeps the programs' output pipes from staying open after they have ended.
//
// Windows raises a console event in a thread it starts in the process at kernelbase's
// CtrlRoutine; so does Wine, and so does this program. The log-off as window messages goes to
// every top-level window of the process. Prints what it did and the time the process took;
// exit 0 when the event was delivered, 1 otherwise.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include <tlhelp32.h>

namespace {

constexpr DWORD WindowsLimitMs = 5000;

DWORD FindProcess(const std::wstring& Name) {
    HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (Snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W Entry{};
    Entry.dwSize = sizeof Entry;
    DWORD Found = 0;
    for (BOOL More = Process32FirstW(Snapshot, &Entry); More;
         More = Process32NextW(Snapshot, &Entry))
        if (_wcsicmp(Entry.szExeFile, Name.c_str()) == 0)
            Found = Entry.th32ProcessID;
    CloseHandle(Snapshot);
    return Found;
}

struct TWindows {
    DWORD Process;
    std::vector<HWND> Found;
};

BOOL CALLBACK CollectWindow(HWND Window, LPARAM Param) {
    auto& Windows = *reinterpret_cast<TWindows*>(Param);
    DWORD Owner = 0;
    GetWindowThreadProcessId(Window, &Owner);
    if (Owner == Windows.Process)
        Windows.Found.push_back(Window);
    return TRUE;
}

bool RaiseConsoleEvent(HANDLE Process, DWORD Event, DWORD& Waited) {
    // Through void*: the export's type is not the thread routine's.
    auto* Routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"kernelbase.dll"), "CtrlRoutine")));
    if (!Routine) {
        std::printf("no CtrlRoutine in kernelbase\n");
        return false;
    }
    const auto Start = std::chrono::steady_clock::now();
    HANDLE Thread =
        CreateRemoteThread(Process, nullptr, 0, Routine,
                           reinterpret_cast<void*>(static_cast<ULONG_PTR>(Event)), 0, nullptr);
    if (!Thread) {
        std::printf("CreateRemoteThread failed: %lu\n", GetLastError());
        return false;
    }
    WaitForSingleObject(Thread, WindowsLimitMs);
    Waited = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - Start)
                                    .count());
    CloseHandle(Thread);
    return true;
}

bool SendLogOff(DWORD ProcessId, DWORD& Waited) {
    TWindows Windows{ProcessId, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&Windows));
    if (Windows.Found.empty()) {
        std::printf("the process has no top-level window\n");
        return false;
    }
    const auto Start = std::chrono::steady_clock::now();
    for (HWND Window : Windows.Found) {
        DWORD_PTR Answer = 0;
        SendMessageTimeoutW(Window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                            WindowsLimitMs, &Answer);
    }
    for (HWND Window : Windows.Found) {
        DWORD_PTR Answer = 0;
        SendMessageTimeoutW(Window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                            WindowsLimitMs, &Answer);
    }
    Waited = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - Start)
                                    .count());
    return true;
}

} // namespace

int wmain(int Count, wchar_t** Arguments) {
    if (Count == 2 && std::wstring(Arguments[1]) == L"desktop") {
        HWND Window = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
        if (Window)
            DestroyWindow(Window);
        return Window ? 0 : 1;
    }
    if (Count != 3) {
        std::fprintf(
            stderr,
            "usage: px80-raise-end-session close|logoff|shutdown|window-logoff PROGRAM.exe\n"
            "       px80-raise-end-session desktop\n");
        return 2;
    }
    const std::wstring Mode = Arguments[1];
    const DWORD Id = FindProcess(Arguments[2]);
    HANDLE Process = Id ? OpenProcess(PROCESS_ALL_ACCESS, FALSE, Id) : nullptr;
    if (!Process) {
        std::printf("no such process\n");
        return 1;
    }
    DWORD Waited = 0;
    bool Raised = false;
    if (Mode == L"close")
        Raised = RaiseConsoleEvent(Process, CTRL_CLOSE_EVENT, Waited);
    else if (Mode == L"logoff")
        Raised = RaiseConsoleEvent(Process, CTRL_LOGOFF_EVENT, Waited);
    else if (Mode == L"shutdown")
        Raised = RaiseConsoleEvent(Process, CTRL_SHUTDOWN_EVENT, Waited);
    else if (Mode == L"window-logoff")
        Raised = SendLogOff(Id, Waited);
    // Windows ends the process now, whatever it was doing.
    TerminateProcess(Process, 0xC000013A);
    WaitForSingleObject(Process, INFINITE);
    CloseHandle(Process);
    if (Raised)
        std::printf("handled in %lu ms\n", Waited);
    return Raised ? 0 : 1;
}
