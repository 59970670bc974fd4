/*
 * Turns the facts a TDoctorSystem reports into findings: OK, WARN or FAIL lines, each with a
 * subject, a text and advice. TDoctor owns that system view in FSystem. When it is given none, it
 * makes this machine's own view, so FSystem is set for every method. CheckSettings lists the ports
 * that MappedPorts reads from the settings file. CheckPort walks one port's facts in the order of
 * the header and keeps the adapter facts of a USB port. UdevRuleLines then builds udev rules from
 * those kept facts, and CheckSystem reports on the services.
 */
#include "doctor/Doctor.h"

#include "core/IniFile.h"
#include "serial/SerialComms.h"

#include <filesystem>
#include <system_error>

namespace {

// Fields follow TFinding's order (Level, Subject, Text, Advice); an OK finding carries no advice,
// while Warn and Fail always pass one.
TFinding Ok(const std::string& Subject, const std::string& Text) {
    return {TFindingLevel::Ok, Subject, Text, {}};
}

TFinding Warn(const std::string& Subject, const std::string& Text, const std::string& Advice) {
    return {TFindingLevel::Warn, Subject, Text, Advice};
}

TFinding Fail(const std::string& Subject, const std::string& Text, const std::string& Advice) {
    return {TFindingLevel::Fail, Subject, Text, Advice};
}

// The separator goes only between items: {"12 (a)", "34 (b)"} with ", " gives "12 (a), 34 (b)"; an
// empty list gives "".
std::string Joined(const std::vector<std::string>& Items, const std::string& Separator) {
    std::string Text;
    for (const std::string& Item : Items)
        Text += (Text.empty() ? "" : Separator) + Item;
    return Text;
}

// Index is zero-based and the key is one-based: 0 gives "COM1", 7 gives "COM8".
std::string PortKey(int Index) {
    return "COM" + std::to_string(Index + 1);
}

} // namespace

// Any level that is neither Warn nor Fail reads "OK".
const char* FindingLevelText(TFindingLevel Level) {
    switch (Level) {
    case TFindingLevel::Warn:
        return "WARN";
    case TFindingLevel::Fail:
        return "FAIL";
    default:
        return "OK";
    }
}

TDoctor::TDoctor(const std::string& Root) : FSystem(MakeDoctorSystem(Root)) {}

// A null System falls back to this machine's view (empty root), so the methods below dereference
// FSystem without checking it.
TDoctor::TDoctor(std::unique_ptr<TDoctorSystem> System)
    : FSystem(System ? std::move(System) : MakeDoctorSystem(std::string())) {}

TDoctor::~TDoctor() = default;

std::vector<TFinding> TDoctor::CheckSettings(const std::string& SettingsFile) const {
    std::error_code Error;
    // The error_code overload does not throw; a path that cannot be checked counts as absent,
    // which is an OK finding naming the default devices rather than a failure.
    if (!std::filesystem::exists(SettingsFile, Error))
        return {Ok({}, "settings file " + SettingsFile + " (not present: COM1..COM8 are " +
                           TSerialComms::DefaultDevicePath(spCOM1) + " to " +
                           TSerialComms::DefaultDevicePath(spCOM8) + ")")};
    // The file itself comes first, then one OK line per mapped port; no check is made here that a
    // mapped device exists, which CheckPort does.
    std::vector<TFinding> Findings = {Ok({}, "settings file " + SettingsFile)};
    for (const TDoctorPort& Port : MappedPorts(SettingsFile))
        Findings.push_back(Ok({}, "[Ports] " + Port.Name + " = " + Port.Device));
    return Findings;
}

