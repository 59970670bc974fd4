#include "cli/ArgumentChecks.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/DownloadSetup.h"
#include "cli/ExitCodes.h"
#include "cli/FailureReport.h"
#include "cli/GangSession.h"
#include "cli/JobOption.h"
#include "cli/PanelSession.h"
#include "cli/console/Console.h"
#include "cli/system/StandardStreams.h"
#include "image/AddressText.h"
#include "image/UnitData.h"
#include "job/UnitDataJob.h"
#include "line/BarTotals.h"
#include "line/DownloadPreparation.h"
#include "line/ProgressLog.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Differences shown at most; the count tells how many there are in all.
constexpr std::size_t ShownDifferences = 16;

struct TDifference {
    std::uint32_t Address;
    std::uint8_t Panel;
    std::uint8_t File;
};

std::string DifferenceLine(const TDifference& Difference) {
    char Bytes[32];
    std::snprintf(Bytes, sizeof Bytes, ": panel %02X, file %02X",
                  static_cast<unsigned>(Difference.Panel), static_cast<unsigned>(Difference.File));
    return HexAddress(Difference.Address) + Bytes;
}

// Where a job's unit value lies and how it reads.
struct TUnitCells {
    std::uint32_t Address = 0;
    TUnitDataFormat Format;
};

// One panel's read compared with the image.
class TComparison {
public:
    TComparison(const TBinaryImage& Image, const std::optional<TUnitCells>& Unit)
        : FImage(Image), FPanel(Image.StartAddress(), Image.Size()), FUnit(Unit) {}

    // What the session reads into.
    TBinaryImage* Panel() { return &FPanel; }

    // The session's check once the read is complete: true when the panel equals the image.
    // With unit data, the image it is compared with is the one that panel was given: its own
    // value as read from its cells written in, and the checksum word adjusted for it. Cells
    // still unwritten hold no value, which a panel of such a job must: a difference of its own.
    bool Compare() {
        const TBinaryImage* Image = &FImage;
        std::unique_ptr<TBinaryImage> Patched;
        if (FUnit) {
            std::vector<std::uint8_t> Bytes;
            for (std::uint32_t i = 0; i < FUnit->Format.Length; ++i)
                Bytes.push_back(static_cast<std::uint8_t>(FPanel.Cell(FUnit->Address + i)));
            FUnitUnwritten = std::all_of(Bytes.begin(), Bytes.end(),
                                         [](std::uint8_t Byte) { return Byte == 0xFF; });
            if (!FUnitUnwritten) {
                Patched = UnitDataImage(FImage, FUnit->Address, Bytes);
                Image = Patched.get();
                try {
                    FUnitText = DecodeUnitData(FUnit->Format, Bytes);
                } catch (const TUnitDataError&) {
                    // Not a value of the format (ascii cells that are no digits): as bytes.
                    TUnitDataFormat Raw{TUnitDataFormat::Bytes, FUnit->Format.Length};
                    FUnitText = DecodeUnitData(Raw, Bytes);
                }
            }
        }
        const std::uint32_t End = FImage.EndAddress();
        for (std::uint32_t Address = FImage.StartAddress();; ++Address) {
            const auto Read = static_cast<std::uint8_t>(FPanel.Cell(Address));
            const std::uint8_t Expected = Image->ByteAt(Address);
            if (Read != Expected) {
                if (FDifferences.size() < ShownDifferences)
                    FDifferences.push_back({Address, Read, Expected});
                ++FCount;
            }
            if (Address == End)
                break;
        }
        return FCount == 0 && !FUnitUnwritten;
    }

    // The code of a session that ended with Code: a difference makes a completed read a
    // failure, shown as the differing addresses and the verify failure.
    int Conclude(int Code, TSessionOutput& Output) const {
        if (Code != ExitSuccess)
            return Code;
        if (FUnit && !FUnitUnwritten)
            Output.WriteLine("Unit data: " + FUnitText);
        if (FCount == 0 && !FUnitUnwritten)
            return Code;
        if (FUnitUnwritten)
            Output.WriteLine(
                HexAddress(FUnit->Address) + "-" +
                HexAddress(FUnit->Address + FUnit->Format.Length - 1) +
                ": the unit data's cells are unwritten (FF): the panel holds no unit value");
        for (const TDifference& Difference : FDifferences)
            Output.WriteLine(DifferenceLine(Difference));
        Output.WriteError(FlashErrorText(feVerifyFailed));
        if (FCount > FDifferences.size())
            Output.WriteError("hint: " + std::to_string(FCount) + " bytes differ; the first " +
                              std::to_string(FDifferences.size()) + " are shown");
        return ExitFailed;
    }

private:
    const TBinaryImage& FImage;
    TBinaryImage FPanel;
    std::vector<TDifference> FDifferences;
    std::size_t FCount = 0;
    std::optional<TUnitCells> FUnit;
    bool FUnitUnwritten = false;
    std::string FUnitText; // the value read, as records carry it
};

