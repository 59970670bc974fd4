/*
 * Runs the report command on the records database, which --database chooses. With --unit it lists
 * the downloads that carried one unit-data value, as an aligned table or as the records' JSON
 * lines. Otherwise it turns --by into a grouping and fetches report rows through the same
 * selection query. It then prints the grouped report as a table or as one JSON object. A database
 * exception on either path is printed to standard error and ends the command with ExitFailed,
 * while bad arguments throw TUsageError.
 */
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/RecordsOptions.h"
#include "store/RecordReport.h"
#include "store/RecordRow.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// Without --by the report groups by job. A given --by must match one of the five names exactly and
// in lower case, so "Job" or "week" ends in the usage error below.
TReportGrouping Grouping(const TCommandLine& Line) {
    if (!Line.IsSet("by"))
        return TReportGrouping::Job;
    const std::string By = Line.Value("by");
    const std::pair<const char*, TReportGrouping> Groupings[] = {
        {"job", TReportGrouping::Job},   {"station", TReportGrouping::Station},
        {"port", TReportGrouping::Port}, {"hour", TReportGrouping::Hour},
        {"day", TReportGrouping::Day},
    };
    for (const auto& [Name, Value] : Groupings)
        if (By == Name)
            return Value;
    throw TUsageError("--by takes job, station, port, hour or day, not '" + By + "'");
}

// Gives the text of one table cell. A missing or JSON-null field shows as "-", a string shows
// without quotes, and any other value shows as its JSON text, so the number 3 becomes "3".
std::string Text(const TRecordRow& Row, const char* Name) {
    const auto Field = Row.Fields.find(Name);
    if (Field == Row.Fields.end() || Field->is_null())
        return "-";
    // dump() would wrap a string in quotes, which is why strings are read with get instead.
    return Field->is_string() ? Field->get<std::string>() : Field->dump();
}

// Every download that carried one value of unit data, oldest first: a table, or the records'
// JSON lines.
int UnitReport(const TDatabaseTarget& Target, TRecordQuery Query, const std::string& Value,
               bool Json) {
    // The caller's selection filters (job, station, port, since, until) stay in the query, so the
    // unit value only narrows it further.
    Query.UnitData = Value;
    std::vector<TRecordRow> Rows;
    try {
        Rows = PreparedDatabase(Target)->Records(Query);
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", DatabaseErrorText(Target, Error).c_str());
        return ExitFailed;
    }
    // JSON output writes one line per record with no header, so an empty result prints nothing at
    // all.
    if (Json) {
        for (const TRecordRow& Row : Rows)
            PrintOut(RecordRowLine(Row));
        return ExitSuccess;
    }
    // The header row goes into the table first, so the column widths below also cover the
    // headings.
    std::vector<std::vector<std::string>> Table = {
        {"START TIME", "STATION", "PORT", "UNIT", "RESULT", "RECORD ID"}};
    for (const TRecordRow& Row : Rows)
        Table.push_back({Text(Row, "start_time"), Row.Station, Text(Row, "port"), Text(Row, "unit"),
                         Text(Row, "result"), Row.RecordId()});
    // Each column is as wide as its longest cell, header included. For example, "START TIME" sets
    // a floor of 10 for the first column.
    std::vector<std::size_t> Widths(Table[0].size(), 0);
    for (const auto& Line : Table)
        for (std::size_t I = 0; I < Line.size(); ++I)
            Widths[I] = std::max(Widths[I], Line[I].size());
    std::string Out =
        "Unit data " + Value + ": " + Counted(Rows.size(), "download", "downloads") + "\n";
    // With no rows only the count line is printed ("Unit data X: " followed by the count), without
    // a header.
    if (!Rows.empty())
        for (const auto& Line : Table) {
            std::string Text;
            // Every column but the last is padded to its width plus two spaces, so a width of 10
            // gives "COM3" eight spaces after it. The last column is not padded, which leaves no
            // trailing blanks.
            for (std::size_t I = 0; I < Line.size(); ++I)
                Text += I + 1 < Line.size()
                            ? Line[I] + std::string(Widths[I] - Line[I].size() + 2, ' ')
                            : Line[I];
            Out += Text + "\n";
        }
    PrintOut(Out);
    return ExitSuccess;
}

} // namespace

