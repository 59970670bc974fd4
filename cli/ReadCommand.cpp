/*
 * Runs the flash and read commands. Each parses its options and refuses bad combinations before
 * any port is opened, then hands the work to a panel session or, for several ports, a gang
 * download. RunFlash has three modes: a whole program image, whose software IDs come from the
 * image; a --range window of one HEX file, with IDs from --id; or either of these on several ports
 * at once. When --record is given, one recorder holding the files and image is shared by every
 * panel. RunRead reads one panel's flash window into an image and writes it out once the session
 * has ended successfully.
 */
#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/GangCommands.h"
#include "cli/GangSession.h"
#include "cli/ImageOutput.h"
#include "cli/PanelSession.h"
#include "cli/ProgressLog.h"

#include "image/SoftwareIds.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

// The suffix test ignores case, so "OUT.BIN" is written as binary; any other name, "-" included,
// is written as Intel HEX.
bool EndsWithBin(const std::string& Name) {
    if (Name.size() < 4)
        return false;
    std::string End = Name.substr(Name.size() - 4);
    std::transform(End.begin(), End.end(), End.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return End == ".bin";
}

} // namespace

int RunFlash(const TArguments& Arguments) {
    TCommandLine Line("flash");
    Line.AddPortOptions();
    Line.AddOption({"no-program"});
    Line.AddOption({"no-verify"});
    Line.AddOption({"range"}, "START-END");
    Line.AddOption({"id"}, "ID");
    Line.AddOption({"record"}, "FILE");
    if (Line.Parse(Arguments))
        return ExitSuccess;

    // Unticking Program in the window still erases: on the command line that would wipe a
    // panel that someone only wanted to check.
    if (Line.IsSet("no-program"))
        throw TUsageError("--no-program is gone, since a download always erases: 'px80flash-cli "
                          "verify' compares a panel with an image without erasing it");
    // Several --port: the same image into every panel at once.
    const bool Gang = Line.Values("port").size() > 1;
    // GangPorts is called only with more than one --port; a single port goes through Line.Port
    // instead.
    const std::vector<TGangPort> Ports =
        Gang ? GangPorts(Line.Values("port")) : std::vector<TGangPort>{};
    const TPortChoice Port = Gang ? TPortChoice{} : Line.Port();
    const TCommBaud Baud = Line.Baud();
    // Erase is always on; --no-verify takes away only the verify.
    TFlashOptions Options{ofErase, ofProgram, ofVerify};
    if (Line.IsSet("no-verify"))
        Options.Exclude(ofVerify);

    const std::vector<std::string>& Files = Line.Positional();
    const bool RangeMode = Line.IsSet("range");
    std::pair<std::uint32_t, std::uint32_t> Range{0, 0};
    std::vector<std::string> IDs;
    if (RangeMode) {
        // A range works on a single HEX file, so the IDs cannot come from an image and are taken
        // from --id.
        Range = CheckedRange(Line.Value("range"));
        if (Files.size() != 1)
            throw TUsageError("--range takes exactly one HEX file");
        IDs = CheckedIDs(Line.Values("id"));
    } else {
        if (Line.IsSet("id"))
            throw TUsageError("--id goes with --range; a program image brings its own IDs");
        ProgramFiles(Files);
    }
    const bool Recording = Line.IsSet("record");
    const std::string RecordFile = Line.Value("record");
    // A --record given with an empty value is refused rather than ignored.
    if (Recording && RecordFile.empty())
        throw TUsageError("--record needs a file name");

    TConsole Console(StderrIsTerminal());
    TProgressLog Log([&Console](const std::string& Text) { Console.WriteLine(Text); });

    // File > Open: the image and its software IDs, before any port is touched.
    std::unique_ptr<TBinaryImage> Image;
    // In range mode the image stays null unless a gang or a record needs it and the window lies
    // inside the flash; a single panel then has the controller build it from the file.
    if (!RangeMode) {
        Image = BuildProgramImage(ProgramFiles(Files), Console, Log);
        if (!Image)
            return ExitFailed;
        // A program whose ID is not among the known software IDs fails here, before any port is
        // touched.
        const TSoftwareIDMatch Match = FindSoftwareIDs(ImageID(*Image));
        if (!Match.Found()) {
            Console.WriteError(UnknownSoftwareIDMessage);
            return ExitFailed;
        }
        IDs = Match.IDs;
    } else if ((Gang || Recording) && InsideFlash(Range.first, Range.second)) {
        // Read once for every panel (and for the record), over the window, as a session
        // reads it. A window outside the flash is left to the sessions, which refuse it
        // before they open their ports.
        Image = LoadRangeImage(Files.front(), Range.first, Range.second, Console);
        if (!Image)
            return ExitFailed;
    }

    // What every panel's record shares: the files with their digests, the image's checksum
    // and ID.
    TDownloadRecorder Recorder;
    // In range mode the HEX file is recorded as the program with no languages. The image given may
    // be null, when the window was left to the session.
    if (Recording) {
        if (RangeMode) {
            Recorder.SetFiles(Files.front(), {});
        } else {
            const TProgramFiles Program = ProgramFiles(Files);
            Recorder.SetFiles(Program.Program, Program.Languages);
        }
        Recorder.SetImage(Image.get());
    }

    // The range fields are set only in range mode, and the record only when asked; the gang's exit
    // code is the command's.
    if (Gang) {
        TGangDownload Download;
        Download.Options = Options;
        Download.IDs = IDs;
        Download.Image = Image.get();
        if (RangeMode) {
            Download.FileName = Files.front();
            Download.Start = Range.first;
            Download.End = Range.second;
        }
        if (Recording) {
            Download.RecordFile = RecordFile;
            Download.Recorder = &Recorder;
        }
        return RunGangDownload(Ports, Baud, Download);
    }

    TStopSignals Signals;
    TPanelSession Session(Console, Log, Port, Baud, TPanelWork::Download);
    TM16CFlash& Flash = Session.Flash();
    Flash.SetFlashOptions(Options);
    Flash.SetSoftwareIDs(IDs);
    if (Recording)
        Session.SetRecord(RecordFile, Recorder);
    if (RangeMode) {
        // The bar is sized from the window in range mode and from the image's size otherwise.
        Session.SetBarTotal(DownloadBarTotal(Range.first, Range.second));
        if (!Image) {
            // The controller builds its own image from the file over the window.
            Flash.SetFilename(Files.front());
            Flash.SetFlashStart(Range.first);
            Flash.SetFlashEnd(Range.second);
            // This is reached when the range image was not loaded, for a single panel without a
            // record or a window outside the flash.
            return RunPanelSession(Session, Signals, [](TM16CFlash& F) { F.FlashDevice(); });
        }
    } else {
        Session.SetBarTotal(Image->Size());
    }
    // The lambda holds Image by reference, and Image outlives the session, since both end when
    // RunFlash returns.
    return RunPanelSession(Session, Signals,
                           [&Image](TM16CFlash& F) { F.FlashDevice(Image.get()); });
}

