#pragma once

#include "cli/CliSupport.h"

#include <QCommandLineParser>
#include <QStringList>

#include <string>
#include <vector>

// One command's parser over QCommandLineParser: --opt=value, --opt value, "--" and unknown
// options are its business; this adds the command's help and usage lines and turns its
// errors into TUsageError.
class TCommandLine {
public:
    explicit TCommandLine(std::string Command);

    void AddOption(const QStringList& Names, const QString& Description,
                   const QString& ValueName = {});
    // Parses Arguments (the command name first). True when --help was asked for: the help has
    // then been printed and the command should return 0.
    bool Parse(const QStringList& Arguments);

    bool IsSet(const QString& Name) const { return FParser.isSet(Name); }
    std::string Value(const QString& Name) const;
    std::vector<std::string> Values(const QString& Name) const;
    std::vector<std::string> Positional() const;

    // The common options of the commands that talk to a panel.
    void AddPortOptions();
    // --port and --baud, checked; the window's defaults (COM1, 38400) when absent.
    TPortChoice Port() const;
    TCommBaud Baud() const;

private:
    std::string FCommand;
    QCommandLineParser FParser;
};
