#include "cli/system/StandardStreams.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include <windows.h>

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
