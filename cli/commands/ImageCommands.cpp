/*
 * Implements three commands that need no panel. info and build both make the program image with
 * BuildProgramImage, as File > Open does. info then prints its software ID, software level,
 * language slots, checksum and highest address, and exits 1 when the ID is unsupported. build
 * writes the image as Intel HEX or raw binary after checking the output name. ports prints the
 * COM1..COM8 mapping from the settings file and lists the serial devices present.
 */
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/FailureReport.h"
#include "cli/ImageLoading.h"
#include "cli/console/Console.h"
#include "cli/system/OutputFile.h"
#include "image/AddressText.h"
#include "line/PortMap.h"
#include "line/ProgressLog.h"
#include "serial/SerialDevices.h"

#include "core/Exception.h"
#include "image/LanguageMerge.h"
#include "image/SoftwareIds.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The pointer value of an empty language slot in the table, skipped by info.
constexpr std::uint32_t NoLanguage = 0xFFFFFFFF;

// The extent of the language at Address: up to its highest written cell below the next
// language above it (or the table).
std::uint32_t LanguageLength(const TBinaryImage& Image, std::uint32_t Address,
                             const std::vector<std::uint32_t>& Pointers) {
    // The limit is the lowest other pointer above Address, or else the table address. Empty slots
    // (0xFFFFFFFF) never lower it, because nothing above the table can. For example, Address
    // 0x1000, a neighbour at 0x1800 and a last written cell at 0x17F0 give 0x7F1.
    std::uint32_t Limit = LanguageTableAddress;
    for (const std::uint32_t Other : Pointers)
        if (Other > Address && Other < Limit)
            Limit = Other;
    // Scans down from the limit and tests a-1, so a never drops below Address and cannot wrap;
    // with no written cell in the window the result is 0.
    for (std::uint32_t a = Limit; a > Address; --a)
        if (Image.Contains(a - 1) && Image.Cell(a - 1) != TBinaryImage::UnwrittenCell)
            return a - Address;
    return 0;
}

std::string Hex4(std::uint16_t Value) {
    char Text[8];
    // Four uppercase hex digits, such as 0x3A gives "003A"; eight bytes hold them with the
    // terminator.
    std::snprintf(Text, sizeof Text, "%04X", static_cast<unsigned>(Value));
    return Text;
}

bool SameFile(const std::string& A, const std::string& B) {
    std::error_code Error;
    // Any error, such as an output that does not exist yet, counts as not the same file, so a new
    // output is never refused.
    return fs::equivalent(A, B, Error) && !Error;
}

std::string Lower(std::string Text) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return Text;
}

bool EndsWith(const std::string& Text, const std::string& End) {
    // The size test comes first so the compare offset cannot underflow.
    return Text.size() >= End.size() &&
           Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

} // namespace

// info's help, beside the options it declares: a new option gets its line here.
const TCommandHelp InfoHelp = {
    "info", "Usage: px80flash-cli info PROGRAM.hex [LANG.hex ...]\n", [] {
        std::string Text =
            "Builds the program image as File > Open does (default-language check, language\n"
            "merge, checksum), chooses its software IDs and prints what it holds. A program\n"
            "whose software ID is not supported is shown all the same, without its ID line,\n"
            "and the command exits 1.\n\n"
            "Options:\n";
        Text += HelpText::HelpOption;
        return Text;
    }};

int RunInfo(const TArguments& Arguments) {
    TCommandLine Line("info");
    if (Line.Parse(Arguments))
        return ExitSuccess;
    const TProgramFiles Files = ProgramFiles(Line.Positional());

    TConsole Console(false);
    TProgressLog Log([&Console](const std::string& Text) { Console.WriteLine(Text); });
    // A null image was already reported by BuildProgramImage.
    std::unique_ptr<TBinaryImage> Image = BuildProgramImage(Files, Console, Log);
    if (!Image)
        return ExitFailed;

    const std::string ID = ImageID(*Image);
    // Looked up before the try so that an unknown ID still lets every other line print.
    const TSoftwareIDMatch Match = FindSoftwareIDs(ID);

    // An ID that is in no line of the table still has its image to show: everything but the
    // ID line, then the refusal.
    std::vector<std::string> Lines;
    try {
        // The software level is the default language's upper bound in the program file as
        // read, before the merge replaced its languages.
        TBinaryImage Program(ProgramImageStart, ProgramImageSize);
        // The program file is read again unmerged, because the merge replaced the languages whose
        // bound gives the level.
        Program.LoadFromHexFile(Files.Program);
        const std::uint32_t Level = ReadLanguageBounds(Program, LanguageTableAddress).UpperBound;

        Lines.push_back("Software ID: " + ID);
        // The table line is shown 1-based: table index 0 prints as "ID line: 1".
        if (Match.Found())
            Lines.push_back("ID line: " + std::to_string(Match.Line + 1) + " " +
                            SupportedSoftwareIDs[static_cast<std::size_t>(Match.Line)]);
        Lines.push_back("Software level: " + std::to_string(Level));

        std::vector<std::uint32_t> Pointers;
        // Every slot pointer is read first, so LanguageLength can bound each language by all the
        // others.
        for (std::uint32_t Slot = 0; Slot < LanguageSlotCount; ++Slot)
            Pointers.push_back(Image->ReadLong(LanguageTableAddress + 4 * Slot, 0));
        for (std::uint32_t Slot = 0; Slot < LanguageSlotCount; ++Slot) {
            const std::uint32_t Address = Pointers[Slot];
            if (Address == NoLanguage)
                continue;
            const TLanguageBounds Bounds =
                ReadLanguageBounds(*Image, LanguageTableAddress + 4 * Slot);
            Lines.push_back("Language " + std::to_string(Slot) + ": address " +
                            HexAddress(Address) + ", length " +
                            std::to_string(LanguageLength(*Image, Address, Pointers)) +
                            ", lower bound " + std::to_string(Bounds.LowerBound) +
                            ", upper bound " + std::to_string(Bounds.UpperBound));
        }
        // Missing cells read as 0 through the default argument, here and for the table pointers.
        Lines.push_back("Checksum: " + Hex4(Image->ReadWord(ChecksumAddress, 0)));
        Lines.push_back("Highest address: " + HexAddress(Image->HighestAddress()));
    } catch (const std::exception& Error) {
        ReportFailure(Console, Error);
        return ExitFailed;
    }
    // Lines are printed only once all of them are built, so a failure inside the try prints none
    // of them.
    for (const std::string& Text : Lines)
        Console.WriteLine(Text);
    // An unsupported ID is reported after the image is shown, and the exit code becomes 1.
    if (!Match.Found()) {
        Console.WriteError(UnknownSoftwareIDMessage);
        return ExitFailed;
    }
    return ExitSuccess;
}