// Reads the keys COM1 to COM<CommPortCount> from [Ports], one by one. A missing or empty value is
// skipped, so a file that maps only COM3 yields the single port {"COM3", its path}. A missing file
// yields no ports.
std::vector<TDoctorPort> MappedPorts(const std::string& SettingsFile) {
    std::vector<TDoctorPort> Ports;
    std::error_code Error;
    if (!std::filesystem::exists(SettingsFile, Error))
        return Ports;
    const TIniFile Settings(SettingsFile);
    for (int I = 0; I < CommPortCount; ++I) {
        const std::string Path = Settings.ReadString("Ports", PortKey(I), "");
        if (!Path.empty())
            Ports.push_back({PortKey(I), Path});
    }
    return Ports;
}

std::vector<TDoctorPort> TDoctor::SerialDevices() {
    std::vector<TDoctorPort> Ports;
    // Each device serves as both name and device, so Shown() prints the path alone.
    for (const std::string& Device : FSystem->SerialDevices())
        Ports.push_back({Device, Device});
    return Ports;
}

TFinding TDoctor::NoSerialDevice(const std::string& OrElse) const {
    return Warn({}, "no serial device found",
                "plug the adapter in and " + FSystem->FindAdapterAdvice() + ", or " + OrElse);
}

// The presence and character-device checks return at once with Present false, because the later
// facts mean nothing without a node. A node the system cannot inspect (NodeKnown false) returns
// after one OK with Present true, so a probe can still open it.
TPortFindings TDoctor::CheckPort(const TDoctorPort& Port) {
    TPortFindings Result;
    Result.Port = Port;
    std::vector<TFinding>& Findings = Result.Findings;
    const std::string& Subject = Port.Name;
    const TDoctorPortFacts Facts = FSystem->Port(Port.Device);
    const std::string& Device = Port.Device;
    const std::string Shown = Port.Shown();
    if (!Facts.Present) {
        Findings.push_back(
            Fail(Subject, Shown + ": no such device",
                 "plug the adapter in, " + FSystem->FindAdapterAdvice() + ", or correct the port"));
        return Result;
    }
    if (!Facts.NodeKnown) {
        Findings.push_back(Ok(Subject, Shown + ": a serial port the system knows"));
        Result.Present = true;
        return Result;
    }
    if (!Facts.CharDevice) {
        Findings.push_back(
            Fail(Subject, Shown + ": not a character device", "give the serial device's path"));
        return Result;
    }
    // Past this point every check adds its finding and none returns early, so one port can carry
    // several FAILs, for access and for holders.
    Result.Present = true;
    Findings.push_back(
        Ok(Subject, Shown + ": character device, driver " +
                        (Facts.Driver.empty() ? std::string("unknown") : Facts.Driver)));
    // Only USB adapters fill Adapter; those facts are what UdevRuleLines turns into a rule.
    if (Facts.Usb) {
        Findings.push_back(
            Ok(Subject, Device + ": USB adapter " + Facts.VendorId + ":" + Facts.ProductId +
                            (Facts.Product.empty() ? "" : " (" + Facts.Product + ")") +
                            ", serial number " +
                            (Facts.Serial.empty() ? std::string("none") : Facts.Serial)));
        for (const std::string& Name : Facts.ByIdNames)
            Findings.push_back(Ok(Subject, Device + ": " + Name));
        for (const std::string& Name : Facts.ByPathNames)
            Findings.push_back(Ok(Subject, Device + ": " + Name));
        Result.Adapter = Facts;
    }
    // Three cases. The user has access. A group has read/write, so the user is told to join it,
    // which takes effect after a new login. No group has it, so the advice points to the udev
    // rule, which sets GROUP and MODE.
    if (Facts.Access) {
        Findings.push_back(Ok(Subject, Device + ": read/write access for user " + Facts.UserName));
    } else if (!Facts.AccessGroup.empty()) {
        Findings.push_back(Fail(Subject,
                                Device + ": no read/write access for user " + Facts.UserName +
                                    " (group " + Facts.AccessGroup + ")",
                                "sudo usermod -aG " + Facts.AccessGroup + " " + Facts.UserName +
                                    ", then log in again"));
    } else {
        Findings.push_back(Fail(Subject,
                                Device + ": no read/write access for user " + Facts.UserName +
                                    " (mode " + Facts.Mode + ", no group has it)",
                                "give the device to the dialout group with the udev rule below"));
    }
    if (Facts.Holders.empty())
        Findings.push_back(Ok(Subject, Device + ": no other process holds it"));
    else
        Findings.push_back(Fail(Subject,
                                Device + ": held by process " + Joined(Facts.Holders, ", "),
                                "end that program, or stop it from opening the port"));
    // Only FTDI adapters report a latency timer. Values above 2 ms warn: 16 gives a WARN, while 1
    // or 2 give an OK. The sysfs path uses the device's file name, so /dev/ttyUSB0 gives
    // devices/ttyUSB0/latency_timer.
    if (Facts.LatencyTimerMs) {
        const std::string Latency = std::to_string(*Facts.LatencyTimerMs) + " ms";
        const std::string Name = std::filesystem::path(Device).filename().string();
        if (*Facts.LatencyTimerMs > 2)
            Findings.push_back(
                Warn(Subject,
                     Device + ": FTDI latency timer " + Latency +
                         ", and each status round trip of a session waits for it",
                     "echo 1 | sudo tee /sys/bus/usb-serial/devices/" + Name +
                         "/latency_timer (or ATTR{latency_timer}=\"1\" in the udev rule)"));
        else
            Findings.push_back(Ok(Subject, Device + ": FTDI latency timer " + Latency));
    }
    return Result;
}

