#include "doctor/DoctorSystem.h"

#include "serial/SerialDevices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

// Windows: the ports are those the drivers have announced; a port is known only by its name
// (or a path that exists); the rest is left to the probe, which opens it.

namespace {

// COM3, com3 and \\.\COM3 are one port: "COM3" for each; empty for a name that is no COM port.
std::string ComName(const std::string& Device) {
    std::string Name = Device.rfind("\\\\.\\", 0) == 0 ? Device.substr(4) : Device;
    std::transform(Name.begin(), Name.end(), Name.begin(),
                   [](unsigned char C) { return static_cast<char>(std::toupper(C)); });
    const bool Com = Name.size() > 3 && Name.rfind("COM", 0) == 0 &&
                     std::all_of(Name.begin() + 3, Name.end(),
                                 [](unsigned char C) { return std::isdigit(C) != 0; });
    return Com ? Name : std::string();
}

class TWin32Doctor : public TDoctorSystem {
public:
    std::vector<std::string> SerialDevices() override { return SerialDevicesPresent(); }
    TDoctorPortFacts Port(const std::string& Device) override {
        TDoctorPortFacts Facts;
        Facts.Device = Device;
        Facts.NodeKnown = false;
        const std::string Com = ComName(Device);
        if (!Com.empty()) {
            for (const std::string& Known : SerialDevicesPresent())
                Facts.Present = Facts.Present || ComName(Known) == Com;
        } else {
            // A device path other than a COM name: whether it can be found. (COMn itself names
            // a device whether or not a driver serves it.)
            std::error_code Error;
            Facts.Present = std::filesystem::exists(std::filesystem::u8path(Device), Error);
        }
        return Facts;
    }
    TDoctorSystemFacts System() override { return {}; }
    std::string FindAdapterAdvice() const override {
        return "check the Device Manager's Ports (COM & LPT) for it";
    }
};

} // namespace

std::unique_ptr<TDoctorSystem> MakeDoctorSystem(const std::string& /*Root*/) {
    return std::make_unique<TWin32Doctor>();
}
