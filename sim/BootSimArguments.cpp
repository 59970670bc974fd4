#include "sim/BootSimArguments.h"

#include "core/Exception.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <getopt.h>
#include <iostream>

const char* const BootSimUsage =
    "Usage: m16c-bootsim [options]\n"
    "Simulates PX80 panels (M16C boot loader, standard serial I/O mode) on pseudo-terminals.\n"
    "Prints each terminal's path on a line of its own, panel 1 first, and serves until ended.\n"
    "\n"
    "The panel:\n"
    "  --image FILE.hex          flash contents to start with (default: blank, all FF)\n"
    "  --id XX-XX-XX-XX-XX-XX-XX\n"
    "                            write this ID code into the flash at the ID addresses\n"
    "  --version TEXT            version reply, up to 8 characters (default VER.1.00)\n"
    "  --busy-status MODE        a status request (70) while erasing or programming:\n"
    "                            hold = answered when the work ends (default),\n"
    "                            answer = answered at once with the ready bit clear\n"
    "  --busy-input MODE         any other byte that comes while erasing or programming:\n"
    "                            keep = the UART holds one, taken when the work ends\n"
    "                            (default), drop = lost, as on a chip that cannot take it\n"
    "  --no-115200               ignores the command for 115200 bit/s (B4) and stays at its\n"
    "                            speed, as loader versions without that command do\n"
    "  --layout LAYOUT           flash blocks: classic = one 16 KB block at 0xFC000 (default),\n"
    "                            split-top = 8 KB at 0xFC000, 4 KB at 0xFE000, 4 KB at 0xFF000\n"
    "  --pace                    bytes take their real time on the line (10 bits each)\n"
    "  --busy-scale X            multiply erase and program times by X (default 1, 0 = none)\n"
    "  --program-time US         busy time of one page program in microseconds (default 3000)\n"
    "  --erase-time US           busy time of erasing 64 KB in microseconds (default 300000)\n"
    "Files and links:\n"
    "  --save FILE.hex           write the final flash as Intel HEX on exit\n"
    "  --log FILE                transcript of every byte each way, with timestamps\n"
    "  --link PATH               symbolic link to the terminal, removed on exit\n"
    "Several panels:\n"
    "  --count N                 serve N independent panels (1 to 256), one terminal each;\n"
    "                            --save and --log then write one file per panel, numbered\n"
    "                            before the extension (out.hex: out-1.hex, out-2.hex, ...)\n"
    "  --link-prefix PATH        with --count: links PATH1 to PATHN to the terminals,\n"
    "                            removed on exit\n"
    "  --fault-panel K           with --count: the fault options apply to panel K only\n"
    "                            (without it they apply to every panel)\n"
    "Panels coming and going:\n"
    "  --control PATH            make a FIFO at PATH (removed on exit) that takes one\n"
    "                            command per line; K counts from 1, as for --fault-panel:\n"
    "                              remove K       panel K is taken off and answers nothing\n"
    "                              insert K       a blank panel is put on\n"
    "                              insert K FILE  a panel holding FILE (Intel HEX) is put on;\n"
    "                                             either starts in boot mode at 9600 bit/s\n"
    "                              restart K      panel K's CPU restarts, keeping its flash\n"
    "                              unplug K       the adapter is pulled: the line hangs up\n"
    "                                             and the terminal and its link go\n"
    "                              plug K         a new terminal appears behind the same link\n"
    "                                             (its path is printed)\n"
    "                            Each command is acknowledged on stderr once it has taken\n"
    "                            effect (\"m16c-bootsim: control: insert done\");\n"
    "                            a malformed line is reported there and ignored.\n"
    "Faults:\n"
    "  --silent                  never answers\n"
    "  --need-zeros              answers B0 only after sixteen 00 bytes (then sends B0 itself)\n"
    "  --fresh-reset             answers B0 only after sixteen 00 bytes, and sends nothing\n"
    "                            by itself, as a freshly reset chip\n"
    "  --silent-after-zeros      ignores B0 and falls silent after sixteen 00 bytes\n"
    "  --wrong-baud-echo N       answers the next N baud commands with a wrong byte\n"
    "  --short-version           version reply of 7 bytes\n"
    "  --refuse-ids              every ID check fails\n"
    "  --erase-error             every erase sets the erase-error bit\n"
    "  --program-error PAGE      programming the page at hex address PAGE sets the error bit\n"
    "  --half-program PAGE       the first program of the page at hex address PAGE programs\n"
    "                            only the low four bits of each byte and sets the error bit\n"
    "  --bad-read PAGE           reads of the page at hex address PAGE return one wrong byte\n"
    "  --bad-read-count N        ... for this many reads (default 1)\n"
    "  --bad-read-offset N       ... at this offset in the page (default 0)\n"
    "  --withhold-status N       gives no reply to N status requests\n"
    "  --withhold-status-after M\n"
    "                            ... after answering M normally (default 0)\n"
    "  --hang-up-after K         hangs the line up after K received bytes\n"
    "Fixture lines (the host's DTR and RTS, as the tests' modem-line interposer logs them):\n"
    "  --lines FILE              the host's line changes, one \"dtr=1 NS\" or \"rts=0 NS\"\n"
    "                            a line (NS: CLOCK_MONOTONIC in nanoseconds); with --count\n"
    "                            one file per panel, numbered as --log\n"
    "  --reset-line dtr|rts      this host line drives RESET: asserted holds the CPU in\n"
    "                            reset (bytes are lost), deasserting it starts the CPU\n"
    "  --boot-line dtr|rts       this host line drives the boot-mode pin, read as the CPU\n"
    "                            starts: asserted starts the boot loader, deasserted the\n"
    "                            program, which ignores the host. With it the panel starts\n"
    "                            running its program, until a reset with the line asserted\n"
    "\n"
    "  --help                    this text\n"
    "\n"
    "Signals: SIGINT, SIGTERM and SIGHUP end the program (after saving the flash);\n"
    "SIGUSR1 restarts every panel's CPU (back to 9600 bit/s, waiting for synchronisation;\n"
    "bytes still on their way either way are lost).\n";

