#pragma once

#include "cli/CliSupport.h"
#include "cli/PanelSession.h"
#include "cli/console/GangConsole.h"
#include "line/ProgressLog.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One panel of a gang: its port as the operator gave it, and where that leads.
struct TGangPort {
    std::string Name;
    TPortChoice Port;
};

// The ports of the --port values, in their order. Each must be valid, and no device may come
// twice, whatever names lead to it (COMn mappings, symbolic links): two sessions on one line
// would garble each other. TUsageError otherwise. Reads the settings file's COMn mapping.
std::vector<TGangPort> GangPorts(const std::vector<std::string>& Values);

// The device a port leads to, as one text that is the same for every name of it: the device
// number of a character device (found without opening it), else the absolute path with its
// symbolic links resolved as far as they exist.
std::string DeviceIdentity(const std::string& DevicePath);
// The part of DeviceIdentity for a path that is no device: the same on every system.
std::string PathIdentity(const std::filesystem::path& Path);

// The exit code of a gang from each panel's code: 130 when a stop ended any session, else the
// highest code (0 success, 1 a download failed, 3 a port could not be opened).
int GangExitCode(const std::vector<int>& Codes);

// Several panels' sessions at once, one per port: each its own controller, worker, port and
// log, all on one gang console. Construct the TStopSignals first.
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
