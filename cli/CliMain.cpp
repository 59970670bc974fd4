#include "cli/Commands.h"
#include "cli/ErrorText.h"
#include "cli/ExitCodes.h"
#include "cli/system/StandardStreams.h"
#include "cli/system/StopSignals.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef PX80_VERSION
#define PX80_VERSION "0"
#endif

namespace {

std::string& ProgramPathText() {
    static std::string Path = "px80flash-cli";
    return Path;
}

int UsageFailure(const std::string& Command, const std::string& Text) {
    std::string Message = "px80flash-cli: " + Text + "\n" + CommandUsage(Command);
    std::fwrite(Message.data(), 1, Message.size(), stderr);
    return ExitUsage;
}

} // namespace

const std::string& ProgramPath() {
    return ProgramPathText();
}

void SetProgramPath(const std::string& Argv0) {
    std::string Path = Argv0;
    if (Path.find('/') != std::string::npos) {
        std::error_code Error;
        const std::filesystem::path Absolute = std::filesystem::absolute(Path, Error);
        if (!Error)
            Path = Absolute.lexically_normal().string();
    }
    ProgramPathText() = Path;
}

int CliMain(int argc, char** argv) {
    PrepareStandardStreams();
    EndOnStopSignals();

    SetProgramPath(argc > 0 && argv[0] ? argv[0] : "px80flash-cli");

    // The argument bytes as they are: no decoding, so that every name reaches the system as
    // it was typed.
    const TArguments Arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    if (Arguments.empty())
        return UsageFailure("", "no command given");
    const std::string& First = Arguments.front();
    if (First == "--help" || First == "-h" || First == "help") {
        const std::string Help = CommandHelp("");
        std::fwrite(Help.data(), 1, Help.size(), stdout);
        return ExitSuccess;
    }
    if (First == "--version") {
        std::printf("px80flash-cli %s\n", PX80_VERSION);
        return ExitSuccess;
    }

    using TRun = int (*)(const TArguments&);
    static const std::pair<const char*, TRun> Commands[] = {
        {"info", RunInfo},       {"build", RunBuild},     {"ports", RunPorts},
        {"flash", RunFlash},     {"read", RunRead},       {"verify", RunVerify},
        {"backups", RunBackups}, {"station", RunStation}, {"doctor", RunDoctor},
        {"job", RunJob},         {"report", RunReport},   {"records", RunRecords},
    };
    TRun Run = nullptr;
    for (const auto& [Name, Function] : Commands)
        if (First == Name)
            Run = Function;
    if (!Run)
        return UsageFailure("", "unknown command '" + First + "'");

    try {
        return Run(Arguments);
    } catch (const TUsageError& Error) {
        return UsageFailure(First, Error.Text());
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", GeneralErrorText(Error.what()).c_str());
        return ExitFailed;
    }
}