namespace {

constexpr int MaxPanels = 256;
// Busy times beyond an hour are a typing error, and would overflow the clock's arithmetic.
constexpr unsigned long long MaxBusyMicroseconds = 3'600'000'000ULL;
constexpr double MaxBusyScale = 1000;

enum {
    optImage = 256,
    optId,
    optVersion,
    optBusyStatus,
    optBusyInput,
    optNo115200,
    optLayout,
    optPace,
    optBusyScale,
    optProgramTime,
    optEraseTime,
    optSave,
    optLog,
    optLink,
    optCount,
    optLinkPrefix,
    optFaultPanel,
    optControl,
    optSilent,
    optNeedZeros,
    optFreshReset,
    optSilentAfterZeros,
    optWrongBaudEcho,
    optShortVersion,
    optRefuseIds,
    optEraseError,
    optProgramError,
    optHalfProgram,
    optBadRead,
    optBadReadCount,
    optBadReadOffset,
    optWithholdStatus,
    optWithholdStatusAfter,
    optHangUpAfter,
    optLines,
    optResetLine,
    optBootLine,
    optHelp,
};

const option LongOptions[] = {
    {"image", required_argument, nullptr, optImage},
    {"id", required_argument, nullptr, optId},
    {"version", required_argument, nullptr, optVersion},
    {"busy-status", required_argument, nullptr, optBusyStatus},
    {"busy-input", required_argument, nullptr, optBusyInput},
    {"no-115200", no_argument, nullptr, optNo115200},
    {"layout", required_argument, nullptr, optLayout},
    {"pace", no_argument, nullptr, optPace},
    {"busy-scale", required_argument, nullptr, optBusyScale},
    {"program-time", required_argument, nullptr, optProgramTime},
    {"erase-time", required_argument, nullptr, optEraseTime},
    {"save", required_argument, nullptr, optSave},
    {"log", required_argument, nullptr, optLog},
    {"link", required_argument, nullptr, optLink},
    {"count", required_argument, nullptr, optCount},
    {"link-prefix", required_argument, nullptr, optLinkPrefix},
    {"fault-panel", required_argument, nullptr, optFaultPanel},
    {"silent", no_argument, nullptr, optSilent},
    {"need-zeros", no_argument, nullptr, optNeedZeros},
    {"fresh-reset", no_argument, nullptr, optFreshReset},
    {"silent-after-zeros", no_argument, nullptr, optSilentAfterZeros},
    {"wrong-baud-echo", required_argument, nullptr, optWrongBaudEcho},
    {"short-version", no_argument, nullptr, optShortVersion},
    {"refuse-ids", no_argument, nullptr, optRefuseIds},
    {"erase-error", no_argument, nullptr, optEraseError},
    {"program-error", required_argument, nullptr, optProgramError},
    {"half-program", required_argument, nullptr, optHalfProgram},
    {"bad-read", required_argument, nullptr, optBadRead},
    {"bad-read-count", required_argument, nullptr, optBadReadCount},
    {"bad-read-offset", required_argument, nullptr, optBadReadOffset},
    {"withhold-status", required_argument, nullptr, optWithholdStatus},
    {"withhold-status-after", required_argument, nullptr, optWithholdStatusAfter},
    {"hang-up-after", required_argument, nullptr, optHangUpAfter},
    {"lines", required_argument, nullptr, optLines},
    {"reset-line", required_argument, nullptr, optResetLine},
    {"boot-line", required_argument, nullptr, optBootLine},
    {"control", required_argument, nullptr, optControl},
    {"help", no_argument, nullptr, optHelp},
    {nullptr, 0, nullptr, 0},
};

unsigned long long Number(const char* Text, int Base, const char* Option) {
    // strtoull alone would take " 12", "+12" and even "-12" (as a huge number).
    bool Digit = Base == 16 ? std::isxdigit(static_cast<unsigned char>(Text[0]))
                            : std::isdigit(static_cast<unsigned char>(Text[0]));
    char* End = nullptr;
    errno = 0;
    unsigned long long Value = std::strtoull(Text, &End, Base);
    if (!Digit || errno != 0 || *End != '\0')
        throw Exception(std::string("Invalid number for --") + Option + ": " + Text);
    return Value;
}

int Count(const char* Text, const char* Option) {
    unsigned long long Value = Number(Text, 10, Option);
    if (Value > 1000000000ULL)
        throw Exception(std::string("Number too large for --") + Option + ": " + Text);
    return static_cast<int>(Value);
}

std::chrono::microseconds Microseconds(const char* Text, const char* Option) {
    unsigned long long Value = Number(Text, 10, Option);
    if (Value > MaxBusyMicroseconds)
        throw Exception(std::string("--") + Option + " is at most 3600000000 (an hour): " + Text);
    return std::chrono::microseconds(static_cast<long long>(Value));
}

std::uint32_t Page(const char* Text, const char* Option) {
    unsigned long long Value = Number(Text, 16, Option);
    if (Value > 0xFFFFF || (Value & 0xFF) != 0)
        throw Exception(std::string("--") + Option +
                        " needs a page address (hex, low byte 00): " + Text);
    return static_cast<std::uint32_t>(Value);
}

TOutputLine HostLine(const char* Text, const char* Option) {
    const auto Line = ParseOutputLine(Text);
    if (!Line)
        throw Exception(std::string("--") + Option + " takes dtr or rts, not " + Text);
    return *Line;
}

double Scale(const char* Text) {
    char* End = nullptr;
    double Value = std::strtod(Text, &End);
    if (End == Text || *End != '\0' || !std::isfinite(Value) || Value < 0 || Value > MaxBusyScale)
        throw Exception(std::string("Invalid number for --busy-scale (0 to 1000): ") + Text);
    return Value;
}

} // namespace

