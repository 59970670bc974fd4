#pragma once

// The control FIFO of m16c-bootsim: commands, one a line, that change panels while it serves.

#include "sim/SimulatedPanel.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TControlCommand {
    enum TKind { Remove, Insert, Restart, Unplug, Plug } Kind = Remove;
    int Panel = 0;        // 1-based
    std::string FileName; // Insert: the Intel HEX the panel holds; empty = blank
};

// Reads one line ("insert 2 new.hex"); raises Exception saying what is wrong with it. Panels
// is how many there are.
TControlCommand ParseControlCommand(const std::string& Line, int Panels);

// Makes a FIFO at Path and carries out the commands written to it on Panels, until destroyed
// (which removes the FIFO). Lock guards the panels against the program's other uses of them.
class TPanelControl {
public:
    TPanelControl(std::string Path, std::vector<std::unique_ptr<TSimulatedPanel>>& Panels,
                  std::mutex& Lock);
    ~TPanelControl();
    TPanelControl(const TPanelControl&) = delete;
    TPanelControl& operator=(const TPanelControl&) = delete;

private:
    void Run();
    void Execute(const std::string& Line);

    std::string FPath;
    std::vector<std::unique_ptr<TSimulatedPanel>>& FPanels;
    std::mutex& FLock;
    int FFifo = -1;
    int FWakeRead = -1;
    int FWakeWrite = -1;
    std::thread FThread;
};
