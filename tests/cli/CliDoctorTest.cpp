// px80flash-cli doctor: findings from prepared system trees under --root, and --probe against
// the simulated panel.

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using namespace clitest;
namespace fs = std::filesystem;

namespace {

constexpr int OpUid = 4242;
constexpr int DialoutGid = 20;

bool HasLine(const std::string& Text, const std::string& Line) {
    for (const std::string& Each : Lines(Text))
        if (Each == Line)
            return true;
    return false;
}

void Write(const fs::path& File, const std::string& Text) {
    fs::create_directories(File.parent_path());
    WriteFile(File.string(), Text);
}

void Link(const fs::path& Link, const std::string& Target) {
    fs::create_directories(Link.parent_path());
    fs::create_symlink(Target, Link);
}

// A machine with one FTDI adapter at /dev/ttyUSB0 (dialout, 0660), as sysfs, udev and
// /etc show it; ttyS0 without a UART behind it and a virtual terminal, which are no ports.
void PrepareMachine(const fs::path& Root, bool OpInDialout) {
    const std::string Usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    Write(Root / Usb / "idVendor", "0403\n");
    Write(Root / Usb / "idProduct", "6001\n");
    Write(Root / Usb / "serial", "A1B2C3\n");
    Write(Root / Usb / "product", "FT232R USB UART\n");
    const fs::path Port = Root / Usb / "1-1:1.0/ttyUSB0";
    Write(Port / "latency_timer", "16\n");
    fs::create_directories(Root / "sys/bus/usb-serial/drivers/ftdi_sio");
    Link(Port / "driver", "../../../../../../bus/usb-serial/drivers/ftdi_sio");
    Link(Root / "sys/class/tty/ttyUSB0/device",
         "../../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0");
    Write(Root / "sys/devices/platform/serial8250/tty/ttyS0/type", "0\n");
    Link(Root / "sys/devices/platform/serial8250/tty/ttyS0/device", "../../../serial8250");
    Link(Root / "sys/class/tty/ttyS0", "../../devices/platform/serial8250/tty/ttyS0");
    Write(Root / "sys/class/tty/tty0/dev", "4:0\n");
    fs::create_directories(Root / "dev");
    EXPECT_EQ(::mknod((Root / "dev/ttyUSB0").c_str(), S_IFCHR | 0660, makedev(188, 0)), 0);
    EXPECT_EQ(::chown((Root / "dev/ttyUSB0").c_str(), 0, DialoutGid), 0);
    EXPECT_EQ(::chmod((Root / "dev/ttyUSB0").c_str(), 0660), 0);
    Link(Root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "../../ttyUSB0");
    Link(Root / "dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "../../ttyUSB0");
    Write(Root / "etc/passwd", "root:x:0:0::/root:/bin/sh\nop:x:4242:4242::/home/op:/bin/sh\n");
    Write(Root / "etc/group",
          std::string("root:x:0:\ndialout:x:20:") + (OpInDialout ? "op" : "") + "\nop:x:4242:\n");
    fs::create_directories(Root / "proc/1/fd");
    Write(Root / "proc/1/comm", "systemd\n");
}

// The tree's "what to do" lines must be readable to the user the program runs as.
void OpenToOthers(const fs::path& Root) {
    for (const auto& Entry : fs::recursive_directory_iterator(Root))
        if (!Entry.is_symlink() && Entry.is_directory())
            fs::permissions(Entry.path(), fs::perms(0755));
}

} // namespace

TEST(CliDoctor, FindingsOfAPreparedMachine) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a device node and to run as another user";
    const std::string Dev = "/dev/ttyUSB0";
    const std::string Rule = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", "
                             "ATTRS{idProduct}==\"6001\", ATTRS{serial}==\"A1B2C3\", "
                             "ENV{ID_MM_DEVICE_IGNORE}=\"1\", GROUP=\"dialout\", MODE=\"0660\"";
    const struct {
        const char* Name;
        bool OpInDialout;
        std::function<void(const fs::path&)> Trouble;
        std::vector<std::string> Expected;
        int ExitCode;
    } Cases[] = {
        {"everything in order",
         true,
         [](const fs::path& Root) {
             WriteFile((Root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/"
                               "latency_timer")
                           .string(),
                       "1\n");
         },
         {"OK: " + Dev + ": character device, driver ftdi_sio",
          "OK: " + Dev + ": USB adapter 0403:6001 (FT232R USB UART), serial number A1B2C3",
          "OK: " + Dev + ": /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0",
          "OK: " + Dev + ": /dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
          "OK: " + Dev + ": read/write access for user op",
          "OK: " + Dev + ": no other process holds it", "OK: " + Dev + ": FTDI latency timer 1 ms",
          "OK: ModemManager is not running", "OK: brltty is not installed", Rule},
         0},
        {"every trouble at once",
         false,
         [](const fs::path& Root) {
             Write(Root / "proc/777/comm", "minicom\n");
             Link(Root / "proc/777/fd/3", "/dev/ttyUSB0");
             Write(Root / "proc/900/comm", "ModemManager\n");
             fs::create_directories(Root / "proc/900/fd");
             Write(Root / "usr/bin/brltty", "");
             Write(Root / "usr/lib/udev/rules.d/85-brltty.rules",
                   "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n");
         },
         {"FAIL: " + Dev +
              ": no read/write access for user op (group dialout): sudo usermod -aG dialout op, "
              "then log in again",
          "FAIL: " + Dev +
              ": held by process 777 (minicom): end that program, or stop it from "
              "opening the port",
          "WARN: " + Dev +
              ": FTDI latency timer 16 ms, and each status round trip of a session waits for "
              "it: echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer (or "
              "ATTR{latency_timer}=\"1\" in the udev rule)",
          "WARN: ModemManager is running; it probes serial adapters as they appear: let it "
          "ignore the adapter with the udev rule below, or sudo systemctl disable --now "
          "ModemManager",
          "WARN: brltty is installed, and its rule /usr/lib/udev/rules.d/85-brltty.rules claims "
          "USB serial adapters (CH340, FT232, CP210x): sudo apt purge brltty, or mask the rule: "
          "sudo ln -s /dev/null /etc/udev/rules.d/85-brltty.rules",
          Rule},
         1},
    };
    for (const auto& Case : Cases) {
        TTempDir Dir(TTempDir::ForOthers);
        const fs::path Root = fs::path(Dir.Path()) / "root";
        PrepareMachine(Root, Case.OpInDialout);
        Case.Trouble(Root);
        OpenToOthers(Root);
        const std::string Program = CopyProgramInto(Dir);
        TRunOptions Options;
        Options.User = OpUid;
        Options.Group = OpUid;
        // Without --port: the devices found; with it, a name of the settings file beside the
        // program.
        WriteFile(Dir / "px80flash.ini", "[Ports]\nCOM3=/dev/ttyUSB0\n");
        ::chmod((Dir / "px80flash.ini").c_str(), 0644);
        for (const bool ByName : {false, true}) {
            std::vector<std::string> Arguments = {Program, "doctor", "--root", Root.string()};
            if (ByName)
                Arguments.insert(Arguments.end(), {"--port", "COM3"});
            const TRunResult Run = RunProgram(Arguments, Options);
            EXPECT_EQ(Run.ExitCode, Case.ExitCode) << Case.Name << "\n" << Run.Out << Run.Err;
            for (std::string Line : Case.Expected) {
                if (ByName && Line.rfind("OK: /dev/ttyUSB0: character", 0) == 0)
                    Line.replace(4, Dev.size(), "COM3 (" + Dev + ")");
                EXPECT_TRUE(HasLine(Run.Out, Line)) << Case.Name << ": " << Line << "\n" << Run.Out;
            }
            EXPECT_TRUE(HasLine(Run.Out, "OK: settings file " + Dir / "px80flash.ini")) << Run.Out;
            EXPECT_TRUE(HasLine(Run.Out, "OK: [Ports] COM3 = /dev/ttyUSB0")) << Run.Out;
            // Neither the placeholder UART nor the virtual terminal is a port.
            EXPECT_EQ(Run.Out.find("ttyS0"), std::string::npos) << Run.Out;
            EXPECT_EQ(Run.Out.find("tty0"), std::string::npos) << Run.Out;
        }
    }
}

