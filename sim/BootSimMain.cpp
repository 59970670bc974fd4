// m16c-bootsim: one simulated M16C panel in its serial boot mode on a pseudo-terminal.
// Prints the terminal's path as its first line and serves until SIGINT or SIGTERM;
// SIGUSR1 restarts the panel's CPU (back to 9600 bit/s, waiting for synchronisation).

#include "core/Exception.h"
#include "sim/SimulatedPanel.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <iostream>
#include <string>

namespace {

const char* const Usage =
    "Usage: m16c-bootsim [options]\n"
    "Simulates a PX80 panel (M16C boot loader) on a pseudo-terminal; prints its path first.\n"
    "\n"
    "  --image FILE.hex          flash contents to start with (default: blank, all FF)\n"
    "  --id XX-XX-XX-XX-XX-XX-XX write this ID code into the flash at the ID addresses\n"
    "  --version TEXT            version reply, up to 8 characters (default VER.1.00)\n"
    "  --pace                    bytes take their real time on the line (10 bits each)\n"
    "  --busy-scale X            multiply erase and program times by X (default 1, 0 = none)\n"
    "  --program-time US         busy time of one page program in microseconds (default 3000)\n"
    "  --erase-time US           busy time of erasing 64 KB in microseconds (default 300000)\n"
    "  --busy-status MODE        a status request (70) while erasing or programming:\n"
    "                            hold = answered when the work ends (default),\n"
    "                            answer = answered at once with the ready bit clear\n"
    "  --layout LAYOUT           flash blocks: classic = one 16 KB block at 0xFC000 (default),\n"
    "                            split-top = 8 KB at 0xFC000, 4 KB at 0xFE000, 4 KB at 0xFF000\n"
    "  --save FILE.hex           write the final flash as Intel HEX on exit\n"
    "  --log FILE                transcript of every byte each way, with timestamps\n"
    "  --link PATH               symbolic link to the terminal, removed on exit\n"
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
    "  --bad-read PAGE           reads of the page at hex address PAGE return one wrong byte\n"
    "  --bad-read-count N        ... for this many reads (default 1)\n"
    "  --bad-read-offset N       ... at this offset in the page (default 0)\n"
    "  --withhold-status N       gives no reply to N status requests\n"
    "  --withhold-status-after M ... after answering M normally (default 0)\n"
    "  --hang-up-after K         hangs the line up after K received bytes\n"
    "  --help                    this text\n"
    "Signals: SIGINT, SIGTERM end the program; SIGUSR1 restarts the panel's CPU.\n";

enum {
    optImage = 256,
    optId,
    optVersion,
    optPace,
    optBusyScale,
    optProgramTime,
    optEraseTime,
    optBusyStatus,
    optLayout,
    optSave,
    optLog,
    optLink,
    optSilent,
    optNeedZeros,
    optFreshReset,
    optSilentAfterZeros,
    optWrongBaudEcho,
    optShortVersion,
    optRefuseIds,
    optEraseError,
    optProgramError,
    optBadRead,
    optBadReadCount,
    optBadReadOffset,
    optWithholdStatus,
    optWithholdStatusAfter,
    optHangUpAfter,
    optHelp,
};

const option LongOptions[] = {
    {"image", required_argument, nullptr, optImage},
    {"id", required_argument, nullptr, optId},
    {"version", required_argument, nullptr, optVersion},
    {"pace", no_argument, nullptr, optPace},
    {"busy-scale", required_argument, nullptr, optBusyScale},
    {"program-time", required_argument, nullptr, optProgramTime},
    {"erase-time", required_argument, nullptr, optEraseTime},
    {"busy-status", required_argument, nullptr, optBusyStatus},
    {"layout", required_argument, nullptr, optLayout},
    {"save", required_argument, nullptr, optSave},
    {"log", required_argument, nullptr, optLog},
    {"link", required_argument, nullptr, optLink},
    {"silent", no_argument, nullptr, optSilent},
    {"need-zeros", no_argument, nullptr, optNeedZeros},
    {"fresh-reset", no_argument, nullptr, optFreshReset},
    {"silent-after-zeros", no_argument, nullptr, optSilentAfterZeros},
    {"wrong-baud-echo", required_argument, nullptr, optWrongBaudEcho},
    {"short-version", no_argument, nullptr, optShortVersion},
    {"refuse-ids", no_argument, nullptr, optRefuseIds},
    {"erase-error", no_argument, nullptr, optEraseError},
    {"program-error", required_argument, nullptr, optProgramError},
    {"bad-read", required_argument, nullptr, optBadRead},
    {"bad-read-count", required_argument, nullptr, optBadReadCount},
    {"bad-read-offset", required_argument, nullptr, optBadReadOffset},
    {"withhold-status", required_argument, nullptr, optWithholdStatus},
    {"withhold-status-after", required_argument, nullptr, optWithholdStatusAfter},
    {"hang-up-after", required_argument, nullptr, optHangUpAfter},
    {"help", no_argument, nullptr, optHelp},
    {nullptr, 0, nullptr, 0},
};

unsigned long long Number(const char* Text, int Base, const char* Option) {
    char* End = nullptr;
    errno = 0;
    unsigned long long Value = std::strtoull(Text, &End, Base);
    if (errno != 0 || End == Text || *End != '\0' || *Text == '-')
        throw Exception(std::string("Invalid number for --") + Option + ": " + Text);
    return Value;
}

int Count(const char* Text, const char* Option) {
    unsigned long long Value = Number(Text, 10, Option);
    if (Value > 1000000000ULL)
        throw Exception(std::string("Number too large for --") + Option + ": " + Text);
    return static_cast<int>(Value);
}

std::uint32_t Page(const char* Text, const char* Option) {
    unsigned long long Value = Number(Text, 16, Option);
    if (Value > 0xFFFFF || (Value & 0xFF) != 0)
        throw Exception(std::string("--") + Option +
                        " needs a page address (hex, low byte 00): " + Text);
    return static_cast<std::uint32_t>(Value);
}

double Scale(const char* Text) {
    char* End = nullptr;
    double Value = std::strtod(Text, &End);
    if (End == Text || *End != '\0' || !(Value >= 0))
        throw Exception(std::string("Invalid number for --busy-scale: ") + Text);
    return Value;
}

// Returns false when the program should end at once (help shown).
bool ParseArguments(int argc, char** argv, TSimOptions& Options, std::string& SaveFile) {
    int Option;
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
        case optPace:
            Options.Pace = true;
            break;
        case optBusyScale:
            Options.BusyScale = Scale(optarg);
            break;
        case optProgramTime:
            Options.PageProgramTime = std::chrono::microseconds(Number(optarg, 10, Name));
            break;
        case optEraseTime:
            Options.EraseTimePer64K = std::chrono::microseconds(Number(optarg, 10, Name));
            break;
        case optBusyStatus:
            if (std::strcmp(optarg, "hold") == 0)
                Options.BusyStatus = TBusyStatus::Hold;
            else if (std::strcmp(optarg, "answer") == 0)
                Options.BusyStatus = TBusyStatus::Answer;
            else
                throw Exception(std::string("--busy-status takes hold or answer, not ") + optarg);
            break;
        case optLayout:
            if (std::strcmp(optarg, "classic") == 0)
                Options.Layout = TFlashLayout::Classic;
            else if (std::strcmp(optarg, "split-top") == 0)
                Options.Layout = TFlashLayout::SplitTop;
            else
                throw Exception(std::string("--layout takes classic or split-top, not ") + optarg);
            break;
        case optSave:
            SaveFile = optarg;
            break;
        case optLog:
            Options.LogFile = optarg;
            break;
        case optLink:
            Options.LinkPath = optarg;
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
        case optHelp:
            std::cout << Usage;
            return false;
        default:
            throw Exception("Try m16c-bootsim --help");
        }
    }
    if (optind < argc)
        throw Exception(std::string("Unexpected argument: ") + argv[optind]);
    if (Options.FreshReset && Options.NeedZeroBytes)
        throw Exception("--fresh-reset and --need-zeros exclude each other");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    try {
        TSimOptions Options;
        std::string SaveFile;
        if (!ParseArguments(argc, argv, Options, SaveFile))
            return 0;

        // Signals are taken by sigwait below; block them before the serving thread starts
        // so that it inherits the mask.
        sigset_t Signals;
        sigemptyset(&Signals);
        sigaddset(&Signals, SIGINT);
        sigaddset(&Signals, SIGTERM);
        sigaddset(&Signals, SIGHUP);
        sigaddset(&Signals, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

        TSimulatedPanel Panel(Options);
        Panel.Start();
        std::cout << Panel.SlavePath() << std::endl;
        if (!Options.LinkPath.empty())
            std::cerr << "m16c-bootsim: " << Options.LinkPath << " -> " << Panel.SlavePath()
                      << "\n";

        for (;;) {
            int Signal = 0;
            if (sigwait(&Signals, &Signal) != 0)
                continue;
            if (Signal == SIGUSR1) {
                Panel.Reset();
                continue;
            }
            break;
        }
        Panel.Stop();
        if (!SaveFile.empty())
            Panel.SaveFlash(SaveFile);
        return 0;
    } catch (const std::exception& Error) {
        std::cerr << "m16c-bootsim: " << Error.what() << "\n";
        return 1;
    }
}
