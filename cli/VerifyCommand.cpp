#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/PanelSession.h"
#include "cli/ProgressLog.h"

#include "image/SoftwareIds.h"

#include <cstdio>
#include <memory>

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

} // namespace

// Compares a panel with the image that flash would write, without erasing or programming: a
// read of the device (the engine's ReadDevice) compared here, so that the differing addresses
// can be named.
int RunVerify(const TArguments& Arguments) {
    TCommandLine Line("verify");
    Line.AddPortOptions();
    Line.AddOption({"range"}, "START-END");
    Line.AddOption({"id"}, "ID");
    if (Line.Parse(Arguments))
        return ExitSuccess;

    const TPortChoice Port = Line.Port();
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
    std::unique_ptr<TBinaryImage> Image;
    if (RangeMode) {
        Image = std::make_unique<TBinaryImage>(Range.first, Range.second - Range.first + 1);
        try {
            Image->LoadFromHexFile(Files.front());
        } catch (const std::exception& Error) {
            ReportFailure(Console, Error);
            return ExitFailed;
        }
    } else {
        Image = BuildProgramImage(ProgramFiles(Files), Console, Log);
        if (!Image)
            return ExitFailed;
        const TSoftwareIDMatch Match = FindSoftwareIDs(ImageID(*Image));
        if (!Match.Found()) {
            Console.WriteError(UnknownSoftwareIDMessage);
            return ExitFailed;
        }
        IDs = Match.IDs;
    }

    const std::uint32_t Start = Image->StartAddress();
    const std::uint32_t End = Image->EndAddress();
    TBinaryImage Panel(Start, Image->Size());
    std::vector<TDifference> Differences;
    std::size_t DifferenceCount = 0;
    int Result;
    {
        TStopSignals Signals;
        TPanelSession Session(Console, Log, Port, Baud, TPanelWork::Verify);
        Session.SetBarTotal(ReadBarTotal(Start, End));
        Session.Flash().SetSoftwareIDs(IDs);
        Session.SetReadComplete([&] {
            for (std::uint32_t Address = Start;; ++Address) {
                const auto Read = static_cast<std::uint8_t>(Panel.Cell(Address));
                const std::uint8_t Expected = Image->ByteAt(Address);
                if (Read != Expected) {
                    if (Differences.size() < ShownDifferences)
                        Differences.push_back({Address, Read, Expected});
                    ++DifferenceCount;
                }
                if (Address == End)
                    break;
            }
            return DifferenceCount == 0;
        });
        Result =
            RunPanelSession(Session, Signals, [&Panel](TM16CFlash& F) { F.ReadDevice(&Panel); });
    }
    if (Result != ExitSuccess || DifferenceCount == 0)
        return Result;
    for (const TDifference& Difference : Differences)
        Console.WriteLine(DifferenceLine(Difference));
    Console.WriteError(FlashErrorText(feVerifyFailed));
    if (DifferenceCount > Differences.size())
        Console.WriteError("hint: " + std::to_string(DifferenceCount) +
                           " bytes differ; the first " + std::to_string(Differences.size()) +
                           " are shown");
    return ExitFailed;
}
