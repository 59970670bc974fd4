/*
 * Handles the job command: RunJob reads the word after "job" and hands the remaining arguments to
 * CreateJob or ShowJob, and prints the job help for --help or -h. CreateJob checks flash's options
 * the way the commands that run a job check them. It hashes the input files before and after
 * building the image, checks where the unit data goes in that image, and writes the job text with
 * paths made relative to the job's folder where JobPathFor allows. ShowJob loads a job, checks it
 * with CheckJobValues, prints it and checks every listed file's hash. Only when all of those are
 * right does it rebuild the image with the same BuildJobImage, compare that image's SHA-256 with
 * the one the job pins, and check the unit data.
 */
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/DownloadSetup.h"
#include "cli/ExitCodes.h"
#include "cli/FailureReport.h"
#include "cli/GangSession.h"
#include "cli/ImageLoading.h"
#include "cli/JobOption.h"
#include "cli/JobUnitData.h"
#include "cli/console/Console.h"
#include "image/AddressText.h"
#include "line/ProgressLog.h"
#include "store/DatabaseTarget.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Writes the bytes as they are to standard output and adds no newline, so each caller ends its own
// text with "\n".
void Print(const std::string& Text) {
    std::fwrite(Text.data(), 1, Text.size(), stdout);
}

// The SHA-256 of each file; none when one cannot be an input (the image build then says why).
std::optional<std::vector<std::string>> Digests(const std::vector<std::string>& Files) {
    std::vector<std::string> Result;
    for (const std::string& File : Files) {
        const TInputDigest Digest = InputSha256(File);
        // The first file that cannot be hashed ends the loop with no result. CreateJob treats a
        // missing result as a changed file, unless the image build has already failed.
        if (!Digest.Problem.empty())
            return std::nullopt;
        Result.push_back(Digest.Sha256);
    }
    return Result;
}

// The image the job's files make, as flash builds it; empty after a failure written to
// Console.
std::unique_ptr<TBinaryImage> BuildJobImage(const std::vector<std::string>& Files,
                                            const std::string& Range, TConsole& Console) {
    // This log drops every line, so building the image here prints no progress.
    TProgressLog Log([](const std::string&) {});
    // Without a range, the files go through ProgramFiles to build a program-and-languages image;
    // the IDs the build collects are not used here.
    if (Range.empty()) {
        std::vector<std::string> IDs;
        return BuildProgramImage(ProgramFiles(Files), Console, Log, IDs);
    }
    // With a range, only Files.front() is loaded into the checked window; CreateJob refuses a
    // range job that has more than one file.
    const auto Window = CheckedRange(Range);
    CheckInsideFlash(Window.first, Window.second, "Range");
    return LoadRangeImage(Files.front(), Window.first, Window.second, Console);
}

// True for an empty string or one made only of spaces and tabs; any other character, a newline
// included, counts as text.
bool Blank(const std::string& Text) {
    return Text.find_first_not_of(" \t") == std::string::npos;
}

// A --database value as the job keeps it: a sqlite: file named as the job names its other
// files, relative to its folder when it lies there, so that the job can move with them.
std::string JobDatabaseFor(const std::string& Folder, const std::string& Value) {
    // Example: "SQLite:records.db" matches the scheme whatever its letter case and comes back as
    // "sqlite:" plus JobPathFor(Folder, "records.db"), with the scheme in lower case. "off", an
    // empty value and a postgresql URI come back as given.
    const std::string Scheme = "sqlite:";
    // A value no longer than the scheme, a bare "sqlite:" included, is kept as it is, so
    // JobPathFor never gets an empty path.
    if (Value.size() <= Scheme.size())
        return Value;
    for (std::size_t i = 0; i < Scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(Value[i])) != Scheme[i])
            return Value;
    return Scheme + JobPathFor(Folder, Value.substr(Scheme.size()));
}

} // namespace

