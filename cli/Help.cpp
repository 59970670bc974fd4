#include "cli/Commands.h"

std::string CommandUsage(const std::string& Command) {
    if (Command == "info")
        return "Usage: px80flash-cli info PROGRAM.hex [LANG.hex ...]\n";
    if (Command == "build")
        return "Usage: px80flash-cli build PROGRAM.hex [LANG.hex ...] -o OUT.hex|OUT.bin\n";
    if (Command == "flash")
        return "Usage: px80flash-cli flash [--port P]... [--baud B] [--no-verify] [--record FILE] "
               "PROGRAM.hex [LANG.hex ...]\n"
               "       px80flash-cli flash --range START-END [--id ID]... [--port P]... [--baud B] "
               "[--no-verify] [--record FILE] [--backup-dir DIR] FILE.hex\n"
               "       px80flash-cli flash --range START-END --restore JSON [--force] [--id ID]... "
               "[--port P] [--baud B] [--backup-dir DIR] FILE.hex\n";
    if (Command == "verify")
        return "Usage: px80flash-cli verify [--port P]... [--baud B] PROGRAM.hex [LANG.hex ...]\n"
               "       px80flash-cli verify --range START-END [--id ID]... [--port P]... [--baud "
               "B] "
               "FILE.hex\n";
    if (Command == "read")
        return "Usage: px80flash-cli read [--port P] [--baud B] [--id ID]... "
               "-o OUT.hex|OUT.bin|- [--start A] [--end A]\n";
    if (Command == "ports")
        return "Usage: px80flash-cli ports\n";
    if (Command == "backups")
        return "Usage: px80flash-cli backups [--backup-dir DIR]\n"
               "       px80flash-cli backups --clean [--backup-dir DIR]\n"
               "       px80flash-cli backups --remove JSON\n";
    return "Usage: px80flash-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
           "       px80flash-cli COMMAND --help\n"
           "       px80flash-cli --version\n";
}

namespace {

const char* PortOptions =
    "  --port P          serial port: COM1..COM8, mapped to devices by the [Ports] section of\n"
    "                    the settings file px80flash.ini (beside the program, else in\n"
    "                    ~/.config/px80flash), or a device path (default COM1)\n"
    "  --baud B          9600, 19200, 38400, 57600 or 115200 (default 38400); not every\n"
    "                    panel knows 115200\n";

const char* HelpOption = "  -h, --help        show this help\n";

// flash and verify take several ports.
const char* GangText =
    "\nWith --port given more than once, all the panels are served at once with the same\n"
    "image, each on its own port; a device may not come twice. Off a terminal each log\n"
    "line starts with its port (\"COM3: Erasing flash program area...Erase complete\"),\n"
    "failures too; on a terminal a table on standard error shows each panel's bar, time\n"
    "and stage. A summary on standard error ends the run: port, result (OK or the\n"
    "failure), time. Exit code: 0 when every panel succeeded, 130 after a stop, else the\n"
    "highest of 1 (a panel failed) and 3 (a port could not be opened).\n";

const char* ExitCodes = "Exit codes: 0 success, 1 the image or the session failed, 2 bad "
                        "arguments,\n3 the port could not be opened, 130 stopped by Ctrl-C, "
                        "SIGTERM or SIGHUP.\n";

const char* Outputs =
    "An output file that is a regular file, or does not exist yet, is replaced only once\n"
    "the new one is complete; a terminal, a named pipe or a device is written in place.\n";

} // namespace

