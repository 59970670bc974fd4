#include "cli/Commands.h"

#include "cli/system/StopSignals.h"
#include "core/UserFolders.h"

#include <utility>

std::string CommandUsage(const std::string& Command) {
    if (Command == "info")
        return "Usage: px80flash-cli info PROGRAM.hex [LANG.hex ...]\n";
    if (Command == "build")
        return "Usage: px80flash-cli build PROGRAM.hex [LANG.hex ...] -o OUT.hex|OUT.bin\n";
    if (Command == "flash")
        return "Usage: px80flash-cli flash [--port P]... [--baud B] [--fast] [--no-verify] "
               "[--record FILE] "
               "PROGRAM.hex [LANG.hex ...]\n"
               "       px80flash-cli flash --range START-END [--id ID]... [--port P]... [--baud B] "
               "[--fast] [--no-verify] [--record FILE] [--backup-dir DIR] FILE.hex\n"
               "       px80flash-cli flash --range START-END --restore JSON [--force] [--id ID]... "
               "[--port P] [--baud B] [--fast] [--backup-dir DIR] FILE.hex\n"
               "       px80flash-cli flash --job JOB [--port P]... [--record FILE] "
               "[--backup-dir DIR]\n";
    if (Command == "station")
        return "Usage: px80flash-cli station --port P [--port P]... [--baud B] [--fast] "
               "[--no-verify] [--record FILE] [--max-units N] PROGRAM.hex [LANG.hex ...]\n"
               "       px80flash-cli station --range START-END [--id ID]... --port P [--port "
               "P]... [--baud B] [--fast] [--no-verify] [--record FILE] [--backup-dir DIR] "
               "[--max-units N] FILE.hex\n"
               "       px80flash-cli station --job JOB [--port P]... [--record FILE] "
               "[--backup-dir DIR] [--max-units N]\n";
    if (Command == "verify")
        return "Usage: px80flash-cli verify [--port P]... [--baud B] [--fast] PROGRAM.hex "
               "[LANG.hex ...]\n"
               "       px80flash-cli verify --range START-END [--id ID]... [--port P]... [--baud "
               "B] [--fast] FILE.hex\n"
               "       px80flash-cli verify --job JOB [--port P]...\n";
    if (Command == "job")
        return "Usage: px80flash-cli job create -o JOB [--name NAME] [flash's options] "
               "PROGRAM.hex [LANG.hex ...]\n"
               "       px80flash-cli job create -o JOB [--name NAME] --range START-END [--id "
               "ID]... [flash's options] FILE.hex\n"
               "       px80flash-cli job show JOB\n";
    if (Command == "job create" || Command == "job show")
        return CommandUsage("job");
    if (Command == "read")
        return "Usage: px80flash-cli read [--port P] [--baud B] [--id ID]... "
               "-o OUT.hex|OUT.bin|- [--start A] [--end A]\n";
    if (Command == "ports")
        return "Usage: px80flash-cli ports\n";
    if (Command == "doctor")
        return "Usage: px80flash-cli doctor [--port P]... [--probe] [--root DIR]\n";
    if (Command == "backups")
        return "Usage: px80flash-cli backups [--backup-dir DIR]\n"
               "       px80flash-cli backups --clean [--backup-dir DIR]\n"
               "       px80flash-cli backups --remove JSON\n";
    return "Usage: px80flash-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
           "       px80flash-cli COMMAND --help\n"
           "       px80flash-cli --version\n";
}

