#include "cli/RecordsOptions.h"

#include "core/Exception.h"
#include "core/IniFile.h"
#include "core/TimeText.h"
#include "line/PortMap.h"
#include "store/RecordReport.h"

#include <cstdio>

void AddDatabaseOption(TCommandLine& Line) {
    Line.AddOption({"database"}, "URL");
}

void AddSelectionOptions(TCommandLine& Line) {
    Line.AddOption({"since"}, "TIME");
    Line.AddOption({"until"}, "TIME");
    Line.AddOption({"utc"});
    Line.AddOption({"job"}, "NAME");
    Line.AddOption({"station"}, "NAME");
    Line.AddOption({"port"}, "P");
}

TDatabaseTarget ChosenDatabase(const TCommandLine& Line) {
    if (Line.IsSet("database")) {
        try {
            const TDatabaseTarget Target = ParseDatabaseTarget(Line.Value("database"));
            if (Target.Kind == TDatabaseKind::Off)
                throw TUsageError("--database off names no database to read");
            return Target;
        } catch (const TDatabaseTargetError& Error) {
            throw TUsageError(Error.Message());
        }
    }
    const std::string SettingsFile = SettingsFilePath();
    const std::string Setting = TIniFile(SettingsFile).ReadString("Records", "Database", "");
    if (!Setting.empty()) {
        try {
            const TDatabaseTarget Target = ParseDatabaseTarget(Setting);
            if (Target.Kind != TDatabaseKind::Off)
                return Target;
        } catch (const TDatabaseTargetError& Error) {
            throw TUsageError(SettingsFile + ": [Records] Database: " + Error.Message());
        }
    }
    return DefaultDatabase();
}

std::chrono::system_clock::time_point SelectionTime(const TCommandLine& Line,
                                                    const std::string& Option,
                                                    std::chrono::system_clock::time_point Now) {
    try {
        return ReportTime(Line.Value(Option), Line.IsSet("utc"), Now);
    } catch (const Exception& Error) {
        throw TUsageError("--" + Option + ": " + Error.Message());
    }
}

TRecordQuery SelectionQuery(const TCommandLine& Line, std::chrono::system_clock::time_point Now) {
    TRecordQuery Query;
    if (Line.IsSet("since"))
        Query.Since = UtcTimeText(SelectionTime(Line, "since", Now));
    if (Line.IsSet("until"))
        Query.Until = UtcTimeText(SelectionTime(Line, "until", Now));
    if (Line.IsSet("job"))
        Query.Job = Line.Value("job");
    if (Line.IsSet("station"))
        Query.Station = Line.Value("station");
    if (Line.IsSet("port"))
        Query.Port = Line.Value("port");
    return Query;
}

std::unique_ptr<TRecordsDatabase> PreparedDatabase(const TDatabaseTarget& Target) {
    std::unique_ptr<TRecordsDatabase> Database = OpenRecordsDatabase(Target);
    Database->Prepare();
    return Database;
}

std::string DatabaseErrorText(const TDatabaseTarget& Target, const std::exception& Error) {
    std::string Text = Error.what();
    if (Text.find(Target.Name()) == std::string::npos)
        Text = Target.Name() + ": " + Text;
    // One line, whatever the server said.
    for (char& C : Text)
        if (C == '\n' || C == '\r')
            C = ' ';
    while (!Text.empty() && Text.back() == ' ')
        Text.pop_back();
    return Text;
}

std::string Counted(std::size_t Count, const std::string& One, const std::string& Many) {
    return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

void PrintOut(const std::string& Text) {
    std::fwrite(Text.data(), 1, Text.size(), stdout);
}
