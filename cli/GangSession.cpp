#include "cli/GangSession.h"

#include "cli/ExitCodes.h"

#include <algorithm>

std::vector<TGangPort> GangPorts(const std::vector<std::string>& Values) {
    try {
        return ResolveGangPorts(Values);
    } catch (const TGangPortError& Error) {
        throw TUsageError(Error.what());
    }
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

namespace {

// The gang as the console shows it: each ended panel's hints, result and time, the table
// redrawn after each round.
class TGangRun : public TGangObserver {
public:
    TGangRun(TStopSignals& Signals, TGangConsole& Console,
             std::vector<std::unique_ptr<TPanelSession>>& Sessions,
             const TGangSessions::TAfter& After)
        : FSignals(Signals), FConsole(Console), FSessions(Sessions), FAfter(After),
          FCodes(Sessions.size(), -1) {}

    bool WaitForStop(std::chrono::milliseconds Time) override { return FSignals.Wait(Time); }
    void OnPanelEnded(std::size_t Index) override {
        TPanelSession& Session = *FSessions[Index];
        int Code = Session.Finish();
        std::string Result = Session.ResultText();
        if (FAfter)
            Code = FAfter(Index, Code, Result);
        FCodes[Index] = Code;
        FConsole.SetResult(Index, Result, Session.Elapsed());
    }
    void OnRound() override { FConsole.Refresh(); }

    const std::vector<int>& Codes() const { return FCodes; }

private:
    TStopSignals& FSignals;
    TGangConsole& FConsole;
    std::vector<std::unique_ptr<TPanelSession>>& FSessions;
    const TGangSessions::TAfter& FAfter;
    std::vector<int> FCodes;
};

} // namespace

int TGangSessions::Run(TStopSignals& Signals,
                       const std::function<void(std::size_t, TM16CFlash&)>& Begin,
                       const TAfter& After) {
    std::vector<TPanelDownload*> Panels;
    for (const auto& Session : FSessions)
        Panels.push_back(&Session->Download());
    TGangRun Observer(Signals, FConsole, FSessions, After);
    RunGang(Panels, Observer, Begin);
    FConsole.WriteSummary();
    return GangExitCode(Observer.Codes());
}