// build's help, beside the options it declares: a new option gets its line here.
const TCommandHelp BuildHelp = {
    "build", "Usage: px80flash-cli build PROGRAM.hex [LANG.hex ...] -o OUT.hex|OUT.bin\n", [] {
        std::string Text =
            "Builds the program image as File > Open does and writes it: OUT.hex as Intel HEX\n"
            "(written cells only), OUT.bin as the bytes of 0xA0000..0xFFFFF (unwritten\n"
            "cells as FF). An input file is never overwritten.\n";
        Text += HelpText::Outputs;
        Text += "\nOptions:\n"
                "  -o, --output OUT  output file, ending in .hex or .bin (any letter case)\n";
        Text += HelpText::HelpOption;
        return Text;
    }};

int RunBuild(const TArguments& Arguments) {
    TCommandLine Line("build");
    Line.AddOption({"o", "output"}, "OUT");
    if (Line.Parse(Arguments))
        return ExitSuccess;
    const TProgramFiles Files = ProgramFiles(Line.Positional());
    if (!Line.IsSet("o"))
        throw TUsageError("no output file given (-o OUT.hex or -o OUT.bin)");
    const std::string Output = Line.Value("o");
    // The extension test ignores case: "OUT.HEX" is written as Intel HEX and "out.Bin" as binary;
    // anything else is refused before the image is built.
    const bool AsHex = EndsWith(Lower(Output), ".hex");
    if (!AsHex && !EndsWith(Lower(Output), ".bin"))
        throw TUsageError("the output file must end in .hex or .bin: " + Output);
    std::vector<std::string> Inputs = Files.Languages;
    Inputs.push_back(Files.Program);
    // The output is compared with every input, program included, before anything is built or
    // written.
    for (const std::string& Input : Inputs)
        if (SameFile(Output, Input))
            throw TUsageError("refusing to overwrite the input file " + Input);

    TConsole Console(false);
    TProgressLog Log([&Console](const std::string& Text) { Console.WriteLine(Text); });
    std::unique_ptr<TBinaryImage> Image = BuildProgramImage(Files, Console, Log);
    if (!Image)
        return ExitFailed;
    try {
        // Binary output covers the image's full start-to-end window, while HEX output holds only
        // its written cells.
        if (AsHex)
            WriteIntelHexFile(*Image, Output);
        else
            WriteBinaryFile(*Image, Image->StartAddress(), Image->EndAddress(), Output);
    } catch (const std::exception& Error) {
        ReportFailure(Console, Error);
        return ExitFailed;
    }
    return ExitSuccess;
}

// ports' help, beside the options it declares: a new option gets its line here.
const TCommandHelp PortsHelp = {
    "ports", "Usage: px80flash-cli ports\n", [] {
        std::string Text =
            "Lists COM1..COM8 with the device each one maps to, and the serial devices\n"
            "present on this machine, with the stable names under /dev/serial/by-id and\n"
            "/dev/serial/by-path and the device each one points to.\n\n"
            "Options:\n";
        Text += HelpText::HelpOption;
        return Text;
    }};

int RunPorts(const TArguments& Arguments) {
    TCommandLine Line("ports");
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (!Line.Positional().empty())
        throw TUsageError("ports takes no arguments");

    // Applied first, so the device shown for each COM name follows the settings file's mapping.
    ApplyPortMap(SettingsFilePath());
    TConsole Console(false);
    // Indexes 0..CommPortCount-1 are shown as COM1 upward.
    for (int i = 0; i < CommPortCount; ++i)
        Console.WriteLine("COM" + std::to_string(i + 1) + ": " +
                          TSerialComms::DevicePath(static_cast<TCommPort>(i)));

    Console.WriteLine("Serial devices:");
    const std::vector<std::string> Devices = SerialDevicesPresent();
    for (const std::string& Device : Devices)
        Console.WriteLine(Device);
    return ExitSuccess;
}
