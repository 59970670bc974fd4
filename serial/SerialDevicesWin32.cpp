/*
 * Reads the COM names Windows drivers have registered under the SERIALCOMM device map, skipping
 * non-string values, and returns them as UTF-8 in port-number order; an unreadable key gives an
 * empty list.
 */
#include "serial/SerialDevices.h"

#include "core/Win32Text.h"

#include <algorithm>

#include <windows.h>

std::vector<std::string> SerialDevicesPresent() {
    // The serial ports the drivers have announced: one value a port, its data the COM name.
    std::vector<std::string> Devices;
    HKEY Key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &Key) !=
        ERROR_SUCCESS)
        return Devices;
    for (DWORD Index = 0;; ++Index) {
        wchar_t Name[256];
        DWORD NameLength = 256;
        wchar_t Data[256];
        DWORD DataSize = sizeof Data;
        DWORD Type = 0;
        const LONG Result = RegEnumValueW(Key, Index, Name, &NameLength, nullptr, &Type,
                                          reinterpret_cast<BYTE*>(Data), &DataSize);
        if (Result == ERROR_NO_MORE_ITEMS)
            break;
        // Failed reads, such as data longer than the 256-character buffers, are skipped rather
        // than ending the loop.
        if (Result != ERROR_SUCCESS || Type != REG_SZ)
            continue;
        // DataSize counts bytes, and the stored string usually includes its terminator, so
        // trailing nulls are trimmed.
        std::wstring Port(Data, DataSize / sizeof(wchar_t));
        while (!Port.empty() && Port.back() == L'\0')
            Port.pop_back();
        Devices.push_back(Utf8FromWide(Port));
    }
    RegCloseKey(Key);
    // COM2 before COM10.
    std::sort(Devices.begin(), Devices.end(), [](const std::string& A, const std::string& B) {
        // Shorter names first, then text order among equal lengths: "COM2" (4) precedes "COM10"
        // (5).
        return A.size() != B.size() ? A.size() < B.size() : A < B;
    });
    return Devices;
}