TEST(CliDoctor, AMissingDeviceAndBadArguments) {
    TTempDir Dir;
    fs::create_directories(fs::path(Dir.Path()) / "root/dev");
    const TRunResult Missing = RunCli({"doctor", "--root", Dir / "root", "--port", "/dev/ttyUSB7"});
    EXPECT_EQ(Missing.ExitCode, 1);
    EXPECT_TRUE(HasLine(Missing.Out, "FAIL: /dev/ttyUSB7: no such device: plug the adapter in, "
                                     "check 'dmesg' for it, or correct the port"))
        << Missing.Out;
    const TRunResult None = RunCli({"doctor", "--root", Dir / "root"});
    EXPECT_EQ(None.ExitCode, 0) << None.Out;
    EXPECT_TRUE(HasLine(None.Out, "WARN: no serial device found: plug the adapter in and check "
                                  "'dmesg' for it, or give --port"))
        << None.Out;

    for (const std::vector<std::string>& Arguments :
         std::vector<std::vector<std::string>>{{"doctor", "--root"},
                                               {"doctor", "--root", Dir / "nothing"},
                                               {"doctor", "--port", "COM9"},
                                               {"doctor", "--speed"},
                                               {"doctor", "extra"}}) {
        const TRunResult Run = RunCli(Arguments);
        EXPECT_EQ(Run.ExitCode, 2) << Arguments.back();
        EXPECT_TRUE(Run.Out.empty()) << Run.Out;
    }
    const TRunResult Help = RunCli({"doctor", "--help"});
    EXPECT_EQ(Help.ExitCode, 0);
    EXPECT_NE(Help.Out.find("Exit codes: 0 no FAIL, 1 at least one FAIL, 2 bad arguments, 130 "
                            "stopped"),
              std::string::npos)
        << Help.Out;
    EXPECT_EQ(Help.Out.find("the port could not be opened"), std::string::npos) << Help.Out;
}

