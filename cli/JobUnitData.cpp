/*
 * Turns the unit-data options of a command line into the keys a job keeps, and checks unit data
 * against the image a job programs. UnitDataFromOptions first checks which options are present and
 * how they combine. It then passes a trial job to CheckedUnitData, rewrites address and format in
 * the checked definition's text, and reads any list file for its job path and hash. The Options
 * table is shared by those checks and by AsOption, so a new option needs its pair there as well as
 * in AddUnitDataOptions. The remaining functions place, summarize and route a definition the job
 * already holds.
 */
#include "cli/JobUnitData.h"

#include "image/AddressText.h"
#include "image/LanguageMerge.h"
#include "job/Job.h"
#include "store/DatabaseTarget.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Each option with the key it writes, in the order a job keeps them.
const std::pair<const char*, const char*> Options[] = {
    {"unit-data-address", "UnitData.Address"}, {"unit-data-format", "UnitData.Format"},
    {"unit-data-start", "UnitData.Start"},     {"unit-data-step", "UnitData.Step"},
    {"unit-data-end", "UnitData.End"},         {"unit-data-counter", "UnitData.Counter"},
    {"unit-data-file", "UnitData.File"},
};

// Text of CheckedUnitData with the key it names replaced by its option.
std::string AsOption(std::string Text) {
    // The colon is part of the prefix so a key matches only whole; the substring keeps that colon,
    // e.g. "UnitData.Start: not a number" (prefix of 15 characters, cut at 14) becomes
    // "--unit-data-start: not a number".
    for (const auto& [Option, Key] : Options) {
        const std::string Prefix = std::string(Key) + ":";
        if (Text.rfind(Prefix, 0) == 0)
            return "--" + std::string(Option) + Text.substr(Prefix.size() - 1);
    }
    // A message naming no known key reaches the user as CheckedUnitData wrote it.
    return Text;
}

} // namespace

// The names here must match the Options table, or the checks below and AsOption never see the
// option.
void AddUnitDataOptions(TCommandLine& Line) {
    Line.AddOption({"unit-data-address"}, "ADDRESS");
    Line.AddOption({"unit-data-format"}, "FORMAT");
    Line.AddOption({"unit-data-start"}, "N");
    Line.AddOption({"unit-data-step"}, "N");
    Line.AddOption({"unit-data-end"}, "N");
    Line.AddOption({"unit-data-counter"}, "NAME");
    Line.AddOption({"unit-data-file"}, "FILE");
}