std::vector<TFinding> TDoctor::CheckSystem() {
    const TDoctorSystemFacts Facts = FSystem->System();
    std::vector<TFinding> Findings;
    // A system view that did not look for services (ServicesKnown false) gives an empty list, not
    // OK lines.
    if (!Facts.ServicesKnown)
        return Findings;
    if (Facts.ModemManagerRuns)
        Findings.push_back(Warn({},
                                "ModemManager is running; it probes serial adapters as they appear",
                                "let it ignore the adapter with the udev rule below, or sudo "
                                "systemctl disable --now ModemManager"));
    else
        Findings.push_back(Ok({}, "ModemManager is not running"));
    // Only a brltty that is installed and whose rule claims adapters warns. The advice masks the
    // rule by linking its own file name to /dev/null in /etc/udev/rules.d.
    if (Facts.BrlttyInstalled && !Facts.BrlttyRule.empty())
        Findings.push_back(Warn({},
                                "brltty is installed, and its rule " + Facts.BrlttyRule +
                                    " claims USB serial adapters (CH340, FT232, CP210x)",
                                "sudo apt purge brltty, or mask the rule: sudo ln -s /dev/null "
                                "/etc/udev/rules.d/" +
                                    std::filesystem::path(Facts.BrlttyRule).filename().string()));
    else if (Facts.BrlttyInstalled)
        Findings.push_back(Ok({}, "brltty is installed; no rule of it claims USB serial adapters"));
    else
        Findings.push_back(Ok({}, "brltty is not installed"));
    return Findings;
}

// Two lines per adapter: a comment naming the device and one rule. The serial match is added only
// when the adapter has a serial number; without one, the rule matches every adapter with the same
// vendor and product ids.
std::vector<std::string> UdevRuleLines(const std::vector<TDoctorPortFacts>& Adapters) {
    std::vector<std::string> Lines;
    for (const TDoctorPortFacts& Facts : Adapters) {
        Lines.push_back("# " + Facts.Device);
        std::string Rule = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + Facts.VendorId +
                           "\", ATTRS{idProduct}==\"" + Facts.ProductId + "\"";
        if (!Facts.Serial.empty())
            Rule += ", ATTRS{serial}==\"" + Facts.Serial + "\"";
        Rule += ", ENV{ID_MM_DEVICE_IGNORE}=\"1\", GROUP=\"dialout\", MODE=\"0660\"";
        Lines.push_back(Rule);
    }
    return Lines;
}