// Only --probe opens the port: every speed, then the session's own synchronisation at 9600.
TEST(CliDoctor, ProbeFindsTheBootLoaderOrItsAbsence) {
    auto Panel = StartPanel();
    const TRunResult Plain = RunCli({"doctor", "--port", Panel->SlavePath()});
    EXPECT_EQ(Panel->Counters().BytesReceived, 0u);
    EXPECT_EQ(Plain.Out.find("boot loader"), std::string::npos) << Plain.Out;

    const TRunResult Answering = RunCli({"doctor", "--port", Panel->SlavePath(), "--probe"});
    EXPECT_EQ(Answering.ExitCode, 0) << Answering.Out << Answering.Err;
    EXPECT_TRUE(HasLine(Answering.Out,
                        "OK: " + Panel->SlavePath() + ": speeds 9600 to 115200 bit/s can be set"))
        << Answering.Out;
    EXPECT_TRUE(HasLine(Answering.Out,
                        "OK: " + Panel->SlavePath() + ": a boot loader answers at 9600 bit/s"))
        << Answering.Out;
    EXPECT_TRUE(Panel->Synchronised());

    TDeviceOptions Silent;
    Silent.SilentFromStart = true;
    auto Quiet = StartPanel(Silent);
    const TRunResult NoAnswer = RunCli({"doctor", "--port", Quiet->SlavePath(), "--probe"});
    EXPECT_EQ(NoAnswer.ExitCode, 1) << NoAnswer.Out;
    EXPECT_NE(NoAnswer.Out.find("FAIL: " + Quiet->SlavePath() +
                                ": no boot loader answers at 9600 bit/s: "),
              std::string::npos)
        << NoAnswer.Out;
}
