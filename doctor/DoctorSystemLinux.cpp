/*
 * Gathers a port's facts and the system's services on Linux by reading files. Every system path
 * goes through At, which puts FRoot in front of it, so a copied file tree can stand in for the
 * machine. Port resolves the device's links, stats the node, then fills the USB, access and holder
 * facts from that result. When FRoot is empty, access comes from this process's own groups and
 * holders come from DeviceHolders; under a root, both are read from the tree's files.
 */
#include "doctor/DoctorSystem.h"

#include "doctor/PortHint.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Linux: the device's facts from sysfs and udev's /dev/serial links, its holders from
// /proc/*/fd, the user and groups from /etc/passwd and /etc/group, ModemManager from
// /proc/*/comm, the brltty program and the udev rule folders.

namespace fs = std::filesystem;

namespace {

// A file that is missing or unreadable gives "", and trailing carriage returns and spaces are
// trimmed.
std::string FirstLine(const fs::path& File) {
    std::ifstream In(File);
    std::string Line;
    std::getline(In, Line);
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' '))
        Line.pop_back();
    return Line;
}

// A file that cannot be opened gives "".
std::string WholeFile(const fs::path& File) {
    std::ifstream In(File, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// getline drops a trailing empty field, so it is added back: "a:b:" gives {"a","b",""}, which
// keeps an /etc/group line with no members at four fields. An empty line gives no fields.
std::vector<std::string> Fields(const std::string& Line, char Separator) {
    std::vector<std::string> Parts;
    std::string Part;
    std::istringstream In(Line);
    while (std::getline(In, Part, Separator))
        Parts.push_back(Part);
    if (!Line.empty() && Line.back() == Separator)
        Parts.emplace_back();
    return Parts;
}

// A folder that is missing or unreadable gives no names. An error partway through stops the
// listing with the names read so far. Names are sorted so the output is stable.
std::vector<std::string> Entries(const fs::path& Folder) {
    std::vector<std::string> Names;
    std::error_code Error;
    for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error))
        Names.push_back(It->path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

// Digits only; the empty string is not a number.
bool IsNumber(const std::string& Text) {
    return !Text.empty() &&
           std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// ttyS2 before ttyS10.
bool NaturalLess(const std::string& A, const std::string& B) {
    // Shorter names come first, then plain comparison. Names with different prefixes are therefore
    // ordered by length: "ttyS10" comes before "ttyUSB0".
    return A.size() != B.size() ? A.size() < B.size() : A < B;
}

class TLinuxDoctor : public TDoctorSystem {
public:
    explicit TLinuxDoctor(std::string Root) : FRoot(std::move(Root)) {}

    std::vector<std::string> SerialDevices() override;
    TDoctorPortFacts Port(const std::string& Device) override;
    TDoctorSystemFacts System() override;
    std::string FindAdapterAdvice() const override { return "check 'dmesg' for it"; }

private:
    // A system path under the root.
    fs::path At(const std::string& Path) const { return fs::path(FRoot + Path); }
    // Where Device leads through symbolic links, as a path of the system (not under the root).
    std::string Resolve(const std::string& Device) const;
    void FillUsb(TDoctorPortFacts& Facts, const std::string& Name) const;
    void FillAccess(TDoctorPortFacts& Facts, const struct stat& Info) const;
    std::vector<std::string> Holders(const std::string& Device) const;
    std::string Comm(const std::string& Pid) const {
        return FirstLine(At("/proc/" + Pid + "/comm"));
    }

    // Empty means the machine itself. At joins it to the path as text, so the root must have no
    // trailing '/', which MakeDoctorSystem ensures.
    std::string FRoot;
};

// Follows at most 16 links and stops at the first path that is not a readable link. A relative
// target is joined to the link's folder: /dev/serial/by-id/x leading to ../../ttyUSB0 gives
// /dev/ttyUSB0. The links are read under the root, but the result stays a system path.
std::string TLinuxDoctor::Resolve(const std::string& Device) const {
    fs::path Path = fs::path(Device).lexically_normal();
    for (int Hop = 0; Hop < 16; ++Hop) {
        std::error_code Error;
        const fs::path Target = fs::read_symlink(At(Path.string()), Error);
        if (Error)
            break;
        Path = (Target.is_absolute() ? Target : Path.parent_path() / Target).lexically_normal();
    }
    return Path.string();
}

// Only ttys with a device link count, and the serial core's placeholders are then skipped. Names
// are sorted with NaturalLess before "/dev/" is put in front.
std::vector<std::string> TLinuxDoctor::SerialDevices() {
    std::vector<std::string> Names;
    for (const std::string& Name : Entries(At("/sys/class/tty"))) {
        std::error_code Error;
        const fs::path Device = At("/sys/class/tty/" + Name + "/device");
        if (!fs::exists(Device, Error))
            continue; // virtual terminals, pseudo-terminals
        // The serial core's placeholders for UARTs that are not there: type 0, "unknown".
        const std::string Type = FirstLine(At("/sys/class/tty/" + Name + "/type"));
        if (Type == "0")
            continue;
        Names.push_back(Name);
    }
    std::sort(Names.begin(), Names.end(), NaturalLess);
    std::vector<std::string> Devices;
    for (const std::string& Name : Names)
        Devices.push_back("/dev/" + Name);
    return Devices;
}

void TLinuxDoctor::FillUsb(TDoctorPortFacts& Facts, const std::string& Name) const {
    std::error_code Error;
    // The device link of a tty that sysfs does not know cannot be made canonical; then no USB,
    // driver or latency facts are filled.
    const fs::path Device = fs::canonical(At("/sys/class/tty/" + Name + "/device"), Error);
    if (Error)
        return;
    Facts.Driver = fs::read_symlink(Device / "driver", Error).filename().string();
    if (fs::exists(Device / "latency_timer", Error)) {
        const std::string Value = FirstLine(Device / "latency_timer");
        // Digits only and at most five of them, so stoi cannot overflow; any other value leaves
        // LatencyTimerMs unset.
        if (IsNumber(Value) && Value.size() < 6)
            Facts.LatencyTimerMs = std::stoi(Value);
    }
    // The USB device is the nearest folder upwards with a vendor id.
    const fs::path Sys = fs::canonical(At("/sys"), Error);
    // Walks up from the device folder and stops at /sys under the root or at the filesystem root.
    // The first folder holding idVendor is taken as the USB device. No such folder leaves Usb
    // false.
    for (fs::path Folder = Device; !Error && Folder.has_relative_path() && Folder != Sys;
         Folder = Folder.parent_path()) {
        if (!fs::exists(Folder / "idVendor", Error))
            continue;
        Facts.Usb = true;
        Facts.VendorId = FirstLine(Folder / "idVendor");
        Facts.ProductId = FirstLine(Folder / "idProduct");
        Facts.Serial = FirstLine(Folder / "serial");
        Facts.Product = FirstLine(Folder / "product");
        break;
    }
    // A by-id or by-path link belongs to this port when the file name of its resolved target
    // equals the tty name, for example ttyUSB0.
    for (const auto& [Kind, Names] :
         {std::pair{"by-id", &Facts.ByIdNames}, std::pair{"by-path", &Facts.ByPathNames}}) {
        const std::string Folder = std::string("/dev/serial/") + Kind;
        for (const std::string& Link : Entries(At(Folder)))
            if (fs::path(Resolve(Folder + "/" + Link)).filename() == Name)
                Names->push_back(Folder + "/" + Link);
    }
}

// The user's name defaults to "uid N" when /etc/passwd has no line for it. Groups come from the
// passwd primary group and the /etc/group member lists. On the machine itself they are replaced by
// the groups this process holds. Access then follows the kernel's order: root, owner bits, group
// bits, other bits.
void TLinuxDoctor::FillAccess(TDoctorPortFacts& Facts, const struct stat& Info) const {
    const uid_t Uid = ::getuid();
    std::string Name = "uid " + std::to_string(Uid);
    std::set<unsigned long> Groups;
    std::ifstream Passwd(At("/etc/passwd"));
    for (std::string Line; std::getline(Passwd, Line);) {
        const auto Parts = Fields(Line, ':');
        if (Parts.size() >= 4 && Parts[2] == std::to_string(Uid)) {
            Name = Parts[0];
            if (IsNumber(Parts[3]))
                Groups.insert(std::stoul(Parts[3]));
            break;
        }
    }
    // Falls back to the numeric gid when /etc/group has no name for the node's group.
    std::string NodeGroup = std::to_string(Info.st_gid);
    std::ifstream GroupFile(At("/etc/group"));
    for (std::string Line; std::getline(GroupFile, Line);) {
        const auto Parts = Fields(Line, ':');
        if (Parts.size() < 4 || !IsNumber(Parts[2]))
            continue;
        const unsigned long Gid = std::stoul(Parts[2]);
        if (Gid == Info.st_gid)
            NodeGroup = Parts[0];
        for (const std::string& Member : Fields(Parts[3], ','))
            if (Member == Name)
                Groups.insert(Gid);
    }
    if (FRoot.empty()) {
        // The groups this process has now (a membership added since the last login has not).
        Groups.clear();
        Groups.insert(::getgid());
        // getgroups(0, nullptr) returns the count, and a negative result is clamped to 0.
        std::vector<gid_t> Own(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        const int Count = ::getgroups(static_cast<int>(Own.size()), Own.data());
        for (int I = 0; I < Count; ++I)
            Groups.insert(Own[static_cast<std::size_t>(I)]);
    }
    const mode_t Mode = Info.st_mode;
    const bool OwnerRw = (Mode & S_IRUSR) && (Mode & S_IWUSR);
    const bool GroupRw = (Mode & S_IRGRP) && (Mode & S_IWGRP);
    const bool OtherRw = (Mode & S_IROTH) && (Mode & S_IWOTH);
    if (Uid == 0)
        Facts.Access = true;
    else if (Info.st_uid == Uid)
        Facts.Access = OwnerRw;
    else if (Groups.count(Info.st_gid))
        Facts.Access = GroupRw;
    else
        Facts.Access = OtherRw;
    Facts.UserName = Name;
    // AccessGroup names the node's group only when the group bits allow both read and write; this
    // is what CheckPort uses to choose its advice.
    Facts.AccessGroup = GroupRw ? NodeGroup : std::string();
    char Octal[8];
    // Keeps the permission bits and the special bits as four octal digits: a character device with
    // mode 020660 gives "0660".
    std::snprintf(Octal, sizeof(Octal), "%04o", static_cast<unsigned>(Mode & 07777));
    Facts.Mode = Octal;
}

std::vector<std::string> TLinuxDoctor::Holders(const std::string& Device) const {
    // On the machine itself the port hints know a pseudo-terminal's far end from a competitor.
    if (FRoot.empty())
        return DeviceHolders(Device);
    // Under a root, each process is listed once, for its first fd whose link equals the resolved
    // device. The list is sorted with NaturalLess over the whole "pid (name)" text.
    std::vector<std::string> Found;
    for (const std::string& Pid : Entries(At("/proc"))) {
        if (!IsNumber(Pid))
            continue;
        for (const std::string& Fd : Entries(At("/proc/" + Pid + "/fd"))) {
            std::error_code Error;
            const fs::path Target = fs::read_symlink(At("/proc/" + Pid + "/fd/" + Fd), Error);
            if (!Error && Target == Device) {
                Found.push_back(Pid + " (" + Comm(Pid) + ")");
                break;
            }
        }
    }
    std::sort(Found.begin(), Found.end(), NaturalLess);
    return Found;
}

// The node is looked up by the resolved path, so a by-id link reports its real tty. If stat fails,
// the facts keep Present false and their defaults. Holders are matched against the resolved path
// because fd links point at the real node.
TDoctorPortFacts TLinuxDoctor::Port(const std::string& Device) {
    TDoctorPortFacts Facts;
    Facts.Device = Device;
    const std::string Resolved = Resolve(Device);
    struct stat Info {};
    if (::stat(At(Resolved).c_str(), &Info) != 0)
        return Facts;
    Facts.Present = true;
    Facts.CharDevice = S_ISCHR(Info.st_mode);
    FillUsb(Facts, fs::path(Resolved).filename().string());
    FillAccess(Facts, Info);
    Facts.Holders = Holders(Resolved);
    return Facts;
}

TDoctorSystemFacts TLinuxDoctor::System() {
    TDoctorSystemFacts Facts;
    // Linux always looks for the services, so CheckSystem reports on them here.
    Facts.ServicesKnown = true;
    for (const std::string& Pid : Entries(At("/proc")))
        if (IsNumber(Pid) && Comm(Pid) == "ModemManager")
            Facts.ModemManagerRuns = true;
    std::error_code Error;
    // Its program, not the package database: packages must not read dpkg's own files.
    for (const char* Path : {"/usr/bin/brltty", "/bin/brltty", "/usr/sbin/brltty"})
        Facts.BrlttyInstalled = Facts.BrlttyInstalled || fs::exists(At(Path), Error);
    // udev takes a rule file from the first of these folders that has its name; an empty one
    // or a link to /dev/null there masks it.
    std::set<std::string> Seen;
    // A file name counts only from the first folder listing it, following udev's order. It must
    // contain "brltty" and end in ".rules". A rule masked by a link to /dev/null is skipped. The
    // first rule whose text contains one of the ids becomes BrlttyRule.
    for (const char* Folder :
         {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"}) {
        for (const std::string& Name : Entries(At(Folder))) {
            if (!Seen.insert(Name).second || Name.find("brltty") == std::string::npos ||
                Name.size() < 6 || Name.substr(Name.size() - 6) != ".rules")
                continue;
            const std::string Rule = std::string(Folder) + "/" + Name;
            if (Resolve(Rule) == "/dev/null")
                continue;
            const std::string Text = WholeFile(At(Resolve(Rule)));
            // Serial adapters brltty takes for braille displays: CH340, FTDI FT232, CP210x.
            for (const char* Id : {"1a86/7523", "0403/6001", "10c4/ea60"})
                if (Text.find(Id) != std::string::npos && Facts.BrlttyRule.empty())
                    Facts.BrlttyRule = Rule;
        }
    }
    return Facts;
}

} // namespace

// Trailing slashes are trimmed, and "/" becomes "": "/mnt/x//" gives "/mnt/x".
std::unique_ptr<TDoctorSystem> MakeDoctorSystem(const std::string& Root) {
    std::string Trimmed = Root;
    while (Trimmed.size() > 1 && Trimmed.back() == '/')
        Trimmed.pop_back();
    if (Trimmed == "/")
        Trimmed.clear();
    return std::make_unique<TLinuxDoctor>(Trimmed);
}
