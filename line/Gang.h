#pragma once

#include "line/PanelDownload.h"
#include "line/PortChoice.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// One panel of a gang: its port as the operator gave it, and where that leads.
struct TGangPort {
    std::string Name;
    TPortChoice Port;
};

// A gang's ports that cannot be used together, with the reason.
class TGangPortError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The ports of the given names, in their order. Each must be valid, and no device may come
// twice, whatever names lead to it (COMn mappings, symbolic links): two sessions on one line
// would garble each other. TGangPortError otherwise. Reads the settings file's COMn mapping.
std::vector<TGangPort> ResolveGangPorts(const std::vector<std::string>& Names);

// Who watches a gang as a whole; each panel has its own TPanelObserver besides. Called from
// the controlling thread.
class TGangObserver {
public:
    virtual ~TGangObserver() = default;
    // Waits up to Time for a request to stop; true when one came.
    virtual bool WaitForStop(std::chrono::milliseconds Time) = 0;
    // Panel Index's session has ended; the observer finishes it (TPanelDownload::Finish).
    virtual void OnPanelEnded(std::size_t Index) = 0;
    // A round of looking at the panels is over: a moment to redraw.
    virtual void OnRound() = 0;
};

// Runs several panels' sessions at once: starts every one (Begin calls FlashDevice or
// ReadDevice on panel Index's controller) and waits until all have ended, each told to the
// observer once. A stop request meanwhile asks every session to stop, repeated until each has
// ended.
void RunGang(const std::vector<TPanelDownload*>& Panels, TGangObserver& Observer,
             const std::function<void(std::size_t, TM16CFlash&)>& Begin);
