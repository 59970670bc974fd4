#include "cli/DoctorSystem.h"

#include "cli/CliSystem.h"

// Windows: the ports are those the drivers have announced; a port is known only by its name,
// the rest is left to the probe, which opens it.

namespace {

class TPlainDoctor : public TDoctorSystem {
public:
    std::vector<std::string> SerialDevices() override { return SerialDevicesPresent(); }
    TDoctorPortFacts Port(const std::string& Device) override {
        TDoctorPortFacts Facts;
        Facts.Device = Device;
        Facts.Present = true;
        Facts.CharDevice = true;
        Facts.Access = true;
        Facts.UserName = "this user";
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
