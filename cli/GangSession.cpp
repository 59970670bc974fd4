#include "cli/GangSession.h"

#include "cli/Commands.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string PathIdentity(const fs::path& Path) {
    std::error_code Error;
    fs::path Resolved = fs::weakly_canonical(Path, Error);
    if (Error)
        Resolved = fs::absolute(Path, Error).lexically_normal();
    return "path " + Resolved.string();
}

std::vector<TGangPort> GangPorts(const std::vector<std::string>& Values) {
    ApplyPortMap(SettingsFilePath());
    std::vector<TGangPort> Ports;
    std::vector<std::string> Identities;
    for (const std::string& Value : Values) {
        const auto Port = ParsePort(Value);
        if (!Port)
            throw TUsageError("invalid port '" + Value + "': COM1..COM8 or a device path");
        const std::string Device =
            Port->DevicePath.empty() ? TSerialComms::DevicePath(Port->Port) : Port->DevicePath;
        const std::string Identity = DeviceIdentity(Device);
        const auto Same = std::find(Identities.begin(), Identities.end(), Identity);
        if (Same != Identities.end()) {
            const std::string& Other =
                Ports[static_cast<std::size_t>(Same - Identities.begin())].Name;
            throw TUsageError("--port " + Other + " and --port " + Value +
                              " are the same device (" + Device + ")");
        }
        Identities.push_back(Identity);
        Ports.push_back({Value, *Port});
    }
    return Ports;
}

int GangExitCode(const std::vector<int>& Codes) {
    if (std::find(Codes.begin(), Codes.end(), ExitInterrupted) != Codes.end())
        return ExitInterrupted;
    int Code = ExitSuccess;
    for (const int Each : Codes)
        Code = std::max(Code, Each);
    return Code;
}

TGangSessions::TGangSessions(const std::vector<TGangPort>& Ports, TCommBaud Baud, TPanelWork Work,
                             bool Terminal)
    : FConsole(
          [&Ports] {
              std::vector<std::string> Names;
              for (const TGangPort& Port : Ports)
                  Names.push_back(Port.Name);
              return Names;
          }(),
          Terminal) {
    for (std::size_t i = 0; i < Ports.size(); ++i) {
        TSessionOutput& Row = FConsole.Row(i);
        FLogs.push_back(std::make_unique<TProgressLog>(
            [&Row](const std::string& Line) { Row.WriteLine(Line); }));
        FSessions.push_back(
            std::make_unique<TPanelSession>(Row, *FLogs.back(), Ports[i].Port, Baud, Work));
    }
}

TGangSessions::~TGangSessions() {
    // Every controller waits for its worker; they go before the logs and the console.
    FSessions.clear();
}

int TGangSessions::Run(TStopSignals& Signals,
                       const std::function<void(std::size_t, TM16CFlash&)>& Begin,
                       const TAfter& After) {
    for (std::size_t i = 0; i < FSessions.size(); ++i)
        FSessions[i]->Start([&Begin, i](TM16CFlash& Flash) { Begin(i, Flash); });

    std::vector<int> Codes(FSessions.size(), -1);
    std::size_t Running = FSessions.size();
    bool Stopping = false;
    while (Running > 0) {
        if (Signals.Wait(std::chrono::milliseconds(50)))
            Stopping = true;
        for (std::size_t i = 0; i < FSessions.size(); ++i) {
            if (Codes[i] >= 0)
                continue;
            TPanelSession& Session = *FSessions[i];
            if (Stopping)
                Session.Stop();
            if (!Session.Done())
                continue;
            int Code = Session.Finish();
            std::string Result = Session.ResultText();
            if (After)
                Code = After(i, Code, Result);
            Codes[i] = Code;
            --Running;
            FConsole.SetResult(i, Result, Session.Elapsed());
        }
        FConsole.Refresh();
    }
    FConsole.WriteSummary();
    return GangExitCode(Codes);
}
