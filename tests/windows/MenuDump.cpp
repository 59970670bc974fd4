// Loaded into px80flash.exe by px80-window-probe (tests/windows/WindowProbe.cpp): writes every
// item of the main window's menu bar, with its state, to a file beside this DLL ("<dll>.txt"),
// then unloads itself. Wine keeps menus inside their process, so the states are read there.

#include <string>

#include <windows.h>

namespace {

HMODULE Self = nullptr;

std::string Utf8(const wchar_t* Wide) {
    const int Length = WideCharToMultiByte(CP_UTF8, 0, Wide, -1, nullptr, 0, nullptr, nullptr);
    if (Length <= 1)
        return std::string();
    std::string Text(static_cast<std::size_t>(Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Wide, -1, Text.data(), Length, nullptr, nullptr);
    Text.resize(static_cast<std::size_t>(Length - 1));
    return Text;
}

// One line an item: its path of captions, "enabled" or "grayed", and "checked".
void DumpMenu(HMENU Menu, const std::string& Path, std::string& Out) {
    const int Count = GetMenuItemCount(Menu);
    for (int Position = 0; Position < Count; ++Position) {
        wchar_t Caption[512] = {};
        MENUITEMINFOW Info{};
        Info.cbSize = sizeof Info;
        Info.fMask = MIIM_STATE | MIIM_STRING | MIIM_SUBMENU | MIIM_FTYPE;
        Info.dwTypeData = Caption;
        Info.cch = 511;
        if (!GetMenuItemInfoW(Menu, static_cast<UINT>(Position), TRUE, &Info))
            continue;
        const std::string Item = (Path.empty() ? "" : Path + " > ") + Utf8(Caption);
        Out += Item + " : " + ((Info.fState & MFS_GRAYED) ? "grayed" : "enabled");
        if (Info.fState & MFS_CHECKED)
            Out += " checked";
        Out += "\n";
        if (Info.hSubMenu)
            DumpMenu(Info.hSubMenu, Item, Out);
    }
}

DWORD WINAPI Dump(LPVOID) {
    std::string Out;
    if (HWND Main = FindWindowW(L"TForm1", nullptr))
        DumpMenu(GetMenu(Main), "", Out);
    wchar_t Path[MAX_PATH + 8] = {};
    GetModuleFileNameW(Self, Path, MAX_PATH);
    std::wstring Final = std::wstring(Path) + L".txt";
    std::wstring Partial = Final + L".part";
    HANDLE File = CreateFileW(Partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File != INVALID_HANDLE_VALUE) {
        DWORD Written = 0;
        WriteFile(File, Out.data(), static_cast<DWORD>(Out.size()), &Written, nullptr);
        CloseHandle(File);
        MoveFileExW(Partial.c_str(), Final.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    FreeLibraryAndExitThread(Self, 0);
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE Instance, DWORD Reason, LPVOID) {
    if (Reason == DLL_PROCESS_ATTACH) {
        Self = Instance;
        // The work is done outside the loader's lock.
        if (HANDLE Thread = CreateThread(nullptr, 0, Dump, nullptr, 0, nullptr))
            CloseHandle(Thread);
    }
    return TRUE;
}
