#include "cli/JobOption.h"

#include <algorithm>

namespace {

bool Overridden(const std::vector<std::string>& Overrides, const std::string& Name) {
    return std::find(Overrides.begin(), Overrides.end(), Name) != Overrides.end();
}

} // namespace

TJobFile OpenJob(const TCommandLine& Line, const std::vector<std::string>& Overrides) {
    for (const std::string& Name : Line.GivenOptions())
        if (Name != "job" && !Overridden(Overrides, Name))
            throw TUsageError("--" + Name + " cannot be given with --job: the job fixes it");
    if (!Line.Positional().empty())
        throw TUsageError("no files beside --job: the job names them");
    const std::string FileName = Line.Value("job");
    if (FileName.empty())
        throw TUsageError("--job needs a file name");
    try {
        return LoadJob(FileName);
    } catch (const TJobFormatError& Error) {
        throw TUsageError(Error.Message());
    }
}

bool CheckJobInputs(const TJobFile& Job, TSessionOutput& Output) {
    std::vector<const TJobInput*> Inputs = {&Job.Job.Program};
    for (const TJobInput& Language : Job.Job.Languages)
        Inputs.push_back(&Language);
    bool InOrder = true;
    for (const TJobInput* Input : Inputs) {
        const std::string Problem = JobInputProblem(Job, *Input);
        if (!Problem.empty()) {
            Output.WriteError(Job.FileName + ": " + Problem);
            InOrder = false;
        }
    }
    return InOrder;
}

TArguments JobArguments(const TJobFile& File, const std::string& Command, const TCommandLine& Line,
                        const std::vector<std::string>& Overrides) {
    const TJob& Job = File.Job;
    TArguments Arguments = {Command};
    // One argument each, so that no value is ever taken for an option such as --help.
    const auto Add = [&Arguments](const std::string& Name, const std::string& Value) {
        Arguments.push_back("--" + Name + "=" + Value);
    };
    const auto Given = [&](const std::string& Name) {
        return Overridden(Overrides, Name) && Line.IsSet(Name);
    };
    if (Given("port"))
        for (const std::string& Port : Line.Values("port"))
            Add("port", Port);
    else
        for (const std::string& Port : Job.Ports)
            Add("port", Port);
    if (!Job.Baud.empty())
        Add("baud", Job.Baud);
    if (Job.Ranged()) {
        Add("range", Job.Range);
        for (const std::string& ID : Job.SoftwareIDs)
            Add("id", ID);
    }
    if (Job.Fast)
        Arguments.push_back("--fast");
    if (!Job.BeforeLines.empty())
        Add("before-lines", Job.BeforeLines);
    if (!Job.AfterLines.empty())
        Add("after-lines", Job.AfterLines);
    // Only a station tells panels apart by a line; a wrong name is wrong for every command.
    if (!Job.PresentLine.empty() && !ParseInputLine(Job.PresentLine))
        throw TUsageError("invalid PresentLine '" + Job.PresentLine + "': cts, dsr or dcd");
    if (!Job.PresentLine.empty() && Command == "station")
        Add("present-line", Job.PresentLine);
    if (!Job.Verify && Command != "verify")
        Arguments.push_back("--no-verify");
    if (Overridden(Overrides, "record")) {
        if (Given("record"))
            Add("record", Line.Value("record"));
        else if (!Job.Record.empty())
            Add("record", File.Resolve(Job.Record));
    }
    for (const char* Name : {"backup-dir", "max-units", "database"})
        if (Given(Name))
            Add(Name, Line.Value(Name));
    if (Given("no-database"))
        Arguments.push_back("--no-database");
    Arguments.push_back("--");
    for (const std::string& Path : JobFiles(File))
        Arguments.push_back(Path);
    return Arguments;
}

int RunWithJob(const TCommandLine& Line, const std::vector<std::string>& Overrides,
               const std::function<void(TCommandLine&)>& AddOptions,
               const std::function<int(const TCommandLine&, const TJobFile&)>& Run) {
    const TJobFile Job = OpenJob(Line, Overrides);
    {
        TConsole Console(false);
        if (!CheckJobInputs(Job, Console))
            return ExitFailed;
    }
    TCommandLine JobLine(Line.Command());
    AddOptions(JobLine);
    try {
        JobLine.Parse(JobArguments(Job, Line.Command(), Line, Overrides));
        return Run(JobLine, Job);
    } catch (const TUsageError& Error) {
        throw TUsageError(Job.FileName + ": " + Error.Text());
    }
}
