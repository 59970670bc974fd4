#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/RecordsOptions.h"
#include "store/RecordReport.h"

#include <chrono>
#include <cstdio>

namespace {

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

} // namespace

// report's help, beside the options it declares: a new option gets its line here.
const TCommandHelp ReportHelp = {
    "report",
    "Usage: px80flash-cli report [--database URL] [--job NAME] [--station NAME] [--port P] "
    "[--since TIME] [--until TIME] [--utc] [--by job|station|port|hour|day] [--json]\n",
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
    Line.AddOption({"json"});
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (!Line.Positional().empty())
        throw TUsageError("unexpected argument '" + Line.Positional().front() + "'");

    const auto Now = std::chrono::system_clock::now();
    TReportOptions Options;
    Options.By = Grouping(Line);
    Options.Utc = Line.IsSet("utc");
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
    PrintOut(Line.IsSet("json") ? ReportJson(Report) + "\n" : ReportTable(Report, Options.By));
    return ExitSuccess;
}