TUnitDataKeys UnitDataFromOptions(const TCommandLine& Line, const std::string& JobFolder,
                                  const std::string& JobName) {
    TUnitDataKeys Given;
    // An empty value is refused before any combination rule, so "--unit-data-address=" reports the
    // empty value rather than a missing format.
    for (const auto& [Option, Key] : Options)
        if (Line.IsSet(Option) && Line.Value(Option).empty())
            throw TUsageError(std::string("--") + Option + " needs a value");
    // Without an address no other unit-data option is accepted; with none given at all, the keys
    // come back empty.
    if (!Line.IsSet("unit-data-address")) {
        for (const auto& [Option, Key] : Options)
            if (Line.IsSet(Option))
                throw TUsageError(std::string("--") + Option +
                                  " goes with --unit-data-address: where the value goes");
        return Given;
    }
    if (!Line.IsSet("unit-data-format"))
        throw TUsageError("--unit-data-address needs --unit-data-format: u16le, u16be, u32le, "
                          "u32be, ascii:N or bytes:N");
    // A list file and a counter's start, step or end exclude each other; --unit-data-counter is
    // not in that set and may stand beside a list file.
    const bool FromList = Line.IsSet("unit-data-file");
    for (const char* Option : {"unit-data-start", "unit-data-step", "unit-data-end"})
        if (FromList && Line.IsSet(Option))
            throw TUsageError(std::string("--") + Option +
                              " beside --unit-data-file: values come from a list file or a "
                              "counter, never both");
    if (!FromList && !Line.IsSet("unit-data-start"))
        throw TUsageError("--unit-data-address needs --unit-data-start (a counter) or "
                          "--unit-data-file (a list file)");
    Given.Address = Line.Value("unit-data-address");
    Given.Format = Line.Value("unit-data-format");
    Given.Start = Line.Value("unit-data-start");
    Given.Step = Line.Value("unit-data-step");
    Given.End = Line.Value("unit-data-end");
    Given.Counter = Line.Value("unit-data-counter");
    Given.File = Line.Value("unit-data-file");
    // A job with only Name and UnitData filled, so CheckedUnitData judges the options as it judges
    // a saved job's keys.
    TJob Job;
    Job.Name = JobName;
    Job.UnitData = Given;
    std::optional<TUnitDataDefinition> Unit;
    try {
        Unit = CheckedUnitData(Job);
    } catch (const TUnitDataError& Error) {
        throw TUsageError(AsOption(Error.Message()));
    }
    // The job keeps the address and format in the text of the checked definition rather than as
    // typed; Start, Step and End stay as given.
    Given.Address = HexAddress(Unit->Address);
    Given.Format = UnitDataFormatText(Unit->Format);
    if (FromList) {
        const std::string File = Line.Value("unit-data-file");
        TUnitDataList List;
        try {
            // The list is read with the format the definition checked, and both a thrown error and
            // a reported Problem are refused under the option's name.
            List = ReadUnitDataList(File, Unit->Format);
        } catch (const TUnitDataError& Error) {
            throw TUsageError("--unit-data-file: " + Error.Message());
        }
        if (!List.Problem.empty())
            throw TUsageError("--unit-data-file: " + List.Problem);
        // The file is stored as JobPathFor gives it for JobFolder, and its SHA-256 is pinned with
        // it.
        Given.File = JobPathFor(JobFolder, File);
        Given.FileSha256 = List.Sha256;
    }
    return Given;
}

std::string UnitDataPlaceProblem(const TUnitDataDefinition& Unit, const TBinaryImage& Image,
                                 const std::string& ProgramFile) {
    // Unit data may not reach into the language area. For a merged image the area starts at the
    // lower of the two starts, e.g. 0xF0000 in the image and 0xE8000 in the program file give
    // 0xE8000.
    std::uint32_t LanguageStart = LanguageAreaStart(Image);
    if (!ProgramFile.empty()) {
        // The merge cleared the program file's own languages as well: their cells are the
        // merge's too, though the merged image leaves them unwritten.
        TLogLines Ignored;
        std::unique_ptr<TBinaryImage> Program;
        try {
            LoadImage(ProgramFile, {}, Program, Ignored);
            LanguageStart = std::min(LanguageStart, LanguageAreaStart(*Program));
        } catch (const std::exception&) {
            // The merged image was built from this file: it reads. Should it not now, the
            // merged image's own language area is what is known.
        }
    }
    return UnitDataCellProblem(Image, LanguageStart, Unit.Address, Unit.Length());
}

// The end shown is inclusive: an address of 0x1000 with a length of 2 shows its last cell as
// 0x1001. A counter reads like "counter from 1 in steps of 1 up to 500", and the "up to" part is
// left out when there is no End.
std::string UnitDataSummary(const TUnitDataDefinition& Unit, std::size_t ListValues) {
    std::string Text = UnitDataFormatText(Unit.Format) + " at " + HexAddress(Unit.Address) + "-" +
                       HexAddress(Unit.Address + Unit.Length() - 1) + ", pool '" + Unit.Pool +
                       "': ";
    if (Unit.List)
        return Text + std::to_string(ListValues) + (ListValues == 1 ? " value" : " values") +
               " from " + Unit.List->Path;
    Text +=
        "counter from " + std::to_string(Unit.Start) + " in steps of " + std::to_string(Unit.Step);
    if (Unit.End)
        Text += " up to " + std::to_string(*Unit.End);
    return Text;
}

bool RecordsGoToSqlite(const std::string& Database) {
    // No Database at all means the default SQLite file, so this is true.
    if (Database.empty())
        return true;
    try {
        return ParseDatabaseTarget(Database).Kind == TDatabaseKind::Sqlite;
    } catch (const TDatabaseTargetError&) {
        // A target that does not parse counts as not SQLite instead of raising.
        return false;
    }
}