// report's help, beside the options it declares: a new option gets its line here.
const TCommandHelp ReportHelp = {
    "report",
    "Usage: px80flash-cli report [--database URL] [--job NAME] [--station NAME] [--port P] "
    "[--since TIME] [--until TIME] [--utc] [--by job|station|port|hour|day] [--json]\n"
    "       px80flash-cli report --unit VALUE [--database URL] [--job NAME] [--station NAME] "
    "[--port P] [--since TIME] [--until TIME] [--utc] [--json]\n",
    [] {
        return std::string(
                   "Reports the downloads in the records database, grouped by job (default),\n"
                   "station, port, hour or day: downloads, passed, failed and aborted panels, the\n"
                   "yield (passed / (passed + failed)), the mean and 95th-percentile download "
                   "time,\n"
                   "and the panels passed per hour of the period (from --since to --until, else\n"
                   "from the first download's start to the last one's end). Then the causes of\n"
                   "failure, most frequent first: count, error code and text.\n"
                   "Hours and days are the local time of this PC, or UTC with --utc.\n\n"
                   "With --unit VALUE it lists instead every download that carried that value of\n"
                   "unit data (decimal for a counter, hex for bytes, as the records write it),\n"
                   "oldest first: start time (UTC, as the record has it), station, port, unit,\n"
                   "result and record_id; with --json, the whole records as JSON lines, one a\n"
                   "line, in the --record file's form.\n\n"
                   "Options:\n"
                   "  --database URL    the records database: sqlite:PATH or a PostgreSQL URI\n"
                   "                    postgresql://user@host:port/dbname (default: [Records]\n"
                   "                    Database= of the settings file, else records.db in the\n"
                   "                    state folder)\n"
                   "  --job NAME        only the downloads of this job\n"
                   "  --station NAME    only the downloads of this station\n"
                   "  --port P          only the downloads on this port\n"
                   "  --since TIME      only downloads that started at TIME or later: ISO 8601\n"
                   "                    (2026-05-04, 2026-05-04T09:30, "
                   "2026-05-04T09:30:00+02:00),\n"
                   "                    today, yesterday (their midnight), or -8h, -30m, -2d "
                   "(that\n"
                   "                    long before now)\n"
                   "  --until TIME      only downloads that started before TIME\n"
                   "  --utc             times without an offset, hours and days in UTC\n"
                   "  --by KEY          group by job, station, port, hour or day\n"
                   "  --unit VALUE      the downloads that carried this unit data (not with --by)\n"
                   "  --json            one JSON object: {\"groups\":[{\"key\", \"downloads\",\n"
                   "                    \"passed\", \"failed\", \"aborted\", \"yield\", "
                   "\"mean_seconds\",\n"
                   "                    \"p95_seconds\", \"per_hour\"}...], "
                   "\"causes\":[{\"error_code\",\n"
                   "                    \"error_text\", \"count\"}...]}, null where there is no "
                   "figure\n") +
               HelpText::HelpOption +
               "\nExit codes: 0 the report was printed (also when no download matched), 1 the\n"
               "database could not be read, 2 bad arguments.\n";
    },
    true};

// The report of the line from the records database.
int RunReport(const TArguments& Arguments) {
    TCommandLine Line("report");
    AddDatabaseOption(Line);
    AddSelectionOptions(Line);
    Line.AddOption({"by"}, "KEY");
    Line.AddOption({"unit"}, "VALUE");
    Line.AddOption({"json"});
    // A true return from Parse ends the command with success without running any report.
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (!Line.Positional().empty())
        throw TUsageError("unexpected argument '" + Line.Positional().front() + "'");
    // --unit switches to the listing. Giving --by with it is refused rather than silently ignored.
    if (Line.IsSet("unit")) {
        if (Line.IsSet("by"))
            throw TUsageError("--unit lists downloads, it does not group them: leave out --by");
        // The current time is passed so that relative --since and --until values such as -8h
        // resolve against it.
        return UnitReport(ChosenDatabase(Line),
                          SelectionQuery(Line, std::chrono::system_clock::now()),
                          Line.Value("unit"), Line.IsSet("json"));
    }

    // Now is taken once, so --since, --until and the query's own bounds all resolve relative times
    // against the same instant.
    const auto Now = std::chrono::system_clock::now();
    TReportOptions Options;
    Options.By = Grouping(Line);
    Options.Utc = Line.IsSet("utc");
    // Since and Until also go into the options, besides the query, because the help text measures
    // the per-hour figure over the period they span.
    if (Line.IsSet("since"))
        Options.Since = SelectionTime(Line, "since", Now);
    if (Line.IsSet("until"))
        Options.Until = SelectionTime(Line, "until", Now);
    const TRecordQuery Query = SelectionQuery(Line, Now);
    const TDatabaseTarget Target = ChosenDatabase(Line);

    std::vector<TReportRow> Rows;
    try {
        Rows = PreparedDatabase(Target)->ReportRows(Query);
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", DatabaseErrorText(Target, Error).c_str());
        return ExitFailed;
    }
    const TReport Report = MakeReport(Rows, Options);
    // JSON gets a newline added after its single object; the table text is printed as ReportTable
    // returns it.
    PrintOut(Line.IsSet("json") ? ReportJson(Report) + "\n" : ReportTable(Report, Options.By));
    return ExitSuccess;
}
