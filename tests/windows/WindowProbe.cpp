// Reads what px80flash.exe shows, through the system's own means, for the Wine tests of the
// window (tests/windows/window.sh):
//   px80-window-probe wait SECONDS         waits for the main window (class TForm1)
//   px80-window-probe log                  the log's text (WM_GETTEXT on its edit control)
//   px80-window-probe menus                every menu item: path, then "enabled" or "grayed",
//                                          and "checked" (GetMenuItemInfoW, in the window's
//                                          process: MenuDump.cpp)
//   px80-window-probe box CAPTION SECONDS  waits for a dialog (a message box) of that caption
//                                          and prints its text (its static controls)
//   px80-window-probe dialog CAPTION SECONDS  waits for a window of that caption
// Output is UTF-8 with LF line ends. Exit 0 on success, 1 when the window is not there.

#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

namespace {

std::string Utf8(const std::wstring& Wide) {
    if (Wide.empty())
        return std::string();
    const int Length = WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string Text(static_cast<std::size_t>(Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), Text.data(), Length,
                        nullptr, nullptr);
    return Text;
}

void Print(const std::string& Text) {
    std::string Out;
    for (char C : Text)
        if (C != '\r')
            Out += C;
    std::fwrite(Out.data(), 1, Out.size(), stdout);
    std::fflush(stdout);
}

std::wstring WindowText(HWND Window) {
    // WM_GETTEXT works across processes for every window.
    const LRESULT Length = SendMessageW(Window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring Text(static_cast<std::size_t>(Length) + 1, L'\0');
    const LRESULT Got = SendMessageW(Window, WM_GETTEXT, static_cast<WPARAM>(Length + 1),
                                     reinterpret_cast<LPARAM>(Text.data()));
    Text.resize(static_cast<std::size_t>(Got));
    return Text;
}

HWND MainWindow() {
    return FindWindowW(L"TForm1", nullptr);
}

// Wine keeps menus inside their process: the menus are read there, by px80-menu-dump.dll
// (beside this program), which a thread of the window's process loads; it writes its file
// "<dll>.txt" and unloads itself.
bool DumpMenus(HWND Main) {
    wchar_t Own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, Own, MAX_PATH);
    std::wstring Dll = Own;
    Dll = Dll.substr(0, Dll.find_last_of(L'\\') + 1) + L"px80-menu-dump.dll";
    const std::wstring Result = Dll + L".txt";
    DeleteFileW(Result.c_str());

    DWORD ProcessId = 0;
    GetWindowThreadProcessId(Main, &ProcessId);
    HANDLE Process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, ProcessId);
    if (!Process)
        return false;
    const SIZE_T Bytes = (Dll.size() + 1) * sizeof(wchar_t);
    void* Remote = VirtualAllocEx(Process, nullptr, Bytes, MEM_COMMIT, PAGE_READWRITE);
    bool Done = false;
    if (Remote && WriteProcessMemory(Process, Remote, Dll.c_str(), Bytes, nullptr)) {
        // kernel32 lies at the same address in every process.
        auto* Load = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
        if (HANDLE Thread = CreateRemoteThread(Process, nullptr, 0, Load, Remote, 0, nullptr)) {
            WaitForSingleObject(Thread, 10000);
            CloseHandle(Thread);
            for (int Tries = 0; Tries < 100 && !Done; ++Tries) {
                Done = GetFileAttributesW(Result.c_str()) != INVALID_FILE_ATTRIBUTES;
                if (!Done)
                    Sleep(50);
            }
        }
    }
    if (Remote)
        VirtualFreeEx(Process, Remote, 0, MEM_RELEASE);
    CloseHandle(Process);
    if (!Done)
        return false;
    HANDLE File = CreateFileW(Result.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return false;
    std::string Text;
    char Buffer[4096];
    DWORD Got = 0;
    while (ReadFile(File, Buffer, sizeof Buffer, &Got, nullptr) && Got > 0)
        Text.append(Buffer, Got);
    CloseHandle(File);
    Print(Text);
    return true;
}

struct TSearch {
    std::wstring Caption;
    HWND Found = nullptr;
};

BOOL CALLBACK FindCaption(HWND Window, LPARAM Parameter) {
    auto* Search = reinterpret_cast<TSearch*>(Parameter);
    if (IsWindowVisible(Window) && WindowText(Window) == Search->Caption) {
        Search->Found = Window;
        return FALSE;
    }
    return TRUE;
}

HWND WaitForCaption(const std::wstring& Caption, int Seconds) {
    for (int Tries = 0; Tries <= Seconds * 10; ++Tries) {
        TSearch Search{Caption};
        EnumWindows(FindCaption, reinterpret_cast<LPARAM>(&Search));
        if (Search.Found)
            return Search.Found;
        Sleep(100);
    }
    return nullptr;
}

BOOL CALLBACK PrintStatic(HWND Window, LPARAM) {
    wchar_t Class[64] = {};
    GetClassNameW(Window, Class, 63);
    // The box's text; its icon is a static control without text.
    if (lstrcmpiW(Class, L"Static") == 0) {
        const std::wstring Text = WindowText(Window);
        if (!Text.empty())
            Print(Utf8(Text) + "\n");
    }
    return TRUE;
}

} // namespace

int wmain(int Argc, wchar_t** Argv) {
    const std::wstring Command = Argc > 1 ? Argv[1] : L"";
    if (Command == L"wait") {
        const int Seconds = Argc > 2 ? _wtoi(Argv[2]) : 30;
        for (int Tries = 0; Tries <= Seconds * 10; ++Tries) {
            if (HWND Main = MainWindow(); Main && IsWindowVisible(Main))
                return 0;
            Sleep(100);
        }
        return 1;
    }
    if (Command == L"log" || Command == L"menus") {
        HWND Main = MainWindow();
        if (!Main)
            return 1;
        if (Command == L"menus") {
            return DumpMenus(Main) ? 0 : 1;
        }
        HWND Log = FindWindowExW(Main, nullptr, L"Edit", nullptr);
        if (!Log)
            return 1;
        Print(Utf8(WindowText(Log)) + "\n");
        return 0;
    }
    if ((Command == L"box" || Command == L"dialog") && Argc > 2) {
        HWND Box = WaitForCaption(Argv[2], Argc > 3 ? _wtoi(Argv[3]) : 30);
        if (!Box)
            return 1;
        if (Command == L"box")
            EnumChildWindows(Box, PrintStatic, 0);
        return 0;
    }
    std::fputs("usage: px80-window-probe wait|log|menus|box CAPTION|dialog CAPTION\n", stderr);
    return 2;
}