// job's help, beside the options it declares: a new option gets its line here.
const TCommandHelp JobHelp = {
    "job",
    "Usage: px80flash-cli job create -o JOB [--name NAME] [--present-line L] "
    "[--station-name NAME] [flash's options] PROGRAM.hex [LANG.hex ...]\n"
    "       px80flash-cli job create -o JOB [--name NAME] [--present-line L] "
    "[--station-name NAME] --range START-END [--id ID]... [flash's options] FILE.hex\n"
    "       px80flash-cli job show JOB\n",
    [] {
        // The long help for job create and show; HelpText::HelpOption is appended last so that its
        // line ends the options list.
        std::string Text =
            "A job file (*.px80job, an INI file with one section [Job]) fixes what a line\n"
            "flashes: the program and language files with the SHA-256 of each, the SHA-256 of\n"
            "the image they make (over 0xA0000..0xFFFFF, or over the --range window, unwritten\n"
            "cells as FF), the IDs of a --range job, the speed, verify and the ports, and the\n"
            "record file. 'flash --job JOB', 'verify --job JOB' and 'station --job JOB' run\n"
            "it, as do the window's File > Open Job... and 'px80flash --station JOB'; each\n"
            "refuses to when a file has changed.\n\n"
            "'job create' takes the options below and those of 'flash' but --job and --force;\n"
            "it refuses --backup-dir and --restore, which go to the command that runs the\n"
            "job. It writes the job with every hash filled in; its Name is NAME, else the job\n"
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
            "(comma-separated), Record, BeforeLines, AfterLines, PresentLine, Database (the\n"
            "records database, as --database takes it: off, sqlite:PATH with PATH relative to\n"
            "the job's folder, or a postgresql:// URI without a password; absent: the\n"
            "command's --database, else the settings') and Station (the name the records\n"
            "carry as their station; absent: the host name).\n\n"
            "Unit data, a value written into every panel and never the same twice: the keys\n"
            "UnitData.Address (hex), UnitData.Format (u16le, u16be, u32le, u32be: a binary\n"
            "number; ascii:N: decimal, zero-padded to N characters; bytes:N: N bytes as hex\n"
            "pairs), UnitData.Start, UnitData.Step (default 1) and UnitData.End (inclusive)\n"
            "for a counter, or UnitData.File with UnitData.File.SHA256 for a list file (one\n"
            "value a line, each used once; blank lines and lines starting with '#' skipped),\n"
            "and UnitData.Counter (the pool's name; default: the job's Name). The value's\n"
            "cells must lie in what the job programs, be unwritten in its image, and keep off\n"
            "the software ID cells, the fixed vector table 0xFFFDC-0xFFFFF and the cells a\n"
            "language merge writes; a value under the image checksum (0xA0000-0xFEFFD) needs\n"
            "the checksum word 0xFEFFE-0xFEFFF in the job, which is adjusted for each value.\n"
            "'job create' and 'job show' refuse anything else with exit 2, naming the cell.\n"
            "SQLite serves one PC only: a job with unit data that more than one PC runs must\n"
            "name a PostgreSQL database (Database=).\n\n"
            "Options:\n"
            "  -o, --output JOB  the job file to write\n"
            "  --name NAME       the job's name\n"
            "  --present-line L  cts, dsr or dcd: the PresentLine of 'station --job JOB' (see\n"
            "                    'station --help')\n"
            "  --database URL    the job's Database: where its records go (see 'flash\n"
            "                    --help'); --no-database writes Database=off\n"
            "  --no-database     the job's Database=off: its records go to no database\n"
            "  --station-name NAME  the job's Station: the name its records carry as their\n"
            "                    station (default: the host name)\n"
            "  --unit-data-address ADDRESS  the job's UnitData.Address: where each panel's\n"
            "                    value goes (hex)\n"
            "  --unit-data-format FORMAT  u16le, u16be, u32le, u32be, ascii:N or bytes:N\n"
            "  --unit-data-start N  a counter's first value (decimal)\n"
            "  --unit-data-step N  a counter's step (default 1)\n"
            "  --unit-data-end N  a counter's last value, inclusive (default: none)\n"
            "  --unit-data-counter NAME  the pool the values are drawn from (default: the\n"
            "                    job's name)\n"
            "  --unit-data-file FILE  a list file of the values, instead of a counter; the\n"
            "                    job pins its SHA-256\n";
        Text += HelpText::HelpOption;
        return Text;
    }};