// --fast, and the fall-back to 57600 that goes with it when no speed was given.
void SetFastMode(TM16CFlash& Flash, const TCommandLine& Line) {
    Flash.SetFastMode(Line.Fast());
    Flash.SetSpeedFallback(Line.SpeedFallback());
}

int VerifyGang(const std::vector<TGangPort>& Ports, const TCommandLine& Line,
               const std::vector<std::string>& IDs, const TBinaryImage& Image,
               const std::optional<TUnitCells>& Unit) {
    std::vector<std::unique_ptr<TComparison>> Comparisons;
    for (std::size_t i = 0; i < Ports.size(); ++i)
        Comparisons.push_back(std::make_unique<TComparison>(Image, Unit));
    TStopSignals Signals;
    TGangSessions Gang(Ports, Line.Baud(), TPanelWork::Verify, StderrIsTerminal());
    for (std::size_t i = 0; i < Gang.Size(); ++i) {
        TPanelSession& Session = Gang.Session(i);
        Session.SetBarTotal(ReadBarTotal(Image.StartAddress(), Image.EndAddress()));
        Session.SetProgressRange(Image.StartAddress(), Image.EndAddress());
        Session.Flash().SetSoftwareIDs(IDs);
        Session.SetIDSource(Line.IsSet("range") ? TIDSource::Given : TIDSource::ImageTable);
        SetFastMode(Session.Flash(), Line);
        TComparison& Comparison = *Comparisons[i];
        Session.SetReadComplete([&Comparison] { return Comparison.Compare(); });
    }
    return Gang.Run(
        Signals,
        [&Comparisons](std::size_t i, TM16CFlash& Flash) {
            Flash.ReadDevice(Comparisons[i]->Panel());
        },
        [&](std::size_t i, int Code, std::string& Result) {
            const int Concluded = Comparisons[i]->Conclude(Code, Gang.Output(i));
            if (Concluded != Code)
                Result = FlashErrorText(feVerifyFailed);
            return Concluded;
        });
}

} // namespace

// verify's help, beside the options it declares: a new option gets its line here.
const TCommandHelp VerifyHelp = {
    "verify",
    "Usage: px80flash-cli verify [--port P]... [--baud B] [--fast] PROGRAM.hex "
    "[LANG.hex ...]\n"
    "       px80flash-cli verify --range START-END [--id ID]... [--port P]... [--baud "
    "B] [--fast] FILE.hex\n"
    "       px80flash-cli verify --job JOB [--port P]...\n",
    [] {
        std::string Text =
            "Compares a panel with the image that 'flash' would write, without erasing or\n"
            "programming anything: synchronises, checks the software IDs (those of the\n"
            "program's ID line, or the --id IDs with --range), reads the flash page by page\n"
            "and prints \"Verifying Flash Device...OK\", or the first differing addresses\n"
            "(up to 16) as \"0xADDRESS: panel XX, file YY\" and exits 1.\n";
        Text += HelpText::Gang("Verifying Flash Device...OK");
        Text += HelpText::Job;
        Text += "--port (in place of the job's ports).\n";
        Text += "\nOptions:\n";
        Text += HelpText::PortOptions();
        Text += "  --job JOB         compare with the image of the job file JOB; with unit\n"
                "                    data, each panel with its own value, read from its cells\n";
        Text += HelpText::FastOption;
        Text += "  --range S-E       compare only this address window with FILE.hex (its\n"
                "                    unwritten cells count as FF), within 0xA0000..0xFFFFF\n"
                "  --id ID           software ID to try with --range (repeatable; default\n"
                "                    FF-FF-FF-FF-FF-FF-FF)\n";
        Text += HelpText::HelpOption;
        return Text;
    }};

