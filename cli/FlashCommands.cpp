#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ImageOutput.h"
#include "cli/PortHint.h"
#include "cli/ProgressLog.h"

#include "core/Exception.h"
#include "flash/M16CFlash.h"
#include "flash/M16CFlashThread.h"
#include "image/LanguageMerge.h"
#include "image/SoftwareIds.h"
#include "serial/EventLoopMessageClient.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr std::size_t MaxLanguageFiles = LanguageSlotCount;

// 1 in the program; only tests of this library change them.
std::atomic<double> GPauseScale{1.0};
std::atomic<double> GTimeoutScale{1.0};

// Signals that stop a download. They are blocked in every thread from before the engine's
// threads exist, so that only the wait loop below takes them.
sigset_t StopSignals() {
    sigset_t Set;
    sigemptyset(&Set);
    sigaddset(&Set, SIGINT);
    sigaddset(&Set, SIGTERM);
    return Set;
}

// Everything of one session on the console: the controller's progress events become the
// window's log lines, its error box goes to stderr, its bar to a terminal.
class TConsoleSession {
public:
    TConsoleSession(TConsole& Console, TProgressLog& Log) : FConsole(Console), FLog(Log) {
        const sigset_t Set = StopSignals();
        pthread_sigmask(SIG_BLOCK, &Set, &FOldMask);
    }
    // The engine's threads are gone by now (the controller is destroyed first).
    ~TConsoleSession() {
        // A stop signal that came after the session ended has nothing left to stop.
        const sigset_t Set = StopSignals();
        const timespec Now{0, 0};
        while (sigtimedwait(&Set, nullptr, &Now) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    }

    TConsoleSession(const TConsoleSession&) = delete;
    TConsoleSession& operator=(const TConsoleSession&) = delete;

    // Port and speed as the window puts them on its controller; a device path is given to
    // COM1 for this run.
    void ApplyPort(TM16CFlash& Flash, const TPortChoice& Port, TCommBaud Baud) {
        ApplyPortMap(SettingsFilePath());
        if (!Port.DevicePath.empty())
            TSerialComms::SetDevicePath(Port.Port, Port.DevicePath);
        FDevicePath = TSerialComms::DevicePath(Port.Port);
        Flash.SetCommPort(Port.Port);
        Flash.SetBaud(Baud);
    }

    // ForRead: the log of a read of the device instead of a download.
    void Connect(TM16CFlash& Flash, TConsoleProgressBar* Bar, bool ForRead = false) {
        if (GPauseScale.load() != 1.0 || GTimeoutScale.load() != 1.0)
            Flash.Thread()->Pacing().SetScales(GPauseScale.load(), GTimeoutScale.load());
        Flash.SetProgressBar(Bar);
        Flash.SetOnFlashProgressEvent(
            [this, &Flash, ForRead](TComponent*, TFlashProgress Progress) {
                const auto BootVersion = [&Flash] { return Flash.BootVersion(); };
                if (ForRead)
                    FLog.ReportRead(Progress, BootVersion);
                else
                    FLog.Report(Progress, Flash.FlashOptions(), BootVersion);
                // The last stage completes the session, and with it the last line.
                if (Progress == fpVerified) {
                    FCompleted = true;
                    FLog.Flush();
                }
            });
        Flash.SetErrorBox([this](const std::string& Text, const std::string&) {
            // The log is final when the box comes up: its open line first, then the reason.
            FLog.Flush();
            FConsole.EndBar();
            {
                std::lock_guard Guard(FLock);
                FErrorText = Text;
                FFailed = true;
            }
            FConsole.WriteError(Text);
        });
        Flash.SetOnDownloadComplete([this](TComponent*) { FDone = true; });
    }

    // True once the session reported its last stage.
    bool Completed() const { return FCompleted; }

    // Starts the session, waits for its end (port closed, OnDownloadComplete) and returns the
    // exit code. Ctrl-C or SIGTERM meanwhile asks for the abort as Flash > Stop does, and the
    // request is repeated until the session has ended: one that comes before the worker has
    // woken up would otherwise be lost.
    int Run(TM16CFlash& Flash, const std::function<void()>& Start) {
        const sigset_t Set = StopSignals();
        FConsole.StartClock();
        Start();
        bool Interrupted = false;
        while (!FDone) {
            const timespec Tick{0, 50'000'000};
            const int Signal = sigtimedwait(&Set, nullptr, &Tick);
            if (Signal == SIGINT || Signal == SIGTERM)
                Interrupted = true;
            if (Interrupted && !FDone)
                Flash.AbortFlash();
        }
        // OnDownloadComplete is the worker's last call of the session; let it go idle.
        Flash.WaitIdle();
        FLog.Flush();
        FConsole.EndBar();
        if (Interrupted)
            return ExitInterrupted;
        std::lock_guard Guard(FLock);
        if (!FFailed)
            return ExitSuccess;
        if (FErrorText == FlashErrorText(fePortOpen)) {
            for (const std::string& Hint : PortOpenHints(FDevicePath))
                FConsole.WriteError(Hint);
            return ExitPortOpen;
        }
        return ExitFailed;
    }

private:
    TConsole& FConsole;
    TProgressLog& FLog;
    sigset_t FOldMask{};
    std::string FDevicePath;
    std::atomic<bool> FCompleted{false};
    std::mutex FLock;
    std::string FErrorText;
    bool FFailed = false;
    std::atomic<bool> FDone{false};
};

// Bytes the session's bar stands for over Start..End: the whole image on the whole-flash path,
// else the touched blocks (the work image of the block path).
std::uint64_t BarTotal(std::uint32_t Start, std::uint32_t End) {
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    if (Start == Table.front() && End == Table.back() - 1)
        return std::uint64_t{End} - Start + 1;
    std::size_t First = 0;
    std::size_t Last = 0;
    for (std::size_t i = 0; i + 1 < Table.size(); ++i) {
        if (Start >= Table[i])
            First = i;
        if (End >= Table[i])
            Last = i + 1;
    }
    if (Last <= First)
        return std::uint64_t{End} - Start + 1;
    return std::uint64_t{Table[Last]} - Table[First];
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::vector<std::string> CheckedIDs(const std::vector<std::string>& IDs) {
    for (const std::string& ID : IDs)
        if (!IsSoftwareIDText(ID))
            throw TUsageError("invalid software ID '" + ID +
                              "': seven two-digit hexadecimal numbers joined by '-'");
    if (IDs.empty())
        return {ErasedDeviceID};
    return IDs;
}

} // namespace

int RunFlash(const QStringList& Arguments) {
    TCommandLine Line("flash");
    Line.AddPortOptions();
    Line.AddOption({QStringLiteral("no-program")}, QStringLiteral("Verify only."));
    Line.AddOption({QStringLiteral("no-verify")}, QStringLiteral("Do not verify."));
    Line.AddOption({QStringLiteral("range")}, QStringLiteral("Address window START-END."),
                   QStringLiteral("START-END"));
    Line.AddOption({QStringLiteral("id")}, QStringLiteral("Software ID to try."),
                   QStringLiteral("ID"));
    if (Line.Parse(Arguments))
        return ExitSuccess;

    const TPortChoice Port = Line.Port();
    const TCommBaud Baud = Line.Baud();
    // The menu's rule: at least one of Program and Verify stays on; ofErase always.
    if (Line.IsSet(QStringLiteral("no-program")) && Line.IsSet(QStringLiteral("no-verify")))
        throw TUsageError("--no-program and --no-verify together leave nothing to do");
    TFlashOptions Options{ofErase, ofProgram, ofVerify};
    if (Line.IsSet(QStringLiteral("no-program")))
        Options.Exclude(ofProgram);
    if (Line.IsSet(QStringLiteral("no-verify")))
        Options.Exclude(ofVerify);

    const std::vector<std::string> Files = Line.Positional();
    const bool RangeMode = Line.IsSet(QStringLiteral("range"));
    std::uint32_t RangeStart = 0;
    std::uint32_t RangeEnd = 0;
    std::vector<std::string> IDs;
    if (RangeMode) {
        const std::string Text = Line.Value(QStringLiteral("range"));
        const auto Range = ParseRange(Text);
        if (!Range)
            throw TUsageError("invalid range '" + Text + "': START-END in hexadecimal");
        if (Range->first > Range->second)
            throw TUsageError("invalid range '" + Text + "': START is above END");
        RangeStart = Range->first;
        RangeEnd = Range->second;
        if (Files.size() != 1)
            throw TUsageError("--range takes exactly one HEX file");
        IDs = CheckedIDs(Line.Values(QStringLiteral("id")));
    } else {
        if (Line.IsSet(QStringLiteral("id")))
            throw TUsageError("--id goes with --range; a program image brings its own IDs");
        if (Files.empty())
            throw TUsageError("no program file given");
        if (Files.size() > 1 + MaxLanguageFiles)
            throw TUsageError("at most seven language files");
    }

    TConsole Console(StderrIsTerminal());
    TProgressLog Log([&Console](const std::string& Text) { Console.WriteLine(Text); });

    // File > Open: the image and its software IDs, before any port is touched.
    std::unique_ptr<TBinaryImage> Image;
    if (!RangeMode) {
        try {
            LoadImage(Files.front(), {Files.begin() + 1, Files.end()}, Image, Log);
        } catch (const std::exception& Error) {
            Log.Flush();
            Console.WriteError(GeneralErrorText(Error.what()));
            return ExitFailed;
        }
        const TSoftwareIDMatch Match = FindSoftwareIDs(ImageID(*Image));
        if (!Match.Found()) {
            Log.Flush();
            Console.WriteError(UnknownSoftwareIDMessage);
            return ExitFailed;
        }
        IDs = Match.IDs;
    }

    TConsoleSession Session(Console, Log);
    TConsoleProgressBar Bar(Console);
    Bar.SetTotal(RangeMode ? BarTotal(RangeStart, RangeEnd) : Image->Size());
    // The host owns the controller, which owns its serial port: the owner chain that the port
    // looks up for its message window.
    TMessageHost Host;
    TM16CFlash& Flash = *new TM16CFlash(&Host);
    Session.ApplyPort(Flash, Port, Baud);
    Flash.SetFlashOptions(Options);
    Flash.SetSoftwareIDs(IDs);
    Session.Connect(Flash, Console.ShowBar() ? &Bar : nullptr);
    if (RangeMode) {
        // The controller builds its own image from the file over the window.
        Flash.SetFilename(Files.front());
        Flash.SetFlashStart(RangeStart);
        Flash.SetFlashEnd(RangeEnd);
        return Session.Run(Flash, [&Flash] { Flash.FlashDevice(); });
    }
    return Session.Run(Flash, [&Flash, &Image] { Flash.FlashDevice(Image.get()); });
}

int RunRead(const QStringList& Arguments) {
    TCommandLine Line("read");
    Line.AddPortOptions();
    Line.AddOption({QStringLiteral("id")}, QStringLiteral("Software ID to try."),
                   QStringLiteral("ID"));
    Line.AddOption({QStringLiteral("o"), QStringLiteral("output")},
                   QStringLiteral("Output file (.hex)."), QStringLiteral("OUT"));
    Line.AddOption({QStringLiteral("start")}, QStringLiteral("First address."),
                   QStringLiteral("A"));
    Line.AddOption({QStringLiteral("end")}, QStringLiteral("Last address."), QStringLiteral("A"));
    if (Line.Parse(Arguments))
        return ExitSuccess;

    const TPortChoice Port = Line.Port();
    const TCommBaud Baud = Line.Baud();
    const std::vector<std::string> IDs = CheckedIDs(Line.Values(QStringLiteral("id")));
    if (!Line.Positional().empty())
        throw TUsageError("unexpected argument '" + Line.Positional().front() + "'");
    if (!Line.IsSet(QStringLiteral("o")))
        throw TUsageError("no output file given (-o OUT.hex)");
    const std::string Output = Line.Value(QStringLiteral("o"));
    auto Address = [&Line](const QString& Name, std::uint32_t Default) {
        if (!Line.IsSet(Name))
            return Default;
        const std::string Text = Line.Value(Name);
        const auto Value = ParseAddress(Text);
        if (!Value)
            throw TUsageError("invalid address '" + Text + "': hexadecimal, 0x optional");
        return *Value;
    };
    const std::uint32_t Start = Address(QStringLiteral("start"), 0xA0000);
    const std::uint32_t End = Address(QStringLiteral("end"), 0xFFFFF);
    if (Start > End)
        throw TUsageError("--start is above --end");

    TConsole Console(StderrIsTerminal());
    TProgressLog Log([&Console](const std::string& Text) { Console.WriteLine(Text); });
    TBinaryImage Image(Start, End - Start + 1);

    int Result;
    {
        TConsoleSession Session(Console, Log);
        TConsoleProgressBar Bar(Console);
        Bar.SetTotal(std::uint64_t{(End | 0xFF) - (Start & ~0xFFu)} + 1);
        TMessageHost Host;
        TM16CFlash& Flash = *new TM16CFlash(&Host);
        Session.ApplyPort(Flash, Port, Baud);
        Flash.SetSoftwareIDs(IDs);
        Session.Connect(Flash, Console.ShowBar() ? &Bar : nullptr, true);
        Result = Session.Run(Flash, [&Flash, &Image] { Flash.ReadDevice(&Image); });
        if (Result == ExitSuccess && !Session.Completed())
            Result = ExitFailed;
    }
    if (Result != ExitSuccess)
        return Result;
    try {
        WriteIntelHexFile(Image, Output);
    } catch (const std::exception& Error) {
        Console.WriteError(GeneralErrorText(Error.what()));
        return ExitFailed;
    }
    return ExitSuccess;
}

void SetSessionPacing(double PauseScale, double TimeoutScale) {
    GPauseScale.store(PauseScale > 0 ? PauseScale : 1.0);
    GTimeoutScale.store(TimeoutScale > 0 ? TimeoutScale : 1.0);
}
