#include "cli/CommandLine.h"

#include "cli/Commands.h"

#include <cstdio>

TCommandLine::TCommandLine(std::string Command) : FCommand(std::move(Command)) {
    FParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    FParser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    AddOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
}

void TCommandLine::AddOption(const QStringList& Names, const QString& Description,
                             const QString& ValueName) {
    FParser.addOption(QCommandLineOption(Names, Description, ValueName));
}

bool TCommandLine::Parse(const QStringList& Arguments) {
    // --help wins over any other mistake on the line, up to a "--".
    for (int i = 1; i < Arguments.size(); ++i) {
        if (Arguments[i] == QStringLiteral("--"))
            break;
        if (Arguments[i] == QStringLiteral("--help") || Arguments[i] == QStringLiteral("-h")) {
            const std::string Help = CommandHelp(FCommand);
            std::fwrite(Help.data(), 1, Help.size(), stdout);
            std::fflush(stdout);
            return true;
        }
    }
    if (!FParser.parse(Arguments))
        throw TUsageError(LocalText(FParser.errorText()));
    return false;
}

std::string TCommandLine::Value(const QString& Name) const {
    return LocalText(FParser.value(Name));
}

std::vector<std::string> TCommandLine::Values(const QString& Name) const {
    std::vector<std::string> Result;
    for (const QString& Value : FParser.values(Name))
        Result.push_back(LocalText(Value));
    return Result;
}

std::vector<std::string> TCommandLine::Positional() const {
    std::vector<std::string> Result;
    for (const QString& Value : FParser.positionalArguments())
        Result.push_back(LocalText(Value));
    return Result;
}

void TCommandLine::AddPortOptions() {
    AddOption({QStringLiteral("port")}, QStringLiteral("Serial port: COM1..COM8 or a device path."),
              QStringLiteral("P"));
    AddOption({QStringLiteral("baud")},
              QStringLiteral("Speed: 9600, 19200, 38400, 57600 or 115200."), QStringLiteral("B"));
}

TPortChoice TCommandLine::Port() const {
    if (!IsSet(QStringLiteral("port")))
        return TPortChoice{spCOM1, {}};
    const std::string Text = Value(QStringLiteral("port"));
    const auto Port = ParsePort(Text);
    if (!Port)
        throw TUsageError("invalid port '" + Text + "': COM1..COM8 or a device path");
    return *Port;
}

TCommBaud TCommandLine::Baud() const {
    if (!IsSet(QStringLiteral("baud")))
        return cb38400;
    const std::string Text = Value(QStringLiteral("baud"));
    const auto Baud = ParseBaud(Text);
    if (!Baud)
        throw TUsageError("invalid speed '" + Text + "': 9600, 19200, 38400, 57600 or 115200");
    return *Baud;
}
