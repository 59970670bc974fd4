// m16c-bootsim: simulated M16C panels in their serial boot mode, one pseudo-terminal each.
// Prints the terminals' paths, one a line, and serves until SIGINT, SIGTERM or SIGHUP;
// SIGUSR1 restarts every panel's CPU (back to 9600 bit/s, waiting for synchronisation).

#include "core/Exception.h"
#include "sim/BootSimArguments.h"
#include "sim/PanelControl.h"
#include "sim/SimulatedPanel.h"

#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    try {
        TBootSimSettings Settings;
        if (!ParseBootSimArguments(argc, argv, Settings))
            return 0;

        // Signals are taken by sigwait below; block them before the serving threads start
        // so that they inherit the mask.
        sigset_t Signals;
        sigemptyset(&Signals);
        sigaddset(&Signals, SIGINT);
        sigaddset(&Signals, SIGTERM);
        sigaddset(&Signals, SIGHUP);
        sigaddset(&Signals, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

        std::vector<std::unique_ptr<TSimulatedPanel>> Panels;
        for (int K = 1; K <= PanelCount(Settings); ++K) {
            Panels.push_back(std::make_unique<TSimulatedPanel>(PanelOptions(Settings, K)));
            Panels.back()->Start();
        }
        std::mutex PanelLock; // the control FIFO's commands against the signals
        std::unique_ptr<TPanelControl> Control;
        if (!Settings.ControlPath.empty())
            Control = std::make_unique<TPanelControl>(Settings.ControlPath, Panels, PanelLock);

        {
            // A "plug" on the FIFO may already be giving a panel its new terminal.
            std::lock_guard Guard(PanelLock);
            for (const auto& Panel : Panels)
                std::cout << Panel->SlavePath() << "\n";
            std::cout.flush();
            for (const auto& Panel : Panels)
                if (!Panel->LinkPath().empty())
                    std::cerr << "m16c-bootsim: " << Panel->LinkPath() << " -> "
                              << Panel->SlavePath() << "\n";
        }

        for (;;) {
            int Signal = 0;
            if (sigwait(&Signals, &Signal) != 0)
                continue;
            if (Signal != SIGUSR1)
                break;
            std::lock_guard Guard(PanelLock);
            for (const auto& Panel : Panels)
                Panel->Reset();
        }
        Control.reset();

        int Result = 0;
        for (std::size_t i = 0; i < Panels.size(); ++i) {
            Panels[i]->Stop();
            std::string SaveFile = PanelSaveFile(Settings, static_cast<int>(i) + 1);
            if (SaveFile.empty())
                continue;
            // One panel's file that cannot be written does not cost the others theirs.
            try {
                Panels[i]->SaveFlash(SaveFile);
            } catch (const std::exception& Error) {
                std::cerr << "m16c-bootsim: " << Error.what() << "\n";
                Result = 1;
            }
        }
        return Result;
    } catch (const std::exception& Error) {
        std::cerr << "m16c-bootsim: " << Error.what() << "\n";
        return 1;
    }
}
