// Each command's options held against its help text: an option the command takes has its line
// under "Options:", and every option listed there is one the command takes.
#include "cli/CommandLine.h"
#include "cli/Commands.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TNames = std::set<std::string>;

// The line the command parsed last, as the parser saw it.
std::string WatchedCommand;
TNames WatchedOptions;

void Watch(const TCommandLine& Line) {
    WatchedCommand = Line.Command();
    WatchedOptions.clear();
    for (const std::vector<std::string>& Names : Line.Options())
        for (const std::string& Name : Names)
            WatchedOptions.insert(Name);
}

// The names of the options listed under "Options:" ("  -o, --output OUT  ..."), without dashes.
TNames ListedOptions(const std::string& Help) {
    TNames Names;
    std::istringstream Lines(Help);
    bool InOptions = false;
    static const std::regex Name("^--?([A-Za-z][A-Za-z0-9-]*)");
    for (std::string Line; std::getline(Lines, Line);) {
        if (Line == "Options:") {
            InOptions = true;
            continue;
        }
        if (Line.empty())
            InOptions = false;
        if (!InOptions || Line.rfind("  -", 0) != 0)
            continue;
        // The names before the value's name and the description: "-o, --output OUT".
        std::string Rest = Line.substr(2);
        std::smatch Match;
        while (std::regex_search(Rest, Match, Name)) {
            Names.insert(Match[1]);
            Rest = Match.suffix().str();
            if (Rest.rfind(", ", 0) != 0)
                break;
            Rest = Rest.substr(2);
        }
    }
    return Names;
}

// The names of the options the usage lines name ("[--port P]...", "-o JOB"), without dashes.
TNames UsageOptions(const std::string& Help) {
    const std::string Usage = Help.substr(0, Help.find("\n\n"));
    TNames Names;
    static const std::regex Name("(^|[ \\[])--?([A-Za-z][A-Za-z0-9-]*)");
    for (std::sregex_iterator It(Usage.begin(), Usage.end(), Name), End; It != End; ++It)
        Names.insert((*It)[2]);
    return Names;
}

TNames Without(const TNames& These, const TNames& Those) {
    TNames Result;
    for (const std::string& Name : These)
        if (!Those.count(Name))
            Result.insert(Name);
    return Result;
}

std::string Joined(const TNames& Names) {
    std::string Text;
    for (const std::string& Name : Names)
        Text += (Text.empty() ? "" : " ") + Name;
    return Text;
}

struct TCase {
    int (*Run)(const TArguments& Arguments);
    std::vector<std::string> Arguments; // the command's name, and the subcommand's
    // A command whose usage names another's options ("[flash's options]"): that one's list
    // counts as its own, but for the options Except, which its help must name as not taken.
    std::string ListsOptionsOf;
    TNames Except;
};

// Watches every command line parsed while it lives.
class TWatchParse {
public:
    TWatchParse() { TCommandLine::WatchParse(Watch); }
    ~TWatchParse() { TCommandLine::WatchParse(nullptr); }
    TWatchParse(const TWatchParse&) = delete;
    TWatchParse& operator=(const TWatchParse&) = delete;
};

// The options Run declares, as far as its help (the help it prints is Help).
TNames TakenOptions(const TCase& Case, const std::string& Command, const std::string& Help) {
    const TWatchParse Watching;
    WatchedCommand.clear();
    WatchedOptions.clear();
    std::vector<std::string> Arguments = Case.Arguments;
    Arguments.push_back("--help");
    testing::internal::CaptureStdout();
    const int Code = Case.Run(Arguments);
    const std::string Printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Code, 0);
    EXPECT_EQ(Printed, Help);
    EXPECT_EQ(WatchedCommand, Command) << "not the command line that printed the help";
    return WatchedOptions;
}

} // namespace

TEST(CliHelp, EveryOptionTakenIsListedAndEveryListedIsTaken) {
    // An option taken only to be refused with what to use instead (--no-program, station's
    // --restore) has its line too, saying so.
    const TCase Cases[] = {
        {RunInfo, {"info"}, "", {}},
        {RunBuild, {"build"}, "", {}},
        {RunPorts, {"ports"}, "", {}},
        {RunFlash, {"flash"}, "", {}},
        {RunStation, {"station"}, "", {}},
        {RunVerify, {"verify"}, "", {}},
        {RunRead, {"read"}, "", {}},
        {RunBackups, {"backups"}, "", {}},
        {RunDoctor, {"doctor"}, "", {}},
        {RunJob, {"job", "create"}, "flash", {"force", "job"}},
        {RunJob, {"job", "show"}, "", {}},
        {RunReport, {"report"}, "", {}},
        {RunRecords, {"records", "init"}, "", {}},
        {RunRecords, {"records", "import"}, "", {}},
        {RunRecords, {"records", "export"}, "", {}},
        {RunRecords, {"records", "sync"}, "", {}},
        {RunRecords, {"records", "pool"}, "", {}},
    };
    for (const TCase& Case : Cases) {
        std::string Command;
        for (const std::string& Word : Case.Arguments)
            Command += (Command.empty() ? "" : " ") + Word;
        SCOPED_TRACE(Command);
        const std::string Help = CommandHelp(Command);
        const TNames Taken = TakenOptions(Case, Command, Help);
        EXPECT_TRUE(Taken.count("help"));

        TNames Listed = ListedOptions(Help);
        EXPECT_TRUE(Listed.count("help")) << Help;
        if (!Case.ListsOptionsOf.empty())
            Listed.merge(ListedOptions(CommandHelp(Case.ListsOptionsOf)));
        for (const std::string& Name : Case.Except) {
            EXPECT_NE(Help.find("--" + Name), std::string::npos)
                << "the help of " << Command << " does not name --" << Name << " as not taken";
            Listed.erase(Name);
        }
        EXPECT_EQ(Joined(Without(Taken, Listed)), "")
            << "taken by " << Command << " but not listed in its help";
        EXPECT_EQ(Joined(Without(Listed, Taken)), "")
            << "listed in the help of " << Command << " but not taken";
        EXPECT_EQ(Joined(Without(UsageOptions(Help), Taken)), "")
            << "named in the usage of " << Command << " but not taken";
    }
}

TEST(CliHelp, OptionsAreReadFromTheHelpsLayout) {
    // The reading the test above relies on: names before the value, aliases, the list's end.
    const std::string Help = "Usage: px80flash-cli x [--port P]... -o OUT [--fast]\n"
                             "\n"
                             "Some text naming --range and -x.\n"
                             "\n"
                             "Options:\n"
                             "  -o, --output OUT  output file\n"
                             "  --before-lines SEQ  lines; see --after-lines\n"
                             "                    --not-an-option in a description\n"
                             "  -h, --help        show this help\n"
                             "\n"
                             "  --after  not in the list\n";
    EXPECT_EQ(Joined(ListedOptions(Help)), "before-lines h help o output");
    EXPECT_EQ(Joined(UsageOptions(Help)), "fast o port");
}
