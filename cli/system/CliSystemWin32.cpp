#include "cli/system/CliSystem.h"

#include "cli/CommandSupport.h"
#include "cli/system/FileHint.h"
#include "core/Win32Text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <sys/stat.h>
#include <system_error>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

void EnableControlSequences(DWORD Handle) {
    HANDLE Console = GetStdHandle(Handle);
    DWORD Mode = 0;
    if (Console != INVALID_HANDLE_VALUE && GetConsoleMode(Console, &Mode))
        SetConsoleMode(Console, Mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

} // namespace

void PrepareStandardStreams() {
    // Bytes as they are: HEX output ends its lines as on Linux, binary output stays binary.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The progress bars redraw with the same control sequences as on Linux.
    EnableControlSequences(STD_ERROR_HANDLE);
    EnableControlSequences(STD_OUTPUT_HANDLE);
    // Messages are UTF-8, as the file names in them.
    SetConsoleOutputCP(CP_UTF8);
}

bool StderrIsTerminal() {
    DWORD Mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &Mode) != 0;
}

std::size_t TerminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO Info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &Info)) {
        const int Columns = Info.srWindow.Right - Info.srWindow.Left + 1;
        if (Columns > 0)
            return static_cast<std::size_t>(Columns);
    }
    return 80;
}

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
        if (Result != ERROR_SUCCESS || Type != REG_SZ)
            continue;
        std::wstring Port(Data, DataSize / sizeof(wchar_t));
        while (!Port.empty() && Port.back() == L'\0')
            Port.pop_back();
        Devices.push_back(Utf8FromWide(Port));
    }
    RegCloseKey(Key);
    // COM2 before COM10.
    std::sort(Devices.begin(), Devices.end(), [](const std::string& A, const std::string& B) {
        return A.size() != B.size() ? A.size() < B.size() : A < B;
    });
    return Devices;
}
