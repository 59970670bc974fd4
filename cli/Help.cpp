#include "cli/Help.h"

#include "cli/Commands.h"
#include "cli/system/StopSignals.h"
#include "core/UserFolders.h"

#include <utility>

namespace HelpText {

namespace {

const char* PortLineOptions =
    "  --baud B          9600, 19200, 38400, 57600 or 115200 (default 38400); not every\n"
    "                    panel knows 115200\n"
    "  --before-lines SEQ  drive the adapter's lines once the port is open, before the\n"
    "                    first byte: steps dtr=0|1, rts=0|1 (deassert|assert) and wait=MS,\n"
    "                    joined by commas, e.g. rts=1,dtr=1,wait=50,dtr=0,wait=200. A port\n"
    "                    that cannot set its lines fails as one that cannot be opened\n"
    "  --after-lines SEQ   the same once the session has ended, whatever its result\n";

} // namespace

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

std::string PortOptions(const std::string& PortNote) {
    return "  --port P          serial port: COM1..COM8, mapped to devices by the [Ports] section "
           "of\n"
           "                    the settings file px80flash.ini (beside the program, else in\n"
           "                    " +
           UserSettingsFolderText() + "), or a device path (default COM1)\n" + PortNote +
           PortLineOptions;
}

const char* const FastOption =
    "  --fast            fast mode: waits for the panel by its status alone, without the\n"
    "                    fixed pauses of the standard session, and reads page after page\n"
    "                    at once; a download leaves out pages that would only write FF\n"
    "                    into a block it erased. Without --baud it asks for 115200 bit/s,\n"
    "                    and at 57600 with a panel that does not answer that command\n"
    "                    (\"115200 bit/s not supported by this panel; using 57600\")\n";

const char* const HelpOption = "  -h, --help        show this help\n";

const char* const NoProgramOption =
    "  --no-program      refused: a download always erases, and 'verify' compares a panel\n"
    "                    with an image without erasing it\n";

std::string Gang(const std::string& Example) {
    return "\nWith --port given more than once, all the panels are served at once with the same\n"
           "image, each on its own port; a device may not come twice. Off a terminal each log\n"
           "line starts with its port (\"COM3: " +
           Example +
           "\"),\n"
           "failures too; on a terminal a table on standard error shows each panel's bar, time\n"
           "and stage. A summary on standard error ends the run: port, result (OK or the\n"
           "failure), time. Exit code: 0 when every panel succeeded, 130 after a stop, else the\n"
           "highest of 1 (a panel failed) and 3 (a port could not be opened).\n";
}

const char* const Job =
    "\nWith --job JOB everything comes from the job file (see 'job --help'): the files, the\n"
    "range and IDs, the speed, verify and the ports. Each file and the image they make are\n"
    "checked against the job's SHA-256 first; any difference names the file and both\n"
    "hashes, and the command exits 1 without opening a port. Beside --job only these may\n"
    "be given: ";

const char* const Outputs =
    "An output file that is a regular file, or does not exist yet, is replaced only once\n"
    "the new one is complete; a terminal, a named pipe or a device is written in place.\n";

} // namespace HelpText

namespace {

const char* ExitCodes = "Exit codes: 0 success, 1 the image or the session failed, 2 bad "
                        "arguments,\n3 the port could not be opened, 130 stopped by Ctrl-C, "
                        "SIGTERM or SIGHUP.\n";

// The program's help after its usage, up to its options.
const char* ProgramText =
    "Command-line programmer of the PX80 Flash Programmer.\n"
    "\n"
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
    "  report [--by job|station|port|hour|day]     yield and failures from the records\n"
    "  records init|import|export|sync             the records database\n"
    "  ports                                       list the serial ports\n"
    "\n"
    "Options:\n";

std::string ProgramHelpText() {
    std::string Text = ProgramText;
    Text += HelpText::HelpOption;
    Text += "  --version         show the version\n";
    return Text;
}

// The program's own help, for no command or an unknown one.
const TCommandHelp ProgramHelp = {"",
                                  "Usage: px80flash-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
                                  "       px80flash-cli COMMAND --help\n"
                                  "       px80flash-cli --version\n",
                                  ProgramHelpText};

// Every command's help, in no particular order.
const TCommandHelp* const Commands[] = {
    &InfoHelp,          &BuildHelp,       &PortsHelp,      &FlashHelp,       &StationHelp,
    &VerifyHelp,        &ReadHelp,        &BackupsHelp,    &DoctorHelp,      &JobHelp,
    &JobShowHelp,       &ReportHelp,      &RecordsHelp,    &RecordsInitHelp, &RecordsImportHelp,
    &RecordsExportHelp, &RecordsSyncHelp, &RecordsPoolHelp};

const TCommandHelp& HelpOf(const std::string& Command) {
    for (const TCommandHelp* Help : Commands)
        if (Command == Help->Name)
            return *Help;
    // A subcommand without a help of its own ("job create") has its command's.
    const std::string Name = Command.substr(0, Command.find(' '));
    for (const TCommandHelp* Help : Commands)
        if (Name == Help->Name)
            return *Help;
    return ProgramHelp;
}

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

std::string CommandUsage(const std::string& Command) {
    return HelpOf(Command).Usage;
}

std::string CommandHelp(const std::string& Command) {
    const TCommandHelp& Help = HelpOf(Command);
    const std::string Text = std::string(Help.Usage) + "\n" + Help.Text();
    return ForThisSystem(Help.OwnExitCodes ? Text : Text + "\n" + ExitCodes);
}