bool ParseBootSimArguments(int argc, char** argv, TBootSimSettings& Settings) {
    TSimOptions& Options = Settings.Panel;
    int Option;
    optind = 1;
    while ((Option = getopt_long(argc, argv, "", LongOptions, nullptr)) != -1) {
        const char* Name = "";
        for (const option& Entry : LongOptions)
            if (Entry.name && Entry.val == Option)
                Name = Entry.name;
        switch (Option) {
        case optImage:
            Options.ImageFile = optarg;
            break;
        case optId:
            Options.ID = ParseSoftwareIDBytes(optarg);
            break;
        case optVersion:
            Options.Version = optarg;
            break;
        case optBusyStatus:
            if (std::strcmp(optarg, "hold") == 0)
                Options.BusyStatus = TBusyStatus::Hold;
            else if (std::strcmp(optarg, "answer") == 0)
                Options.BusyStatus = TBusyStatus::Answer;
            else
                throw Exception(std::string("--busy-status takes hold or answer, not ") + optarg);
            break;
        case optBusyInput:
            if (std::strcmp(optarg, "keep") == 0)
                Options.BusyInput = TBusyInput::Keep;
            else if (std::strcmp(optarg, "drop") == 0)
                Options.BusyInput = TBusyInput::Drop;
            else
                throw Exception(std::string("--busy-input takes keep or drop, not ") + optarg);
            break;
        case optNo115200:
            Options.Knows115200 = false;
            break;
        case optLayout:
            if (std::strcmp(optarg, "classic") == 0)
                Options.Layout = TFlashLayout::Classic;
            else if (std::strcmp(optarg, "split-top") == 0)
                Options.Layout = TFlashLayout::SplitTop;
            else
                throw Exception(std::string("--layout takes classic or split-top, not ") + optarg);
            break;
        case optPace:
            Options.Pace = true;
            break;
        case optBusyScale:
            Options.BusyScale = Scale(optarg);
            break;
        case optProgramTime:
            Options.PageProgramTime = Microseconds(optarg, Name);
            break;
        case optEraseTime:
            Options.EraseTimePer64K = Microseconds(optarg, Name);
            break;
        case optSave:
            Settings.SaveFile = optarg;
            break;
        case optLog:
            Options.LogFile = optarg;
            break;
        case optLink:
            Options.LinkPath = optarg;
            break;
        case optCount:
            Settings.Count = Count(optarg, Name);
            if (Settings.Count < 1 || Settings.Count > MaxPanels)
                throw Exception(std::string("--count must be 1 to 256: ") + optarg);
            break;
        case optControl:
            Settings.ControlPath = optarg;
            if (Settings.ControlPath.empty())
                throw Exception("--control needs a path");
            break;
        case optLinkPrefix:
            Settings.LinkPrefix = optarg;
            if (Settings.LinkPrefix.empty())
                throw Exception("--link-prefix needs a path");
            break;
        case optFaultPanel:
            Settings.FaultPanel = Count(optarg, Name);
            if (Settings.FaultPanel < 1)
                throw Exception(std::string("--fault-panel counts panels from 1: ") + optarg);
            break;
        case optSilent:
            Options.SilentFromStart = true;
            break;
        case optNeedZeros:
            Options.NeedZeroBytes = true;
            break;
        case optFreshReset:
            Options.FreshReset = true;
            break;
        case optSilentAfterZeros:
            Options.SilentAfterZeroBytes = true;
            break;
        case optWrongBaudEcho:
            Options.WrongBaudEchoes = Count(optarg, Name);
            break;
        case optShortVersion:
            Options.ShortVersion = true;
            break;
        case optRefuseIds:
            Options.RefuseAllIDs = true;
            break;
        case optEraseError:
            Options.EraseError = true;
            break;
        case optProgramError:
            Options.ProgramErrorPage = Page(optarg, Name);
            break;
        case optHalfProgram:
            Options.HalfProgramPage = Page(optarg, Name);
            break;
        case optBadRead:
            Options.BadReadPage = Page(optarg, Name);
            if (Options.BadReadCount == 0)
                Options.BadReadCount = 1;
            break;
        case optBadReadCount:
            Options.BadReadCount = Count(optarg, Name);
            break;
        case optBadReadOffset:
            Options.BadReadOffset = Count(optarg, Name);
            if (Options.BadReadOffset > 255)
                throw Exception("--bad-read-offset must be 0..255");
            break;
        case optWithholdStatus:
            Options.WithholdStatus = Count(optarg, Name);
            break;
        case optWithholdStatusAfter:
            Options.WithholdStatusAfter = Count(optarg, Name);
            break;
        case optHangUpAfter:
            Options.HangUpAfterBytes = Number(optarg, 10, Name);
            break;
        case optLines:
            Options.Fixture.LinesFile = optarg;
            if (Options.Fixture.LinesFile.empty())
                throw Exception("--lines needs a file name");
            break;
        case optResetLine:
            Options.Fixture.ResetLine = HostLine(optarg, Name);
            break;
        case optBootLine:
            Options.Fixture.BootLine = HostLine(optarg, Name);
            break;
        case optHelp:
            std::cout << BootSimUsage;
            return false;
        default:
            throw Exception("Try m16c-bootsim --help");
        }
    }
    if (optind < argc)
        throw Exception(std::string("Unexpected argument: ") + argv[optind]);
    if (Options.Fixture.Wired() && Options.Fixture.LinesFile.empty())
        throw Exception("--reset-line and --boot-line need --lines");
    if (!Options.Fixture.Wired() && !Options.Fixture.LinesFile.empty())
        throw Exception("--lines needs --reset-line or --boot-line");
    if (Options.Fixture.ResetLine && Options.Fixture.ResetLine == Options.Fixture.BootLine)
        throw Exception("--reset-line and --boot-line need two different lines");
    if (Options.FreshReset && Options.NeedZeroBytes)
        throw Exception("--fresh-reset and --need-zeros exclude each other");
    if (Settings.Count == 0) {
        if (!Settings.LinkPrefix.empty())
            throw Exception("--link-prefix needs --count");
        if (Settings.FaultPanel != 0)
            throw Exception("--fault-panel needs --count");
    } else {
        if (!Options.LinkPath.empty())
            throw Exception("--link names one panel's terminal; with --count use --link-prefix");
        if (Settings.FaultPanel > Settings.Count)
            throw Exception("--fault-panel " + std::to_string(Settings.FaultPanel) +
                            " is not one of the " + std::to_string(Settings.Count) + " panels");
    }
    return true;
}