// job show's own help: it takes none of the options of job create.
const TCommandHelp JobShowHelp = {
    "job show", "Usage: px80flash-cli job show JOB\n",
    [] {
        // The show help lists no options of its own before the help option's line.
        std::string Text =
            "Prints the job file JOB and checks it: every file present and every hash right.\n"
            "Exits 0 when all is in order, 1 when a file is missing or a hash differs, and 2\n"
            "for a malformed job: a duplicate or unknown key, another section or a line that\n"
            "is no key=value, each named with its line number. See 'job --help' for the keys.\n\n"
            "Options:\n";
        Text += HelpText::HelpOption;
        return Text;
    },
    true};

namespace {

int CreateJob(const TArguments& Arguments) {
    TCommandLine Line("job create");
    // Flash's own options, so that a job takes what flash takes.
    Line.AddPortOptions();
    AddDownloadOptions(Line);
    // --restore is declared only so that it parses and can then be refused below with a message
    // that says where it belongs.
    Line.AddOption({"restore"}, "JSON");
    Line.AddOption({"present-line"}, "LINE");
    Line.AddOption({"o", "output"}, "FILE");
    Line.AddOption({"name"}, "NAME");
    Line.AddOption({"station-name"}, "NAME");
    AddUnitDataOptions(Line);
    // When Parse returns true, the command ends with success and does nothing else.
    if (Line.Parse(Arguments))
        return ExitSuccess;

    const std::string Output = Line.Value("output");
    if (Output.empty())
        throw TUsageError("-o FILE names the job to write");
    // Options that flash takes but a job cannot hold are refused by name rather than dropped.
    for (const char* Name : {"no-program", "backup-dir", "restore"})
        if (Line.IsSet(Name))
            throw TUsageError(std::string("--") + Name +
                              " is not kept in a job: give it to the command that runs one");
    if (Line.IsSet("name") && Line.Value("name").empty())
        throw TUsageError("--name needs a name");
    if (Line.IsSet("record") && Line.Value("record").empty())
        throw TUsageError("--record needs a file name");
    if (Line.IsSet("station-name") && Blank(Line.Value("station-name")))
        throw TUsageError("--station-name needs a name");
    // A value the commands that run the job would refuse is refused now.
    std::string Database;
    if (Line.IsSet("database") && Line.IsSet("no-database"))
        throw TUsageError("--database and --no-database exclude each other");
    if (Line.IsSet("no-database"))
        Database = "off";
    // The value is parsed only to check it. The job keeps the text itself, which JobDatabaseFor
    // rewrites further down.
    if (Line.IsSet("database")) {
        Database = Line.Value("database");
        try {
            ParseDatabaseTarget(Database);
        } catch (const TDatabaseTargetError& Error) {
            throw TUsageError("--database: " + Error.Message());
        }
    }

    // Checked as flash checks them, so that a job never holds what flash would refuse.
    TJob Job;
    // Several ports go through GangPorts, and one or none through Line.Port(); these calls are
    // only checks, and Job.Ports keeps the option texts.
    Job.Ports = Line.Values("port");
    if (Job.Ports.size() > 1)
        GangPorts(Job.Ports);
    else
        Line.Port();
    // Baud() is called for its check. Job.Baud stays empty without --baud, which the job reads as
    // the default speed.
    Line.Baud();
    if (Line.IsSet("baud"))
        Job.Baud = Line.Value("baud");
    Job.Verify = !Line.IsSet("no-verify");
    Job.Fast = Line.Fast();
    // ApplyLines fills a throwaway choice only to learn whether each line sequence is set; the job
    // keeps the raw option text, not the parsed sequence.
    TPortChoice Lines;
    Line.ApplyLines(Lines);
    if (!Lines.BeforeLines.Empty())
        Job.BeforeLines = Line.Value("before-lines");
    if (!Lines.AfterLines.Empty())
        Job.AfterLines = Line.Value("after-lines");
    if (Line.IsSet("present-line")) {
        if (!ParseInputLine(Line.Value("present-line")))
            throw TUsageError("invalid --present-line '" + Line.Value("present-line") +
                              "': cts, dsr or dcd");
        Job.PresentLine = Line.Value("present-line");
    }
    const std::string Folder = JobFolderOf(Output);
    // Without --name, the name is the output file's stem: "line3.px80job" gives "line3".
    Job.Name =
        Line.IsSet("name") ? Line.Value("name") : std::filesystem::path(Output).stem().string();
    // The folder is passed so a list file's path can be written relative to the job, and the name
    // so it can serve as the default counter.
    Job.UnitData = UnitDataFromOptions(Line, Folder, Job.Name);
    // Only an explicit --no-database conflicts with unit data here. An empty Database leaves the
    // choice to the command that runs the job.
    if (Job.UnitData.Present() && Database == "off")
        throw TUsageError("--no-database leaves the unit data no database to draw its values "
                          "from");
    const std::vector<std::string>& Files = Line.Positional();
    if (Line.IsSet("range")) {
        const auto Range = CheckedRange(Line.Value("range"));
        CheckInsideFlash(Range.first, Range.second, "--range");
        if (Files.size() != 1)
            throw TUsageError("--range takes exactly one HEX file");
        // The range is stored as two HexAddress texts joined by "-", the form that CheckJobValues
        // later reads back with CheckedRange.
        Job.Range = HexAddress(Range.first) + "-" + HexAddress(Range.second);
        Job.SoftwareIDs = CheckedIDs(Line.Values("id"));
    } else {
        if (Line.IsSet("id"))
            throw TUsageError("--id goes with --range; a program image brings its own IDs");
        // ProgramFiles is called for its checks on the file list; BuildJobImage calls it again to
        // build the image.
        ProgramFiles(Files);
    }

    TConsole Console(false);
    // The files are hashed on both sides of the build: a file changed meanwhile is no input
    // of the image that is pinned.
    const auto Before = Digests(Files);
    const std::unique_ptr<TBinaryImage> Image = BuildJobImage(Files, Job.Range, Console);
    if (!Image)
        return ExitFailed;
    const auto After = Digests(Files);
    // A missing Before means a file could not be hashed even though the build succeeded. Either
    // that or any digest that differs after the build refuses the job, because std::optional
    // compares the vectors it holds.
    if (!Before || Before != After) {
        Console.WriteError("the files changed while the job was made: make it again");
        return ExitFailed;
    }

    if (const auto Unit = CheckedUnitData(Job)) {
        // The place check gets the program file only when language files follow it, the same
        // choice ShowUnitData makes when Languages is not empty.
        const std::string Problem =
            UnitDataPlaceProblem(*Unit, *Image, Files.size() > 1 ? Files.front() : std::string());
        if (!Problem.empty())
            throw TUsageError("--unit-data-address: " + Problem);
    }
    // The first digest belongs to the program file and each later digest to the language at the
    // same index, so the hashes pinned are the ones taken before the build.
    Job.Program = {JobPathFor(Folder, Files.front()), Before->front()};
    for (std::size_t i = 1; i < Files.size(); ++i)
        Job.Languages.push_back({JobPathFor(Folder, Files[i]), (*Before)[i]});
    Job.ImageSha256 = ImageSha256(*Image);
    if (Line.IsSet("record"))
        Job.Record = JobPathFor(Folder, Line.Value("record"));
    // An empty Database comes back empty from JobDatabaseFor, which leaves the key for the running
    // command to fill.
    Job.Database = JobDatabaseFor(Folder, Database);
    if (Line.IsSet("station-name"))
        Job.Station = Line.Value("station-name");

    std::string Text;
    try {
        // A format error in the job text becomes a usage error. Only a failure to write the file
        // below is reported as a failed run.
        Text = JobText(Job);
    } catch (const TJobFormatError& Error) {
        throw TUsageError(Error.Message());
    }
    try {
        WriteJobFile(Output, Text);
    } catch (const std::exception& Error) {
        ReportFailure(Console, Error);
        return ExitFailed;
    }
    Print("Wrote job '" + Job.Name + "' to " + Output + "\n");
    return ExitSuccess;
}

// The values a command checks when it runs the job, checked here the same way.
void CheckJobValues(const TJob& Job) {
    // Each of the two line-sequence keys is parsed only when it is set; the pair keeps the key's
    // name for the message.
    for (const auto& [Key, Text] :
         {std::pair{"BeforeLines", &Job.BeforeLines}, std::pair{"AfterLines", &Job.AfterLines}}) {
        try {
            if (!Text->empty())
                TLineSequence::Parse(*Text);
        } catch (const std::invalid_argument& Error) {
            throw TUsageError(std::string("invalid ") + Key + " '" + *Text + "': " + Error.what());
        }
    }
    if (!Job.PresentLine.empty() && !ParseInputLine(Job.PresentLine))
        throw TUsageError("invalid PresentLine '" + Job.PresentLine + "': cts, dsr or dcd");
    for (const std::string& Port : Job.Ports)
        if (!ParsePort(Port))
            throw TUsageError("invalid port '" + Port + "' in Ports: COM1..COM8 or a device path");
    // Several ports get the same GangPorts check that CreateJob gives them.
    if (Job.Ports.size() > 1)
        GangPorts(Job.Ports);
    if (!Job.Baud.empty() && !ParseBaud(Job.Baud))
        throw TUsageError("invalid speed '" + Job.Baud + "': 9600, 19200, 38400, 57600 or 115200");
    if (Job.Ranged()) {
        const auto Range = CheckedRange(Job.Range);
        CheckInsideFlash(Range.first, Range.second, "Range");
        CheckedIDs(Job.SoftwareIDs);
    }
    if (!Job.Database.empty()) {
        try {
            ParseDatabaseTarget(Job.Database);
        } catch (const TDatabaseTargetError& Error) {
            throw TUsageError("invalid Database: " + Error.Message());
        }
    }
    if (!Job.Station.empty() && Blank(Job.Station))
        throw TUsageError("Station is blank: the name the records carry as their station");
    // A TUnitDataError from CheckedUnitData becomes a usage error. Unit data with Database=off is
    // refused, while an empty Database is allowed because the running command then chooses the
    // database.
    try {
        if (CheckedUnitData(Job) && !Job.Database.empty() &&
            ParseDatabaseTarget(Job.Database).Kind == TDatabaseKind::Off)
            throw TUsageError("Database=off leaves the unit data no database to draw its values "
                              "from");
    } catch (const TUnitDataError& Error) {
        throw TUsageError(Error.Message());
    }
}

// Checks the job's unit data against its image and says what it is; a refusal names the job.
void ShowUnitData(const TJobFile& File, const TUnitDataDefinition& Unit,
                  const TBinaryImage& Image) {
    // Values stays 0 for a counter; only a list file has a count to report.
    std::size_t Values = 0;
    if (Unit.List) {
        try {
            const TUnitDataList List =
                ReadUnitDataList(File.Resolve(Unit.List->Path), Unit.Format, Unit.List->Sha256);
            if (!List.Problem.empty()) // changed since its hash was checked above
                throw TUnitDataError(List.Problem);
            Values = List.Values.size();
        } catch (const TUnitDataError& Error) {
            throw TUsageError(File.FileName + ": UnitData.File: " + Error.Message());
        }
    }
    // The program path is passed only when the job has languages, the same choice CreateJob makes
    // when it is given more than one file.
    const std::string Problem = UnitDataPlaceProblem(
        Unit, Image,
        File.Job.Languages.empty() ? std::string() : File.Resolve(File.Job.Program.Path));
    if (!Problem.empty())
        throw TUsageError(File.FileName + ": UnitData.Address: " + Problem);
    Print("UnitData: " + UnitDataSummary(Unit, Values) + ": ok\n");
    // A SQLite records database gets an extra note printed after the unit data's result.
    if (RecordsGoToSqlite(File.Job.Database))
        Print("UnitData: " + SqliteUnitDataNote + "\n");
}

int ShowJob(const TArguments& Arguments) {
    TCommandLine Line("job show");
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (Line.Positional().size() != 1)
        throw TUsageError("job show takes one job file");
    TJobFile File;
    // A format error passes on with its own message, while an error from CheckJobValues gets the
    // job file's name in front of it.
    try {
        File = LoadJob(Line.Positional().front());
        CheckJobValues(File.Job);
    } catch (const TJobFormatError& Error) {
        throw TUsageError(Error.Message());
    } catch (const TUsageError& Error) {
        throw TUsageError(Line.Positional().front() + ": " + Error.Text());
    }

    // The job is printed back as JobText writes it, followed by a blank line before the checks.
    Print(JobText(File.Job));
    Print("\n");
    // Inputs holds pointers into File.Job and to the local List, both of which outlive the loop
    // below.
    std::vector<std::pair<std::string, const TJobInput*>> Inputs = {{"Program", &File.Job.Program}};
    for (std::size_t i = 0; i < File.Job.Languages.size(); ++i)
        Inputs.emplace_back("Language" + std::to_string(i + 1), &File.Job.Languages[i]);
    // List is built even when the job has no list file; it joins Inputs only when FromList() says
    // the unit data comes from a file.
    const TJobInput List = {File.Job.UnitData.File, File.Job.UnitData.FileSha256};
    if (File.Job.UnitData.FromList())
        Inputs.emplace_back("UnitData.File", &List);
    // Every input is checked and printed even after one fails, so a single run names every missing
    // or changed file.
    bool InOrder = true;
    for (const auto& [Key, Input] : Inputs) {
        const std::string Problem = JobInputProblem(File, *Input);
        Print(Key + ": " + (Problem.empty() ? File.Resolve(Input->Path) + ": ok" : Problem) + "\n");
        InOrder = InOrder && Problem.empty();
    }
    // The image is not built from files already known to be wrong, so the run stops with
    // ExitFailed.
    if (!InOrder) {
        Print("Image: not checked\n");
        return ExitFailed;
    }
    TConsole Console(false);
    const std::unique_ptr<TBinaryImage> Image =
        BuildJobImage(JobFiles(File), File.Job.Range, Console);
    if (!Image)
        return ExitFailed;
    const std::string Sha256 = ImageSha256(*Image);
    // The image is rebuilt from the same files and range as in CreateJob, so any difference in its
    // hash means the inputs no longer make the pinned image.
    if (Sha256 != File.Job.ImageSha256) {
        Print("Image: has changed: its SHA-256 is " + Sha256 + ", the job pins " +
              File.Job.ImageSha256 + "\n");
        return ExitFailed;
    }
    Print("Image: ok\n");
    // The unit data is checked only after the image has matched, because its place is judged
    // against that image.
    if (const auto Unit = CheckedUnitData(File.Job))
        ShowUnitData(File, *Unit, *Image);
    return ExitSuccess;
}

} // namespace

int RunJob(const TArguments& Arguments) {
    // Arguments[0] is treated as the command word, so Arguments[1] is the subcommand.
    const std::string Sub = Arguments.size() > 1 ? Arguments[1] : std::string();
    if (Sub == "--help" || Sub == "-h") {
        Print(CommandHelp("job"));
        return ExitSuccess;
    }
    // Rest drops only the first argument, so the subcommand word becomes its first element; when
    // Arguments is empty, Rest is empty too.
    const TArguments Rest(Arguments.begin() + (Arguments.size() > 1 ? 1 : 0), Arguments.end());
    if (Sub == "create")
        return CreateJob(Rest);
    if (Sub == "show")
        return ShowJob(Rest);
    throw TUsageError(Sub.empty() ? "job needs create or show"
                                  : "unknown job command '" + Sub + "'");
}
