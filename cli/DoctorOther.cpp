#include "cli/DoctorSystem.h"

#include "cli/system/CliSystem.h"
#include "line/DeviceIdentity.h"

#include <filesystem>
#include <system_error>

// Windows: the ports are those the drivers have announced; a port is known only by its name
// (or a path that exists); the rest is left to the probe, which opens it.

namespace {

class TPlainDoctor : public TDoctorSystem {
public:
    std::vector<std::string> SerialDevices() override { return SerialDevicesPresent(); }
    TDoctorPortFacts Port(const std::string& Device) override {
        TDoctorPortFacts Facts;
        Facts.Device = Device;
        Facts.NodeKnown = false;
        // COM3, com3 and \\.\COM3 are one port.
        const std::string Identity = DeviceIdentity(Device);
        for (const std::string& Known : SerialDevicesPresent())
            Facts.Present = Facts.Present || DeviceIdentity(Known) == Identity;
        // A device path other than a COM name: whether it can be found. (COMn itself names a
        // device whether or not a driver serves it.)
        std::error_code Error;
        if (!Facts.Present && Identity.rfind("path ", 0) == 0)
            Facts.Present = std::filesystem::exists(std::filesystem::u8path(Device), Error);
        return Facts;
    }
    TDoctorSystemFacts System() override { return {}; }
    std::string FindAdapterAdvice() const override {
        return "check the Device Manager's Ports (COM & LPT) for it";
    }
};

} // namespace

std::unique_ptr<TDoctorSystem> MakeDoctorSystem(const std::string& /*Root*/) {
    return std::make_unique<TPlainDoctor>();
}
