#pragma once

// One slot of a shift: its simulated adapter and panel, the operator who serves it, and what
// the station told of it.

#include "Shift.h"

#include "line/StationTypes.h"
#include "sim/SimulatedPanel.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

enum class TShiftKind { Answers, Fast, PresentLine };

// One panel put on, as the operator knows it.
struct TShiftPanel {
    std::vector<std::uint64_t> Units; // arrivals the station told while it was on
    bool MustFail = false;            // its own fault makes any download of it fail
    bool Faulty = false;
    bool HungUp = false;        // it hung the line up
    bool TakenForGone = false;  // a departure was told while it was still on
    bool SlotNotReady = false;  // the slot did not show WAITING for it in time
    bool NeverToldGone = false; // taken off, its departure was not told in time
    std::size_t Erases = 0;     // erases it received
    bool HoldsImage = false;    // its flash when taken off
    std::string Fault;          // what it was given, for the breaches' texts
};

// What the station told about one download.
struct TShiftEnd {
    bool Ok = false;
    std::chrono::milliseconds Elapsed{0};
};

// Shared by the operators and the run.
struct TShiftShared {
    std::uint32_t WindowStart = 0; // the window the downloads write, and its bytes
    std::vector<std::uint8_t> Window;
    std::chrono::steady_clock::time_point Deadline;
    std::atomic<std::uint64_t> UnitsEnded{0};
    std::atomic<bool> TimedOut{false};
    // The resource baseline: operators pause between panels while it is read.
    std::mutex Lock;
    std::condition_variable Changed;
    bool PauseWanted = false; // guarded by Lock
    std::size_t Paused = 0;   // guarded by Lock: operators paused
    std::size_t Done = 0;     // guarded by Lock: operators that have served all their panels
    bool Release = false;     // guarded by Lock: the last reading is taken, operators may end
    bool Progress = false;
};

class TShiftSlot {
public:
    TShiftSlot(std::size_t Index, TShiftKind Kind, std::string Link, std::uint64_t Seed,
               TShiftShared& Shared);
    ~TShiftSlot();
    TShiftSlot(const TShiftSlot&) = delete;
    TShiftSlot& operator=(const TShiftSlot&) = delete;

    TShiftKind Kind() const { return FKind; }
    const std::string& Link() const { return FLink; }

    // Observer calls, from the station's threads.
    void PanelOn(std::uint64_t Unit);
    void PanelOff();
    void StateChanged(TSlotState State);
    void DownloadEnded(const TDownloadEnd& End);
    void AdapterBack();

    // The operator's thread: Units panels, one after another.
    void StartOperator(std::uint64_t Units);
    void JoinOperator();
    // The slot is idle: no panel, the adapter in, the station waiting for a panel.
    bool Idle();

    // After the run (operator joined, station stopped).
    const std::vector<TShiftPanel>& Panels() const { return FPanels; }
    const std::vector<std::uint64_t>& Phantoms() const { return FPhantoms; }
    const std::map<std::uint64_t, TShiftEnd>& Ends() const { return FEnds; }
    TShiftSlotFigures Figures() const;

private:
    void Operate(std::uint64_t Units);
    void ServePanel();
    void PauseIfWanted();
    // Waits until Done (under FLock) or Time passes or the run's deadline; true when Done.
    // Meanwhile a line that the panel hangs up is plugged back at once, as an operator would.
    bool WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Time);
    void Sleep(std::chrono::milliseconds Time);
    // The panel has hung the line up: the adapter is pulled at once, and plugged back once the
    // panel is off (a panel that hangs the line up keeps doing so while it is on).
    void PullHungUp();
    void Replug(std::chrono::milliseconds Out);
    // The contact flips Flips times, each held a few dozen milliseconds, then settles at Closed.
    void Bounce(int Flips, bool Closed);
    std::chrono::milliseconds Between(int Low, int High);
    bool Chance(double P);

    const std::size_t FIndex;
    const TShiftKind FKind;
    const std::string FLink;
    TShiftShared& FShared;
    std::mt19937_64 FRandom;
    std::unique_ptr<TSimulatedPanel> FPanel;
    std::thread FOperator;
    bool FPulledForHangUp = false; // operator's thread

    std::mutex FLock; // guards what follows
    std::condition_variable FChanged;
    int FCurrent = -1;    // the panel on (index in FPanels), -1: none
    int FLast = -1;       // the panel on last
    bool FToldOn = false; // between PanelOn and PanelOff
    TSlotState FState = TSlotState::Waiting;
    std::uint64_t FAdapterBacks = 0;
    std::vector<TShiftPanel> FPanels;
    std::vector<std::uint64_t> FPhantoms; // arrivals told while no panel was on
    std::map<std::uint64_t, TShiftEnd> FEnds;
    std::vector<std::string> FKeptBackups; // for the operator to release
    TShiftSlotFigures FFigures;
};
