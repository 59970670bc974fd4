#include "cli/system/CliSystem.h"

#include "cli/CommandSupport.h"
#include "cli/system/FileHint.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <glob.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

void PrepareStandardStreams() {
    std::signal(SIGPIPE, SIG_IGN);
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::size_t TerminalWidth() {
    winsize Size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0)
        return Size.ws_col;
    return 80;
}

std::vector<std::string> SerialDevicesPresent() {
    auto Matches = [](const char* Pattern) {
        std::vector<std::string> Paths;
        glob_t Found{};
        if (::glob(Pattern, 0, nullptr, &Found) == 0)
            for (std::size_t i = 0; i < Found.gl_pathc; ++i)
                Paths.emplace_back(Found.gl_pathv[i]);
        ::globfree(&Found);
        return Paths;
    };
    // Within each family, ttyS2 before ttyS10.
    auto Natural = [](std::vector<std::string> Paths) {
        std::sort(Paths.begin(), Paths.end(), [](const std::string& A, const std::string& B) {
            return A.size() != B.size() ? A.size() < B.size() : A < B;
        });
        return Paths;
    };
    // /dev/ttyS0.. always exist as nodes; the serial core says in sysfs which ones have a UART
    // behind them (type 0 is "unknown": no port there).
    std::vector<std::string> Devices;
    for (const std::string& Path : Natural(Matches("/dev/ttyS*"))) {
        const std::string Name = fs::path(Path).filename().string();
        FILE* Type = std::fopen(("/sys/class/tty/" + Name + "/type").c_str(), "r");
        int Value = -1;
        if (Type) {
            if (std::fscanf(Type, "%d", &Value) != 1)
                Value = -1;
            std::fclose(Type);
        }
        if (Value != 0)
            Devices.push_back(Path);
    }
    for (const char* Pattern : {"/dev/ttyUSB*", "/dev/ttyACM*"})
        for (const std::string& Path : Natural(Matches(Pattern)))
            Devices.push_back(Path);
    // The names udev keeps stable across plugging: by adapter (serial number) and by socket
    // (USB path), the latter being what maps a fixture's sockets to COM numbers.
    for (const char* Pattern : {"/dev/serial/by-id/*", "/dev/serial/by-path/*"})
        for (const std::string& Path : Matches(Pattern)) {
            std::error_code Error;
            const fs::path Target = fs::canonical(Path, Error);
            Devices.push_back(Error ? Path : Path + " -> " + Target.string());
        }
    return Devices;
}
