#include "cli/CliSupport.h"
#include "cli/Commands.h"

#include <QStringList>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#ifndef PX80_VERSION
#define PX80_VERSION "0"
#endif

namespace {

int UsageFailure(const std::string& Command, const std::string& Text) {
    std::string Message = "px80flash-cli: " + Text + "\n" + CommandUsage(Command);
    std::fwrite(Message.data(), 1, Message.size(), stderr);
    return ExitUsage;
}

} // namespace

int CliMain(int argc, char** argv) {
    // A reader that goes away must not end a download half way; writes just fail then.
    std::signal(SIGPIPE, SIG_IGN);

    QStringList Arguments;
    for (int i = 1; i < argc; ++i)
        Arguments.push_back(QString::fromLocal8Bit(argv[i]));

    if (Arguments.isEmpty())
        return UsageFailure("", "no command given");
    const QString First = Arguments.front();
    if (First == QStringLiteral("--help") || First == QStringLiteral("-h") ||
        First == QStringLiteral("help")) {
        const std::string Help = CommandHelp("");
        std::fwrite(Help.data(), 1, Help.size(), stdout);
        return ExitSuccess;
    }
    if (First == QStringLiteral("--version")) {
        std::printf("px80flash-cli %s\n", PX80_VERSION);
        return ExitSuccess;
    }

    const std::string Command = LocalText(First);
    using TRun = int (*)(const QStringList&);
    TRun Run = nullptr;
    if (Command == "info")
        Run = RunInfo;
    else if (Command == "build")
        Run = RunBuild;
    else if (Command == "ports")
        Run = RunPorts;
    else if (Command == "flash")
        Run = RunFlash;
    else if (Command == "read")
        Run = RunRead;
    else
        return UsageFailure("", "unknown command '" + Command + "'");

    try {
        return Run(Arguments);
    } catch (const TUsageError& Error) {
        return UsageFailure(Command, Error.Text());
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", GeneralErrorText(Error.what()).c_str());
        return ExitFailed;
    }
}
