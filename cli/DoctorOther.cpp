#include "cli/DoctorSystem.h"

// Systems without sysfs and procfs: a port is known only by whether its device can be named;
// the rest is left to the probe, which opens it.

namespace {

class TPlainDoctor : public TDoctorSystem {
public:
    std::vector<std::string> SerialDevices() override { return {}; }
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
};

} // namespace

std::unique_ptr<TDoctorSystem> MakeDoctorSystem(const std::string& /*Root*/) {
    return std::make_unique<TPlainDoctor>();
}
