#pragma once

#include "cli/ExitCodes.h"
#include "line/PortChoice.h"

#include <string>
#include <vector>

// One command's arguments. The bytes of every argument are kept as they are: a file name or a
// port that is not valid text in any encoding reaches the file system unchanged.
//
// Accepted forms: --name value, --name=value, -name value, -name=value (so -o OUT and -o=OUT),
// flags without a value, options anywhere among the positional arguments, "-" as a positional
// argument (standard output), and "--", after which everything is positional. An option given
// twice keeps its last value, except where a command reads all of them (Values).
class TCommandLine {
public:
    explicit TCommandLine(std::string Command);
    // The command it reads, as given to the constructor.
    const std::string& Command() const { return FCommand; }

    // Names without dashes ("o", "output"); an empty ValueName makes a flag.
    void AddOption(const std::vector<std::string>& Names, const std::string& ValueName = {});
    // Parses Arguments (the command name first). True when --help was asked for: the help has
    // then been printed and the command should return 0. Raises TUsageError.
    bool Parse(const std::vector<std::string>& Arguments);

    // Any name of the option will do.
    bool IsSet(const std::string& Name) const;
    std::string Value(const std::string& Name) const;
    std::vector<std::string> Values(const std::string& Name) const;
    const std::vector<std::string>& Positional() const { return FPositional; }
    // The options given, each by its first name, in the order they were added.
    std::vector<std::string> GivenOptions() const;
    // Every option the line takes, each with all its names, in the order they were added.
    std::vector<std::vector<std::string>> Options() const;

    // For the tests that hold each command's options against its help text: Watcher sees every
    // line as its Parse begins, with all its options added. Null (the program's case) for none.
    static void WatchParse(void (*Watcher)(const TCommandLine& Line));

    // The common options of the commands that talk to a panel.
    void AddPortOptions();
    // --fast, for the commands that can run a panel's session in fast mode.
    void AddFastOption();
    // --port and --baud, checked; the window's defaults (COM1, 38400) when absent, except that
    // --fast without --baud asks for 115200. The port carries the line sequences of ApplyLines.
    TPortChoice Port() const;
    // --before-lines and --after-lines into Port; a malformed sequence is a TUsageError.
    void ApplyLines(TPortChoice& Port) const;
    TCommBaud Baud() const;
    bool Fast() const { return IsSet("fast"); }
    // --fast without --baud: a panel that ignores the command for 115200 is run at 57600.
    bool SpeedFallback() const { return Fast() && !IsSet("baud"); }

private:
    struct TOption {
        std::vector<std::string> Names;
        bool TakesValue = false;
        std::vector<std::string> Values; // one entry per use; "" for a flag
    };

    TOption* Find(const std::string& Name);
    const TOption* Find(const std::string& Name) const;

    std::string FCommand;
    std::vector<TOption> FOptions;
    std::vector<std::string> FPositional;
};
