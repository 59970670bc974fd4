#pragma once

#include "cli/PanelSession.h"
#include "cli/console/GangConsole.h"
#include "line/Gang.h"
#include "line/ProgressLog.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The ports of the --port values, in their order (ResolveGangPorts); TUsageError when they
// cannot be used together.
std::vector<TGangPort> GangPorts(const std::vector<std::string>& Values);

// The exit code of a gang from each panel's code: 130 when a stop ended any session, else the
// highest code (0 success, 1 a download failed, 3 a port could not be opened).
int GangExitCode(const std::vector<int>& Codes);

// Several panels' sessions at once on one gang console, run by the line engine's RunGang: one
// per port, each its own controller, worker, port and log. Construct the TStopSignals first.
class TGangSessions {
public:
    TGangSessions(const std::vector<TGangPort>& Ports, TCommBaud Baud, TPanelWork Work,
                  bool Terminal);
    ~TGangSessions();
    TGangSessions(const TGangSessions&) = delete;
    TGangSessions& operator=(const TGangSessions&) = delete;

    std::size_t Size() const { return FSessions.size(); }
    TPanelSession& Session(std::size_t Index) { return *FSessions[Index]; }
    // Where panel Index writes lines of its own.
    TSessionOutput& Output(std::size_t Index) { return FConsole.Row(Index); }

    // Called once panel Index's session has ended, before it counts as ended, with the code
    // and result text of its session; returns the panel's code and may change the text.
    using TAfter = std::function<int(std::size_t Index, int Code, std::string& Result)>;

    // Starts every session (Begin calls FlashDevice or ReadDevice on panel Index's
    // controller) and waits until all have ended. A stop signal meanwhile asks every session
    // to stop, repeated until each has ended. Then the summary; returns the exit code.
    int Run(TStopSignals& Signals, const std::function<void(std::size_t, TM16CFlash&)>& Begin,
            const TAfter& After = {});

private:
    TGangConsole FConsole;
    std::vector<std::unique_ptr<TProgressLog>> FLogs;
    // Declared last, destroyed first: the sessions write to the logs and the console.
    std::vector<std::unique_ptr<TPanelSession>> FSessions;
};