std::string CommandHelp(const std::string& Command) {
    std::string Text = CommandUsage(Command) + "\n";
    if (Command == "info") {
        Text += "Builds the program image as File > Open does (default-language check, language\n"
                "merge, checksum), chooses its software IDs and prints what it holds. A program\n"
                "whose software ID is not supported is shown all the same, without its ID line,\n"
                "and the command exits 1.\n\n"
                "Options:\n";
        Text += HelpOption;
    } else if (Command == "build") {
        Text += "Builds the program image as File > Open does and writes it: OUT.hex as Intel HEX\n"
                "(written cells only), OUT.bin as the bytes of 0xA0000..0xFFFFF (unwritten\n"
                "cells as FF). An input file is never overwritten.\n";
        Text += Outputs;
        Text += "\nOptions:\n"
                "  -o, --output OUT  output file, ending in .hex or .bin (any letter case)\n";
        Text += HelpOption;
    } else if (Command == "flash") {
        Text += "Programs a panel through its boot loader. The first form builds the program\n"
                "image as File > Open does, chooses its software IDs and erases, programs and\n"
                "verifies it. The second form flashes a plain Intel HEX file over the address\n"
                "window START-END (hexadecimal), trying the given IDs in order (default\n"
                "FF-FF-FF-FF-FF-FF-FF); blocks only partly covered are read back and kept.\n"
                "Ctrl-C, SIGTERM or SIGHUP stops the download as Flash > Stop does.\n"
                "To compare a panel with an image without erasing it, use 'verify'.\n\n"
                "With --range, each partly covered block is saved to a backup on disk before it\n"
                "is erased; the backup is removed once the download has succeeded. A download\n"
                "that ends otherwise says where its backup is and which command finishes the\n"
                "job (--restore), and a --range download lists on standard error the backups\n"
                "left over for its range before it goes on. 'backups' lists them all. Restart\n"
                "the panel's CPU before finishing a job: a line cut mid-page leaves its boot\n"
                "loader waiting for the rest of the page.\n";
        Text += GangText;
        Text += "\nOptions:\n";
        Text += PortOptions;
        Text += "  --no-verify       erase and program, without verifying\n"
                "  --range S-E       address window of FILE.hex, e.g. 0xF8000-0xF9FFF\n"
                "  --id ID           software ID to try with --range (repeatable),\n"
                "                    e.g. A3-5C-19-77-0D-00-6B\n"
                "  --record FILE     append one line of JSON per panel download to FILE (see\n"
                "                    Records in the README); one that cannot be written makes\n"
                "                    the exit code at least 1\n"
                "  --backup-dir DIR  where --range keeps the blocks it erases until it has\n"
                "                    succeeded (default $XDG_STATE_HOME/px80flash/backups,\n"
                "                    else ~/.local/state/px80flash/backups)\n"
                "  --restore JSON    finish the download a backup was left by: its bytes are\n"
                "                    written back where the panel still holds them, is blank or\n"
                "                    lies in between (an erase or a program cut short)\n"
                "  --force           with --restore: apply a backup that does not match the\n"
                "                    panel, after telling how many cells differ and where\n";
        Text += HelpOption;
    } else if (Command == "verify") {
        Text += "Compares a panel with the image that 'flash' would write, without erasing or\n"
                "programming anything: synchronises, checks the software IDs (those of the\n"
                "program's ID line, or the --id IDs with --range), reads the flash page by page\n"
                "and prints \"Verifying Flash Device...OK\", or the first differing addresses\n"
                "(up to 16) as \"0xADDRESS: panel XX, file YY\" and exits 1.\n";
        Text += GangText;
        Text += "\nOptions:\n";
        Text += PortOptions;
        Text += "  --range S-E       compare only this address window with FILE.hex (its\n"
                "                    unwritten cells count as FF), within 0xA0000..0xFFFFF\n"
                "  --id ID           software ID to try with --range (repeatable; default\n"
                "                    FF-FF-FF-FF-FF-FF-FF)\n";
        Text += HelpOption;
    } else if (Command == "read") {
        Text += "Synchronises with the boot loader, checks the software IDs and reads the flash\n"
                "(default 0xA0000..0xFFFFF) into a file: OUT ending in .bin (any letter case)\n"
                "gets the raw bytes, any other name Intel HEX, and - writes Intel HEX to\n"
                "standard output (the log then goes to standard error).\n";
        Text += Outputs;
        Text += "\nOptions:\n";
        Text += PortOptions;
        Text +=
            "  --id ID           software ID to try (repeatable; default FF-FF-FF-FF-FF-FF-FF)\n"
            "  -o, --output OUT  output file, or - for standard output\n"
            "  --start A         first address to read (hexadecimal, default 0xA0000)\n"
            "  --end A           last address to read (hexadecimal, default 0xFFFFF)\n";
        Text += HelpOption;
    } else if (Command == "backups") {
        Text += "Lists the backups left over by --range downloads that did not finish: the\n"
                "path of each one's JSON file, its time, port, range and blocks. --remove\n"
                "deletes one (its JSON and HEX files), for a panel that was scrapped; finish\n"
                "a download with 'flash --range START-END --restore JSON ...' instead.\n"
                "Files of backups that never were complete (a reserved name whose JSON file\n"
                "never came, a hidden temporary file) are listed as incomplete with their age;\n"
                "--clean removes them, except those whose process is still running.\n\n"
                "Options:\n"
                "  --backup-dir DIR  the folder of the backups (default\n"
                "                    $XDG_STATE_HOME/px80flash/backups, else\n"
                "                    ~/.local/state/px80flash/backups)\n"
                "  --remove JSON     delete this backup\\n"
                "  --clean           remove the files of backups that never were complete\n";
        Text += HelpOption;
    } else if (Command == "ports") {
        Text += "Lists COM1..COM8 with the device each one maps to, and the serial devices\n"
                "present on this machine, with the stable names under /dev/serial/by-id and\n"
                "/dev/serial/by-path and the device each one points to.\n\n"
                "Options:\n";
        Text += HelpOption;
    } else {
        Text += "Command-line programmer of the PX80 Flash Programmer.\n\n"
                "Commands:\n"
                "  info PROGRAM.hex [LANG.hex ...]             show the program image\n"
                "  build PROGRAM.hex [LANG.hex ...] -o OUT     write the program image\n"
                "  flash [options] PROGRAM.hex [LANG.hex ...]  program a panel\n"
                "  flash --range START-END [options] FILE.hex  program one address window\n"
                "  verify [options] PROGRAM.hex [LANG.hex ...] compare a panel with an image\n"
                "  verify --range START-END [options] FILE.hex compare one address window\n"
                "  read [options] -o OUT                       read a panel's flash\n"
                "  backups [--backup-dir DIR]                  list left-over backups\n"
                "  ports                                       list the serial ports\n\n"
                "Options:\n";
        Text += HelpOption;
        Text += "  --version         show the version\n";
    }
    return Text + "\n" + ExitCodes;
}
