#include "cli/Commands.h"

#include <QString>

std::string LocalText(const QString& Text) {
    return Text.toLocal8Bit().toStdString();
}

std::string CommandUsage(const std::string& Command) {
    if (Command == "info")
        return "Usage: px80flash-cli info PROGRAM.hex [LANG.hex ...]\n";
    if (Command == "build")
        return "Usage: px80flash-cli build PROGRAM.hex [LANG.hex ...] -o OUT.hex|OUT.bin\n";
    if (Command == "flash")
        return "Usage: px80flash-cli flash [--port P] [--baud B] [--no-program | --no-verify] "
               "PROGRAM.hex [LANG.hex ...]\n"
               "       px80flash-cli flash --range START-END [--id ID]... [--port P] [--baud B] "
               "FILE.hex\n";
    if (Command == "read")
        return "Usage: px80flash-cli read [--port P] [--baud B] [--id ID]... -o OUT.hex "
               "[--start A --end A]\n";
    if (Command == "ports")
        return "Usage: px80flash-cli ports\n";
    return "Usage: px80flash-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
           "       px80flash-cli COMMAND --help\n"
           "       px80flash-cli --version\n";
}

namespace {

const char* PortOptions =
    "  --port P       serial port: COM1..COM8, mapped to devices by the [Ports] section of\n"
    "                 px80flash.ini beside the program, or a device path (default COM1)\n"
    "  --baud B       9600, 19200, 38400, 57600 or 115200 (default 38400)\n";

const char* ExitCodes = "Exit codes: 0 success, 1 the image or the download failed, 2 bad "
                        "arguments,\n3 the port could not be opened, 130 interrupted.\n";

} // namespace

std::string CommandHelp(const std::string& Command) {
    std::string Text = CommandUsage(Command) + "\n";
    if (Command == "info") {
        Text += "Builds the program image as File > Open does (default-language check, language\n"
                "merge, checksum), chooses its software IDs and prints what it holds.\n\n"
                "Options:\n"
                "  -h, --help     show this help\n";
    } else if (Command == "build") {
        Text += "Builds the program image as File > Open does and writes it: OUT.hex as Intel HEX\n"
                "(written cells only), OUT.bin as the bytes of 0xA0000..0xFFFFF (unwritten\n"
                "cells as FF). An input file is never overwritten.\n\n"
                "Options:\n"
                "  -o, --output OUT  output file, ending in .hex or .bin\n"
                "  -h, --help        show this help\n";
    } else if (Command == "flash") {
        Text += "Programs a panel through its boot loader. The first form builds the program\n"
                "image as File > Open does, chooses its software IDs and erases, programs and\n"
                "verifies it. The second form flashes a plain Intel HEX file over the address\n"
                "window START-END (hexadecimal), trying the given IDs in order (default\n"
                "FF-FF-FF-FF-FF-FF-FF); blocks only partly covered are read back and kept.\n"
                "Ctrl-C stops the download as Flash > Stop does.\n\n"
                "Options:\n";
        Text += PortOptions;
        Text += "  --no-program   erase and verify, without programming (the erase always runs,\n"
                "                 as in the window)\n"
                "  --no-verify    erase and program, without verifying\n"
                "  --range S-E    address window of FILE.hex, e.g. 0xF8000-0xF9FFF\n"
                "  --id ID        software ID to try (repeatable), e.g. A3-5C-19-77-0D-00-6B\n"
                "  -h, --help     show this help\n";
    } else if (Command == "read") {
        Text += "Synchronises with the boot loader, checks the software IDs and reads the flash\n"
                "(default 0xA0000..0xFFFFF) into an Intel HEX file.\n\n"
                "Options:\n";
        Text += PortOptions;
        Text += "  --id ID        software ID to try (repeatable; default FF-FF-FF-FF-FF-FF-FF)\n"
                "  -o, --output OUT  output file (Intel HEX)\n"
                "  --start A      first address to read (hexadecimal, default 0xA0000)\n"
                "  --end A        last address to read (hexadecimal, default 0xFFFFF)\n"
                "  -h, --help     show this help\n";
    } else if (Command == "ports") {
        Text += "Lists COM1..COM8 with the device each one maps to, and the serial devices\n"
                "present on this machine.\n\n"
                "Options:\n"
                "  -h, --help     show this help\n";
    } else {
        Text += "Command-line programmer of the PX80 Flash Programmer.\n\n"
                "Commands:\n"
                "  info PROGRAM.hex [LANG.hex ...]            show the program image\n"
                "  build PROGRAM.hex [LANG.hex ...] -o OUT     write the program image\n"
                "  flash [options] PROGRAM.hex [LANG.hex ...] program a panel\n"
                "  flash --range START-END [options] FILE.hex program one address window\n"
                "  read [options] -o OUT.hex                  read a panel's flash\n"
                "  ports                                      list the serial ports\n\n"
                "Options:\n"
                "  -h, --help     show this help\n"
                "  --version      show the version\n";
    }
    return Text + "\n" + ExitCodes;
}
