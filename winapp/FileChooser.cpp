#include "winapp/FileChooser.h"

#include "core/Win32Text.h"

#include <commdlg.h>

std::vector<std::string> ChooseFiles(HWND Owner, const std::string& Title,
                                     const std::wstring& Description, const std::wstring& Pattern,
                                     bool MultiSelect) {
    // "Description\0Pattern\0\0"
    std::wstring Filter = Description + L'\0' + Pattern + L'\0' + L'\0';
    const std::wstring WideTitle = WideFromUtf8(Title);
    // Room for many long names: a multiple choice comes back in this one buffer.
    std::vector<wchar_t> Buffer(64 * 1024, L'\0');

    OPENFILENAMEW Open{};
    Open.lStructSize = sizeof Open;
    Open.hwndOwner = Owner;
    Open.lpstrFilter = Filter.c_str();
    Open.nFilterIndex = 1;
    Open.lpstrFile = Buffer.data();
    Open.nMaxFile = static_cast<DWORD>(Buffer.size());
    Open.lpstrTitle = WideTitle.c_str();
    Open.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY |
                 (MultiSelect ? OFN_ALLOWMULTISELECT : 0);
    if (!GetOpenFileNameW(&Open))
        return {};

    // One file: its full path. Several: the folder, then each name, each ending with a zero,
    // and an empty name at the end.
    std::vector<std::wstring> Parts;
    for (const wchar_t* Part = Buffer.data(); *Part; Part += wcslen(Part) + 1)
        Parts.emplace_back(Part);
    std::vector<std::string> Names;
    if (Parts.size() == 1) {
        Names.push_back(Utf8FromWide(Parts.front()));
    } else if (Parts.size() > 1) {
        std::wstring Folder = Parts.front();
        if (!Folder.empty() && Folder.back() != L'\\')
            Folder += L'\\';
        for (std::size_t Index = 1; Index < Parts.size(); ++Index)
            Names.push_back(Utf8FromWide(Folder + Parts[Index]));
    }
    return Names;
}
