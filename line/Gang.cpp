/*
 * Resolves a gang's ports and runs their sessions together. ResolveGangPorts compares device
 * identities rather than names, so two names for one device are refused; RunGang starts every
 * panel, then polls them about every 50 ms until all have ended.
 */
#include "line/Gang.h"

#include "line/DeviceIdentity.h"
#include "line/PortMap.h"

#include <algorithm>

std::vector<TGangPort> ResolveGangPorts(const std::vector<std::string>& Names) {
    // The COMn mapping is applied before any port is parsed, so the device paths looked up below
    // follow the settings file.
    ApplyPortMap(SettingsFilePath());
    std::vector<TGangPort> Ports;
    std::vector<std::string> Identities;
    for (const std::string& Value : Names) {
        const auto Port = ParsePort(Value);
        if (!Port)
            throw TGangPortError("invalid port '" + Value + "': COM1..COM8 or a device path");
        const std::string Device =
            Port->DevicePath.empty() ? TSerialComms::DevicePath(Port->Port) : Port->DevicePath;
        const std::string Identity = DeviceIdentity(Device);
        // Identities runs parallel to Ports, so the index of a match also gives the earlier port's
        // name for the error.
        const auto Same = std::find(Identities.begin(), Identities.end(), Identity);
        if (Same != Identities.end()) {
            const std::string& Other =
                Ports[static_cast<std::size_t>(Same - Identities.begin())].Name;
            throw TGangPortError("--port " + Other + " and --port " + Value +
                                 " are the same device (" + Device + ")");
        }
        Identities.push_back(Identity);
        Ports.push_back({Value, *Port});
    }
    return Ports;
}

void RunGang(const std::vector<TPanelDownload*>& Panels, TGangObserver& Observer,
             const std::function<void(std::size_t, TM16CFlash&)>& Begin) {
    // Each callback carries its own index i, so Begin knows which panel's controller it is handed.
    for (std::size_t i = 0; i < Panels.size(); ++i)
        Panels[i]->Start([&Begin, i](TM16CFlash& Flash) { Begin(i, Flash); });

    std::vector<bool> Ended(Panels.size(), false);
    std::size_t Running = Panels.size();
    bool Stopping = false;
    while (Running > 0) {
        // Stopping latches: once a stop is seen, each later round asks every unended panel to stop
        // again.
        if (Observer.WaitForStop(std::chrono::milliseconds(50)))
            Stopping = true;
        for (std::size_t i = 0; i < Panels.size(); ++i) {
            if (Ended[i])
                continue;
            TPanelDownload& Panel = *Panels[i];
            if (Stopping)
                Panel.Stop();
            if (!Panel.Done())
                continue;
            // Ended ensures each panel's end is reported once, while later rounds keep polling the
            // others.
            Ended[i] = true;
            --Running;
            Observer.OnPanelEnded(i);
        }
        Observer.OnRound();
    }
}