namespace {

const char* PortLineOptions =
    "  --baud B          9600, 19200, 38400, 57600 or 115200 (default 38400); not every\n"
    "                    panel knows 115200\n"
    "  --before-lines SEQ  drive the adapter's lines once the port is open, before the\n"
    "                    first byte: steps dtr=0|1, rts=0|1 (deassert|assert) and wait=MS,\n"
    "                    joined by commas, e.g. rts=1,dtr=1,wait=50,dtr=0,wait=200. A port\n"
    "                    that cannot set its lines fails as one that cannot be opened\n"
    "  --after-lines SEQ   the same once the session has ended, whatever its result\n";

// Words appended to Line, wrapped onto lines of the options' indent; Line ends with the last.
std::string Wrapped(std::string Line, const std::string& Words) {
    constexpr std::size_t Width = 73;
    const std::string Indent(20, ' ');
    std::size_t LineStart = Line.rfind('\n');
    LineStart = LineStart == std::string::npos ? 0 : LineStart + 1;
    std::size_t From = 0;
    while (From < Words.size()) {
        std::size_t To = Words.find(' ', From);
        if (To == std::string::npos)
            To = Words.size();
        const std::string Word = Words.substr(From, To - From);
        if (Line.size() - LineStart + 1 + Word.size() > Width) {
            Line += "\n";
            LineStart = Line.size();
            Line += Indent + Word;
        } else {
            Line += " " + Word;
        }
        From = To + 1;
    }
    return Line;
}

std::string PortOptionsText() {
    return "  --port P          serial port: COM1..COM8, mapped to devices by the [Ports] section "
           "of\n"
           "                    the settings file px80flash.ini (beside the program, else in\n"
           "                    " +
           UserSettingsFolderText() + "), or a device path (default COM1)\n" + PortLineOptions;
}

const char* FastOption =
    "  --fast            fast mode: waits for the panel by its status alone, without the\n"
    "                    fixed pauses of the standard session, and reads page after page\n"
    "                    at once; a download leaves out pages that would only write FF\n"
    "                    into a block it erased. Without --baud it asks for 115200 bit/s,\n"
    "                    and at 57600 with a panel that does not answer that command\n"
    "                    (\"115200 bit/s not supported by this panel; using 57600\")\n";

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

const char* JobText =
    "\nWith --job JOB everything comes from the job file (see 'job --help'): the files, the\n"
    "range and IDs, the speed, verify and the ports. Each file and the image they make are\n"
    "checked against the job's SHA-256 first; any difference names the file and both\n"
    "hashes, and the command exits 1 without opening a port. Beside --job only these may\n"
    "be given: ";

const char* Outputs =
    "An output file that is a regular file, or does not exist yet, is replaced only once\n"
    "the new one is complete; a terminal, a named pipe or a device is written in place.\n";

const char* DoctorHelp =
    "Checks why a port may not work, in the order a technician would look, one finding a\n"
    "line: \"OK: what was found\", or \"WARN: what: what to do\" and \"FAIL: what: what to\n"
    "do\". It checks the settings file in use and its [Ports] names; for each port (each\n"
    "serial device found when none is given) its device node and driver, a USB adapter's\n"
    "vendor and product ids, serial number and /dev/serial/by-id and by-path names, read and\n"
    "write access for this user and the group that gives it, the processes that hold it and\n"
    "an FTDI adapter's latency timer (above 2 ms each status round trip waits for it); then\n"
    "whether ModemManager runs, and whether brltty is installed with its rule that claims\n"
    "USB serial adapters. For each USB adapter it prints udev rule lines that keep\n"
    "ModemManager off it and give the dialout group access. Only --probe opens a port.\n\n"
    "Options:\n"
    "  --port P          a port to check (repeatable): COM1..COM8 or a device path\n"
    "  --probe           open each port: set every speed from 9600 to 115200 bit/s, and\n"
    "                    see whether a boot loader answers the synchronisation at 9600\n"
    "  --root DIR        read every system path (/sys, /proc, /dev, /run, /etc, /usr)\n"
    "                    under DIR, e.g. a mounted image;\n"
    "                    the settings file is found as always\n"
    "  -h, --help        show this help\n\n"
    "Exit codes: 0 no FAIL, 1 at least one FAIL, 2 bad arguments, 130 stopped by Ctrl-C,\n"
    "SIGTERM or SIGHUP.\n";

// The texts name the stops of Linux; another system's stops stand in their place.
std::string ForThisSystem(std::string Text) {
    const std::string Stops = StopSignalsText();
    if (Stops == "Ctrl-C, SIGTERM or SIGHUP")
        return Text;
    // The second form breaks the line: the break then comes before the stops.
    const std::pair<std::string, std::string> Forms[] = {
        {"Ctrl-C, SIGTERM or SIGHUP", Stops}, {" Ctrl-C,\nSIGTERM or SIGHUP", "\n" + Stops}};
    for (const auto& [Linux, Here] : Forms)
        for (std::size_t At = Text.find(Linux); At != std::string::npos;
             At = Text.find(Linux, At + Here.size()))
            Text.replace(At, Linux.size(), Here);
    return Text;
}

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
        Text += JobText;
        Text += "--port (in place of the job's ports), --record (in place of\n"
                "the job's Record; records of a job carry its name and the SHA-256 of its file)\n"
                "and --backup-dir.\n";
        Text += "\nOptions:\n";
        Text += PortOptionsText();
        Text += "  --job JOB         run the job file JOB\n";
        Text += FastOption;
        Text += "  --no-verify       erase and program, without verifying\n"
                "  --range S-E       address window of FILE.hex, e.g. 0xF8000-0xF9FFF\n"
                "  --id ID           software ID to try with --range (repeatable),\n"
                "                    e.g. A3-5C-19-77-0D-00-6B\n"
                "  --record FILE     append one line of JSON per panel download to FILE (see\n"
                "                    Records in the README); one that cannot be written makes\n"
                "                    the exit code at least 1\n"
                "  --backup-dir DIR  where --range keeps the blocks it erases until it has\n";
        Text += Wrapped("                    succeeded (default", BackupFolderText()) + ")\n";
        Text += "  --restore JSON    finish the download a backup was left by: its bytes are\n"
                "                    written back where the panel still holds them, is blank or\n"
                "                    lies in between (an erase or a program cut short)\n"
                "  --force           with --restore: apply a backup that does not match the\n"
                "                    panel, after telling how many cells differ and where\n";
        Text += HelpOption;
    } else if (Command == "station") {
        Text += "A hands-free station: each --port is a slot of the fixture that programs panel\n"
                "after panel on its own, with the image of 'flash' (built once, before any slot\n"
                "starts). Each slot waits for a panel, downloads as 'flash' does (with --range,\n"
                "backups and restore hints as there), writes its record, shows PASS or FAIL and\n"
                "waits until the panel has been taken off; then it waits for the next one. To\n"
                "try a failed panel again, take it off and put it back.\n\n"
                "A slot keeps its port open from start to end. It probes for a panel about once\n"
                "a second with the synchronisation a download starts with (at 9600 bit/s); a\n"
                "panel in boot mode that answers is taken. A panel counts as gone once it has\n"
                "answered nothing for about 2 s; one that keeps answering, even after its CPU\n"
                "was restarted, is never programmed twice. A port that goes away (adapter\n"
                "unplugged) or cannot be opened shows ADAPTER LOST and is reopened by the same\n"
                "name every few seconds; the slot then first waits for the panel that sat there\n"
                "to leave. The other slots go on meanwhile.\n\n"
                "Off a terminal each line starts with its port, as for several --port of\n"
                "'flash': the log of each download, \"COM3: Panel on\", \"COM3: Panel off\",\n"
                "\"COM3: PASS\", \"COM3: FAIL: Erase Failed\" and \"COM3: ADAPTER LOST\". On a\n"
                "terminal a table on standard error shows each slot's state (WAITING,\n"
                "PROGRAMMING with stage, bar and percent, PASS, FAIL with the error, ADAPTER\n"
                "LOST) and its passed and failed counts, and the panels per hour over the last\n"
                "hour and since the start. With --record each download's record carries its\n"
                "unit: its number in this run, from 1, in the order the downloads started.\n\n"
                "The first Ctrl-C, SIGTERM or SIGHUP takes no new panels and lets the downloads\n"
                "in progress finish; the station then prints its summary and ends. A second one\n"
                "aborts them and the exit code is 130. Otherwise the exit code is 0 when every\n"
                "download passed and every port opened, else the highest of 1 (a download\n"
                "failed, or its record could not be written) and 3 (a port never opened).\n";
        Text += "\nOptions:\n";
        Text += PortOptionsText();
        Text += "                    (--port given once for each slot)\n"
                "  --no-verify       erase and program, without verifying\n"
                "  --range S-E       address window of FILE.hex, e.g. 0xF8000-0xF9FFF\n"
                "  --id ID           software ID to try with --range (repeatable)\n"
                "  --record FILE     append one line of JSON per download to FILE\n"
                "  --backup-dir DIR  where --range keeps the blocks it erases until it has\n"
                "                    succeeded\n"
                "  --max-units N     take no new panels once N downloads have started (failed\n"
                "                    ones too); the run ends with exactly N records\n"
                "  --present-line L  cts, dsr or dcd: an input line the fixture asserts while a\n"
                "                    panel sits in the slot. Arrival is the line asserted,\n"
                "                    departure the line dropping; the slot still probes the\n"
                "                    boot loader before each download (no answer: a failed\n"
                "                    download). --before-lines needs it, and then runs once\n"
                "                    per arrival, before the probe\n";
        Text += HelpOption;
    } else if (Command == "verify") {
        Text += "Compares a panel with the image that 'flash' would write, without erasing or\n"
                "programming anything: synchronises, checks the software IDs (those of the\n"
                "program's ID line, or the --id IDs with --range), reads the flash page by page\n"
                "and prints \"Verifying Flash Device...OK\", or the first differing addresses\n"
                "(up to 16) as \"0xADDRESS: panel XX, file YY\" and exits 1.\n";
        Text += GangText;
        Text += JobText;
        Text += "--port (in place of the job's ports).\n";
        Text += "\nOptions:\n";
        Text += PortOptionsText();
        Text += "  --job JOB         compare with the image of the job file JOB\n";
        Text += FastOption;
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
        Text += PortOptionsText();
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
                "Options:\n";
        Text +=
            Wrapped("  --backup-dir DIR  the folder of the backups (default", BackupFolderText()) +
            ")\n";
        Text += "  --remove JSON     delete this backup\n"
                "  --clean           remove the files of backups that never were complete\n";
        Text += HelpOption;
    } else if (Command == "doctor") {
        Text += DoctorHelp;
    } else if (Command == "job" || Command == "job create" || Command == "job show") {
        Text +=
            "A job file (*.px80job, an INI file with one section [Job]) fixes what a line\n"
            "flashes: the program and language files with the SHA-256 of each, the SHA-256 of\n"
            "the image they make (over 0xA0000..0xFFFFF, or over the --range window, unwritten\n"
            "cells as FF), the IDs of a --range job, the speed, verify and the ports, and the\n"
            "record file. 'flash --job JOB' and 'verify --job JOB' run it and refuse to when a\n"
            "file has changed.\n\n"
            "'job create' takes the arguments of 'flash' (except --backup-dir and --restore)\n"
            "and writes the job with every hash filled in; its Name is NAME, else the job\n"
            "file's name without its extension. Paths in the job are relative to the job's\n"
            "folder when the file lies in it or below it, else absolute; relative paths are\n"
            "read against the job's folder, wherever the command runs.\n\n"
            "'job show' prints the job and checks it: every file present and every hash right.\n"
            "It exits 0 when all is in order, 1 when a file is missing or a hash differs, and\n"
            "2 for a malformed job: a duplicate or unknown key, another section or a line that\n"
            "is no key=value, each named with its line number.\n\n"
            "Keys: Name, Program, Program.SHA256, Language1..Language7 with Language1.SHA256..\n"
            "(in merge order), Image.SHA256, SoftwareIDs (comma-separated, --range jobs),\n"
            "Range, Baud (absent: the default speed), Verify (1 or 0), Fast (1 or 0), Ports\n"
            "(comma-separated), Record, BeforeLines, AfterLines, PresentLine.\n\n"
            "Options:\n"
            "  -o, --output JOB  the job file to write\n"
            "  --name NAME       the job's name\n";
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
                "  station --port P... [options] PROGRAM.hex   program panel after panel\n"
                "  verify [options] PROGRAM.hex [LANG.hex ...] compare a panel with an image\n"
                "  verify --range START-END [options] FILE.hex compare one address window\n"
                "  read [options] -o OUT                       read a panel's flash\n"
                "  backups [--backup-dir DIR]                  list left-over backups\n"
                "  doctor [--port P]... [--probe]              why a port may not work\n"
                "  job create -o JOB [flash's arguments]       write a job file\n"
                "  job show JOB                                check a job file\n"
                "  ports                                       list the serial ports\n\n"
                "Options:\n";
        Text += HelpOption;
        Text += "  --version         show the version\n";
    }
    // doctor's codes are its own, stated in its text.
    return ForThisSystem(Command == "doctor" ? Text : Text + "\n" + ExitCodes);
}