namespace {

void AddVerifyOptions(TCommandLine& Line) {
    Line.AddPortOptions();
    Line.AddFastOption();
    Line.AddOption({"range"}, "START-END");
    Line.AddOption({"id"}, "ID");
}

// Compares a panel with the image that flash would write, without erasing or programming: a
// read of the device (the engine's ReadDevice) compared here, so that the differing addresses
// can be named.
int Verify(const TCommandLine& Line, const TJobFile* Job) {
    // Several --port: every panel compared with the same image at once.
    const bool Gang = Line.Values("port").size() > 1;
    std::vector<TGangPort> Ports = Gang ? GangPorts(Line.Values("port")) : std::vector<TGangPort>{};
    for (TGangPort& Each : Ports)
        Line.ApplyLines(Each.Port);
    const TPortChoice Port = Gang ? TPortChoice{} : Line.Port();
    const TCommBaud Baud = Line.Baud();
    const std::vector<std::string>& Files = Line.Positional();
    const bool RangeMode = Line.IsSet("range");
    std::pair<std::uint32_t, std::uint32_t> Range{0, 0};
    std::vector<std::string> IDs;
    if (RangeMode) {
        Range = CheckedRange(Line.Value("range"));
        CheckInsideFlash(Range.first, Range.second, "--range");
        if (Files.size() != 1)
            throw TUsageError("--range takes exactly one HEX file");
        IDs = CheckedIDs(Line.Values("id"));
    } else {
        if (Line.IsSet("id"))
            throw TUsageError("--id goes with --range; a program image brings its own IDs");
        ProgramFiles(Files);
    }

    TConsole Console(StderrIsTerminal());
    TProgressLog Log([&Console](const std::string& Text) { Console.WriteLine(Text); });

    // The image that flash would write, before any port is touched: the program image with
    // the IDs of its ID line, or the file over the window (its unwritten cells written as FF).
    // Its failures are told as the window's error box tells them.
    TDownloadRequest Request;
    Request.Download.Ranged = RangeMode;
    Request.Download.Start = Range.first;
    Request.Download.End = Range.second;
    Request.Download.FileName = Files.front();
    Request.Download.IDs = IDs;
    Request.Files = Files;
    Request.Job = Job;
    const std::unique_ptr<TPreparedDownload> Prepared = PrepareForDownload(Request, Log);
    if (!TellPreparation(*Prepared, Console, Log, ReportFailure))
        return ExitFailed;
    const std::unique_ptr<TBinaryImage>& Image = Prepared->Image;
    IDs = Prepared->Download.IDs;
    // A job with unit data: each panel is compared with its own value, read from its cells.
    std::optional<TUnitCells> Unit;
    if (Job) {
        std::optional<TUnitDataDefinition> Definition;
        try {
            Definition = CheckedUnitData(Job->Job);
        } catch (const TUnitDataError& Error) {
            throw TUsageError(Error.what());
        }
        if (Definition) {
            const std::string Problem = UnitDataCellProblem(
                *Image, LanguageAreaStart(*Image), Definition->Address, Definition->Length());
            if (!Problem.empty())
                throw TUsageError("UnitData.Address: " + Problem);
            Unit = TUnitCells{Definition->Address, Definition->Format};
        }
    }
    if (Gang)
        return VerifyGang(Ports, Line, IDs, *Image, Unit);

    TComparison Comparison(*Image, Unit);
    int Result;
    {
        TStopSignals Signals;
        TPanelSession Session(Console, Log, Port, Baud, TPanelWork::Verify);
        Session.SetBarTotal(ReadBarTotal(Image->StartAddress(), Image->EndAddress()));
        Session.SetProgressRange(Image->StartAddress(), Image->EndAddress());
        Session.Flash().SetSoftwareIDs(IDs);
        Session.SetIDSource(Line.IsSet("range") ? TIDSource::Given : TIDSource::ImageTable);
        SetFastMode(Session.Flash(), Line);
        Session.SetReadComplete([&Comparison] { return Comparison.Compare(); });
        Result = RunPanelSession(
            Session, Signals, [&Comparison](TM16CFlash& F) { F.ReadDevice(Comparison.Panel()); });
    }
    return Comparison.Conclude(Result, Console);
}

} // namespace

int RunVerify(const TArguments& Arguments) {
    TCommandLine Line("verify");
    AddVerifyOptions(Line);
    Line.AddOption({"job"}, "FILE");
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (!Line.IsSet("job"))
        return Verify(Line, nullptr);

    // The job's image and IDs; no record, as ever.
    return RunWithJob(
        Line, {"port"}, AddVerifyOptions,
        [](const TCommandLine& JobLine, const TJobFile& Job) { return Verify(JobLine, &Job); });
}