int PanelCount(const TBootSimSettings& Settings) {
    return Settings.Count == 0 ? 1 : Settings.Count;
}

TSimOptions PanelOptions(const TBootSimSettings& Settings, int K) {
    TSimOptions Options = Settings.Panel;
    if (Settings.Count == 0)
        return Options;
    if (Settings.FaultPanel != 0 && K != Settings.FaultPanel)
        static_cast<TDeviceOptions&>(Options) = WithoutFaults(Settings.Panel);
    if (!Settings.LinkPrefix.empty())
        Options.LinkPath = Settings.LinkPrefix + std::to_string(K);
    if (!Options.LogFile.empty())
        Options.LogFile = NumberedFileName(Options.LogFile, K);
    if (!Options.Fixture.LinesFile.empty())
        Options.Fixture.LinesFile = NumberedFileName(Options.Fixture.LinesFile, K);
    return Options;
}

std::string PanelSaveFile(const TBootSimSettings& Settings, int K) {
    if (Settings.SaveFile.empty() || Settings.Count == 0)
        return Settings.SaveFile;
    return NumberedFileName(Settings.SaveFile, K);
}

std::string NumberedFileName(const std::string& FileName, int K) {
    std::filesystem::path Path(FileName);
    std::string Name = Path.stem().string() + "-" + std::to_string(K) + Path.extension().string();
    return Path.replace_filename(Name).string();
}
