#include "cli/CommandLine.h"

#include "cli/Commands.h"

#include <cstdio>
#include <stdexcept>

TCommandLine::TCommandLine(std::string Command) : FCommand(std::move(Command)) {
    AddOption({"h", "help"});
}

void TCommandLine::AddOption(const std::vector<std::string>& Names, const std::string& ValueName) {
    TOption Option;
    Option.Names = Names;
    Option.TakesValue = !ValueName.empty();
    FOptions.push_back(std::move(Option));
}

TCommandLine::TOption* TCommandLine::Find(const std::string& Name) {
    for (TOption& Option : FOptions)
        for (const std::string& Candidate : Option.Names)
            if (Candidate == Name)
                return &Option;
    return nullptr;
}

const TCommandLine::TOption* TCommandLine::Find(const std::string& Name) const {
    return const_cast<TCommandLine*>(this)->Find(Name);
}

namespace {

void (*ParseWatcher)(const TCommandLine& Line) = nullptr;

} // namespace

void TCommandLine::WatchParse(void (*Watcher)(const TCommandLine& Line)) {
    ParseWatcher = Watcher;
}

bool TCommandLine::Parse(const std::vector<std::string>& Arguments) {
    if (ParseWatcher)
        ParseWatcher(*this);
    // --help wins over any other mistake on the line, up to a "--".
    for (std::size_t i = 1; i < Arguments.size(); ++i) {
        const std::string& Argument = Arguments[i];
        if (Argument == "--")
            break;
        if (Argument == "--help" || Argument == "-h" || Argument == "-help") {
            const std::string Help = CommandHelp(FCommand);
            std::fwrite(Help.data(), 1, Help.size(), stdout);
            std::fflush(stdout);
            return true;
        }
    }

    bool OptionsEnded = false;
    for (std::size_t i = 1; i < Arguments.size(); ++i) {
        const std::string& Argument = Arguments[i];
        if (OptionsEnded || Argument.size() < 2 || Argument[0] != '-') {
            FPositional.push_back(Argument);
            continue;
        }
        if (Argument == "--") {
            OptionsEnded = true;
            continue;
        }
        const std::size_t NameStart = Argument[1] == '-' ? 2 : 1;
        const std::size_t Equals = Argument.find('=', NameStart);
        const std::string Name = Argument.substr(
            NameStart, Equals == std::string::npos ? std::string::npos : Equals - NameStart);
        const std::string Shown = Argument.substr(0, Equals);
        TOption* Option = Find(Name);
        if (!Option)
            throw TUsageError("unknown option '" + Shown + "'");
        if (!Option->TakesValue) {
            if (Equals != std::string::npos)
                throw TUsageError("option '" + Shown + "' takes no value");
            Option->Values.emplace_back();
            continue;
        }
        if (Equals != std::string::npos) {
            Option->Values.push_back(Argument.substr(Equals + 1));
        } else {
            // The next argument is the value, whatever it looks like ("-o -" is standard output).
            if (i + 1 >= Arguments.size())
                throw TUsageError("missing value after '" + Shown + "'");
            Option->Values.push_back(Arguments[++i]);
        }
    }
    return false;
}

bool TCommandLine::IsSet(const std::string& Name) const {
    const TOption* Option = Find(Name);
    return Option && !Option->Values.empty();
}

std::string TCommandLine::Value(const std::string& Name) const {
    const TOption* Option = Find(Name);
    return Option && !Option->Values.empty() ? Option->Values.back() : std::string();
}

std::vector<std::string> TCommandLine::Values(const std::string& Name) const {
    const TOption* Option = Find(Name);
    return Option ? Option->Values : std::vector<std::string>();
}

std::vector<std::string> TCommandLine::GivenOptions() const {
    std::vector<std::string> Names;
    for (const TOption& Option : FOptions)
        if (!Option.Values.empty())
            Names.push_back(Option.Names.front());
    return Names;
}

std::vector<std::vector<std::string>> TCommandLine::Options() const {
    std::vector<std::vector<std::string>> Names;
    for (const TOption& Option : FOptions)
        Names.push_back(Option.Names);
    return Names;
}

void TCommandLine::AddPortOptions() {
    AddOption({"port"}, "P");
    AddOption({"baud"}, "B");
    AddOption({"before-lines"}, "SEQ");
    AddOption({"after-lines"}, "SEQ");
}

void TCommandLine::ApplyLines(TPortChoice& Port) const {
    const auto Sequence = [this](const std::string& Name) {
        if (!IsSet(Name))
            return TLineSequence();
        try {
            return TLineSequence::Parse(Value(Name));
        } catch (const std::invalid_argument& Error) {
            throw TUsageError("invalid --" + Name + " '" + Value(Name) + "': " + Error.what());
        }
    };
    Port.BeforeLines = Sequence("before-lines");
    Port.AfterLines = Sequence("after-lines");
}

void TCommandLine::AddFastOption() {
    AddOption({"fast"});
}

TPortChoice TCommandLine::Port() const {
    TPortChoice Port{spCOM1, {}, {}, {}};
    if (IsSet("port")) {
        const std::string Text = Value("port");
        const auto Parsed = ParsePort(Text);
        if (!Parsed)
            throw TUsageError("invalid port '" + Text + "': COM1..COM8 or a device path");
        Port = *Parsed;
    }
    ApplyLines(Port);
    return Port;
}

TCommBaud TCommandLine::Baud() const {
    if (!IsSet("baud"))
        return Fast() ? cb115200 : cb38400;
    const std::string Text = Value("baud");
    const auto Baud = ParseBaud(Text);
    if (!Baud)
        throw TUsageError("invalid speed '" + Text + "': 9600, 19200, 38400, 57600 or 115200");
    return *Baud;
}
