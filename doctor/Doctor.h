#pragma once

#include "doctor/DoctorSystem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Why a port may not work, in the order a technician would look: the settings, each port's
// device, driver, adapter, access, holders and latency, the system's services that take serial
// adapters, and on request the port and the boot loader themselves. Each check returns its
// findings; the command line prints them, the window lists them.

enum class TFindingLevel { Ok, Warn, Fail };

// "OK", "WARN", "FAIL".
const char* FindingLevelText(TFindingLevel Level);

struct TFinding {
    TFindingLevel Level = TFindingLevel::Ok;
    // The port the finding is about, as it was named ("COM3", "/dev/ttyUSB0"); empty for the
    // settings and the system.
    std::string Subject;
    // What was found, whole: "/dev/ttyUSB0: no read/write access for user op (group dialout)".
    std::string Text;
    // What to do about it; empty for OK.
    std::string Advice;
};

// A port to look at: as named, and the device it leads to.
struct TDoctorPort {
    std::string Name;   // "COM3", or a path
    std::string Device; // where it leads
    // "COM3 (/dev/ttyUSB0)", or the device alone when it is named by its device.
    std::string Shown() const { return Name == Device ? Device : Name + " (" + Device + ")"; }
};

struct TPortFindings {
    TDoctorPort Port;
    std::vector<TFinding> Findings;
    // The device is there and may be probed.
    bool Present = false;
    // A USB adapter: the facts its udev rule is made of.
    std::optional<TDoctorPortFacts> Adapter;
};

class TDoctor {
public:
    // The system's view with its paths read under Root ("" = this machine).
    explicit TDoctor(const std::string& Root = std::string());
    // The facts from System; null: this machine's.
    explicit TDoctor(std::unique_ptr<TDoctorSystem> System);
    ~TDoctor();

    // The settings file, and each port its [Ports] section maps.
    std::vector<TFinding> CheckSettings(const std::string& SettingsFile) const;
    // The serial devices found, each named by its device.
    std::vector<TDoctorPort> SerialDevices();
    // That no serial device was found, with what else the operator can do (OrElse).
    TFinding NoSerialDevice(const std::string& OrElse) const;
    // The port's device, driver, adapter, access, holders and latency. Opens nothing.
    TPortFindings CheckPort(const TDoctorPort& Port);
    // The system's services that take serial adapters (where the system has them).
    std::vector<TFinding> CheckSystem();

private:
    std::unique_ptr<TDoctorSystem> FSystem;
};

// The ports a settings file maps in its [Ports] section (COMn = device), in COM order.
std::vector<TDoctorPort> MappedPorts(const std::string& SettingsFile);

struct TProbeFindings {
    std::vector<TFinding> Findings;
    bool Stopped = false; // Stopped() said so: the probe ended early
};

// Opens the port: every speed, then the session's own synchronisation with the boot loader at
// 9600 bit/s. Stopped is asked after the speeds and at the end.
TProbeFindings ProbePort(const TDoctorPort& Port, const std::function<bool()>& Stopped);

// udev rules that keep ModemManager off each adapter and give the dialout group access: a
// "# device" line and a rule line an adapter.
std::vector<std::string> UdevRuleLines(const std::vector<TDoctorPortFacts>& Adapters);

// Where the rule lines go, and how udev takes them up.
inline constexpr const char* UdevRulesPlace =
    "for example in /etc/udev/rules.d/70-px80flash.rules, then: sudo udevadm control --reload "
    "&& sudo udevadm trigger";
