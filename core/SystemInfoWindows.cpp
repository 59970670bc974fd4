#include "core/SystemInfo.h"

#include <cstdlib>
#include <windows.h>

namespace {

std::string Utf8Of(const wchar_t* Text) {
    const int Size = ::WideCharToMultiByte(CP_UTF8, 0, Text, -1, nullptr, 0, nullptr, nullptr);
    if (Size <= 1)
        return std::string();
    std::string Out(static_cast<std::size_t>(Size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Text, -1, Out.data(), Size, nullptr, nullptr);
    Out.resize(static_cast<std::size_t>(Size) - 1);
    return Out;
}

} // namespace

std::tm LocalCalendarTime(std::time_t Time) {
    std::tm Fields{};
    ::localtime_s(&Fields, &Time);
    return Fields;
}

std::string HostName() {
    // The DNS host name, as gethostname gives it elsewhere (not the upper-case NetBIOS name).
    wchar_t Name[256] = {};
    DWORD Size = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, Name, &Size))
        return std::string();
    return Utf8Of(Name);
}

std::string HomeFolder() {
    const wchar_t* Profile = ::_wgetenv(L"USERPROFILE");
    return Profile ? Utf8Of(Profile) : std::string();
}
