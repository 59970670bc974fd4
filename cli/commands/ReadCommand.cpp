/*
 * Reads a range of one panel's flash into a file. RunRead checks its options first: one port at
 * most, start not above end, and a range that lies inside flash. Only then does it allocate an
 * image the size of that range. A panel session fills the image through ReadDevice, and only after
 * the session succeeds is the image written: as raw bytes when the output name ends in .bin, as
 * Intel HEX otherwise, and to standard output for "-", with the log then going to standard error.
 */
#include "cli/ArgumentChecks.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/FailureReport.h"
#include "cli/PanelSession.h"
#include "cli/console/Console.h"
#include "cli/system/OutputFile.h"
#include "cli/system/StandardStreams.h"
#include "image/AddressText.h"
#include "line/BarTotals.h"
#include "line/ProgressLog.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

// The test is case-insensitive on the last four characters: "DUMP.BIN" gives true, while "bin" and
// "x.bin.hex" give false.
bool EndsWithBin(const std::string& Name) {
    if (Name.size() < 4)
        return false;
    std::string End = Name.substr(Name.size() - 4);
    std::transform(End.begin(), End.end(), End.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return End == ".bin";
}

} // namespace

// read's help, beside the options it declares: a new option gets its line here.
const TCommandHelp ReadHelp = {
    "read",
    "Usage: px80flash-cli read [--port P] [--baud B] [--id ID]... "
    "-o OUT.hex|OUT.bin|- [--start A] [--end A]\n",
    [] {
        std::string Text =
            "Synchronises with the boot loader, checks the software IDs and reads the flash\n"
            "(default 0xA0000..0xFFFFF) into a file: OUT ending in .bin (any letter case)\n"
            "gets the raw bytes, any other name Intel HEX, and - writes Intel HEX to\n"
            "standard output (the log then goes to standard error).\n";
        Text += HelpText::Outputs;
        Text += "\nOptions:\n";
        Text += HelpText::PortOptions();
        Text +=
            "  --id ID           software ID to try (repeatable; default FF-FF-FF-FF-FF-FF-FF)\n"
            "  -o, --output OUT  output file, or - for standard output\n"
            "  --start A         first address to read (hexadecimal, default 0xA0000)\n"
            "  --end A           last address to read (hexadecimal, default 0xFFFFF)\n";
        Text += HelpText::HelpOption;
        return Text;
    }};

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
    // Port() is reached only after the count check, so it sees one --port or none.
    const TPortChoice Port = Line.Port();
    const TCommBaud Baud = Line.Baud();
    const std::vector<std::string> IDs = CheckedIDs(Line.Values("id"));
    if (!Line.Positional().empty())
        throw TUsageError("unexpected argument '" + Line.Positional().front() + "'");
    if (!Line.IsSet("o"))
        throw TUsageError("no output file given (-o OUT.hex, -o OUT.bin or -o -)");
    const std::string Output = Line.Value("o");
    // An unset option gives the default; a set one must parse as hex, with 0x optional.
    auto Address = [&Line](const std::string& Name, std::uint32_t Default) {
        if (!Line.IsSet(Name))
            return Default;
        const std::string Text = Line.Value(Name);
        const auto Value = ParseAddress(Text);
        if (!Value)
            throw TUsageError("invalid address '" + Text + "': hexadecimal, 0x optional");
        return *Value;
    };
    const std::uint32_t Start = Address("start", 0xA0000);
    const std::uint32_t End = Address("end", 0xFFFFF);
    // Before anything is allocated: the range decides the size of the image.
    if (Start > End)
        throw TUsageError("--start is above --end");
    CheckInsideFlash(Start, End, "--start and --end");

    // With the data on standard output, the log goes to standard error.
    TConsole Console(StderrIsTerminal(), IsStandardOutputName(Output));
    TProgressLog Log([&Console](const std::string& Text) { Console.WriteLine(Text); });
    // Example: the default range 0xA0000..0xFFFFF gives 0x60000 bytes; the +1 is there because End
    // is inclusive.
    TBinaryImage Image(Start, End - Start + 1);

    int Result;
    {
        // Signals and Session are destroyed at the end of this block, before the file is written.
        TStopSignals Signals;
        TPanelSession Session(Console, Log, Port, Baud, TPanelWork::Read);
        Session.SetBarTotal(ReadBarTotal(Start, End));
        Session.SetProgressRange(Start, End);
        Session.Flash().SetSoftwareIDs(IDs);
        Result =
            RunPanelSession(Session, Signals, [&Image](TM16CFlash& F) { F.ReadDevice(&Image); });
    }
    // A failed or stopped read writes no file at all, not even part of one.
    if (Result != ExitSuccess)
        return Result;
    try {
        // The .bin form is given Start and End to write, while the HEX form takes the image alone.
        if (EndsWithBin(Output))
            WriteBinaryFile(Image, Start, End, Output);
        else
            WriteIntelHexFile(Image, Output);
    } catch (const std::exception& Error) {
        ReportFailure(Console, Error);
        return ExitFailed;
    }
    return ExitSuccess;
}