int RunRead(const TArguments& Arguments) {
    TCommandLine Line("read");
    Line.AddPortOptions();
    Line.AddOption({"id"}, "ID");
    Line.AddOption({"o", "output"}, "OUT");
    Line.AddOption({"start"}, "A");
    Line.AddOption({"end"}, "A");
    if (Line.Parse(Arguments))
        return ExitSuccess;

    // One file holds one panel's flash.
    if (Line.Values("port").size() > 1)
        throw TUsageError("read takes one --port");
    const TPortChoice Port = Line.Port();
    const TCommBaud Baud = Line.Baud();
    const std::vector<std::string> IDs = CheckedIDs(Line.Values("id"));
    // read takes no file argument; the image goes only to -o.
    if (!Line.Positional().empty())
        throw TUsageError("unexpected argument '" + Line.Positional().front() + "'");
    if (!Line.IsSet("o"))
        throw TUsageError("no output file given (-o OUT.hex, -o OUT.bin or -o -)");
    const std::string Output = Line.Value("o");
    // An unset address takes its default; a set one must parse as hexadecimal, or the command is
    // refused with the text shown.
    auto Address = [&Line](const std::string& Name, std::uint32_t Default) {
        if (!Line.IsSet(Name))
            return Default;
        const std::string Text = Line.Value(Name);
        const auto Value = ParseAddress(Text);
        if (!Value)
            throw TUsageError("invalid address '" + Text + "': hexadecimal, 0x optional");
        return *Value;
    };
    // The defaults cover 0xA0000 to 0xFFFFF, 0x60000 (393216) bytes.
    const std::uint32_t Start = Address("start", 0xA0000);
    const std::uint32_t End = Address("end", 0xFFFFF);
    // Before anything is allocated: the range decides the size of the image.
    if (Start > End)
        throw TUsageError("--start is above --end");
    // The window is checked before the image below is allocated with End - Start + 1 bytes.
    CheckInsideFlash(Start, End, "--start and --end");

    // With the data on standard output, the log goes to standard error.
    TConsole Console(StderrIsTerminal(), Output == "-");
    TProgressLog Log([&Console](const std::string& Text) { Console.WriteLine(Text); });
    TBinaryImage Image(Start, End - Start + 1);

    int Result;
    {
        // The session lives only in this block, and its destructor waits for the worker, so the
        // image is written only after the read has left it.
        TStopSignals Signals;
        TPanelSession Session(Console, Log, Port, Baud, TPanelWork::Read);
        Session.SetBarTotal(ReadBarTotal(Start, End));
        Session.Flash().SetSoftwareIDs(IDs);
        Result =
            RunPanelSession(Session, Signals, [&Image](TM16CFlash& F) { F.ReadDevice(&Image); });
    }
    // After a failed or stopped read no output file is written.
    if (Result != ExitSuccess)
        return Result;
    try {
        // A binary file takes the Start to End window; the HEX writer takes what the image holds.
        if (EndsWithBin(Output))
            WriteBinaryFile(Image, Start, End, Output);
        else
            WriteIntelHexFile(Image, Output);
    } catch (const std::exception& Error) {
        // A write failure is reported on the console and gives ExitFailed, though the panel was
        // read.
        ReportFailure(Console, Error);
        return ExitFailed;
    }
    return ExitSuccess;
}
