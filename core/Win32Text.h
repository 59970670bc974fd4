#pragma once

// UTF-8, the program's own text, to and from the UTF-16 of the Win32 wide calls. Windows only.

#include <string>

#include <windows.h>

inline std::wstring WideFromUtf8(const std::string& Text) {
    if (Text.empty())
        return std::wstring();
    const int Length =
        MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring Wide(static_cast<std::size_t>(Length > 0 ? Length : 0), L'\0');
    if (Length > 0)
        MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Wide.data(),
                            Length);
    return Wide;
}

inline std::string Utf8FromWide(const std::wstring& Wide) {
    if (Wide.empty())
        return std::string();
    const int Length = WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string Text(static_cast<std::size_t>(Length > 0 ? Length : 0), '\0');
    if (Length > 0)
        WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), Text.data(),
                            Length, nullptr, nullptr);
    return Text;
}
