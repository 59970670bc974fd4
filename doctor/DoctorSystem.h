#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What doctor finds out about the machine without opening a port. The system-specific half
// (sysfs, procfs, udev on Linux) sits behind TDoctorSystem; the findings are made from these
// facts alone.

struct TDoctorPortFacts {
    std::string Device;   // as named: /dev/ttyUSB0
    bool Present = false; // the node exists
    // Its node, driver, access and holders were looked at (Linux); elsewhere only its name.
    bool NodeKnown = true;
    bool CharDevice = false; // and is a character device
    std::string Driver;      // "ftdi_sio", "cp210x", "serial8250"; empty: unknown
    bool Usb = false;
    std::string VendorId, ProductId, Serial, Product; // USB adapters
    std::vector<std::string> ByIdNames, ByPathNames;  // /dev/serial/by-id/..., by-path/...
    std::optional<int> LatencyTimerMs;                // FTDI adapters
    // Access for this user: read and write granted, and when not, the group that has both
    // (empty when none has).
    bool Access = false;
    std::string UserName;
    std::string AccessGroup;
    std::string Mode;                 // "0660"
    std::vector<std::string> Holders; // other processes that hold it: "1234 (minicom)"
};

struct TDoctorSystemFacts {
    // The services below were looked for at all (a system that has them).
    bool ServicesKnown = false;
    bool ModemManagerRuns = false;
    bool BrlttyInstalled = false;
    // The brltty udev rule file that claims USB serial adapters; empty: none does.
    std::string BrlttyRule;
};

class TDoctorSystem {
public:
    virtual ~TDoctorSystem() = default;
    // The serial devices present, for a run without --port.
    virtual std::vector<std::string> SerialDevices() = 0;
    virtual TDoctorPortFacts Port(const std::string& Device) = 0;
    virtual TDoctorSystemFacts System() = 0;
    // Where the operator sees whether the system found an adapter: "check 'dmesg' for it".
    virtual std::string FindAdapterAdvice() const = 0;
};

// The system's view with every system path read under Root ("" = the machine itself).
std::unique_ptr<TDoctorSystem> MakeDoctorSystem(const std::string& Root);
