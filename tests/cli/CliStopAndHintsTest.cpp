// px80flash-cli against the simulated panel: what a stop signal does at each moment of a
// session, and the hints that say why the panel could not be reached.

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace clitest;

namespace {

std::vector<std::string> ExampleFiles() {
    return {Example("program.hex"), Example("english.hex"), Example("german.hex")};
}

TDeviceOptions Faulty(void (*Set)(TDeviceOptions&)) {
    TDeviceOptions Device;
    Set(Device);
    return Device;
}

struct TStopCase {
    const char* Name;
    TDeviceOptions Device;
    bool Range;            // flash one block (fast program) instead of the example program
    std::string SendAfter; // the signal goes out once standard output holds this line
    int ExitCode;
    std::string Err;
    std::string LastLine;
};

void PrintTo(const TStopCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class CliStopMoments : public testing::TestWithParam<TStopCase> {};

TEST_P(CliStopMoments, OnlyTheStopItselfIsSilenced) {
    const TStopCase& Case = GetParam();
    TTempDir Dir;
    auto Panel = StartPanel(Case.Device);
    TRunOptions Options;
    bool Sent = false;
    Options.OnOutput = [&](const std::string& Out, int Pid) {
        if (!Sent && Out.find(Case.SendAfter + "\n") != std::string::npos) {
            Sent = true;
            ::kill(Pid, SIGINT);
        }
    };
    Options.Timeout = std::chrono::milliseconds(30000);
    const TRunResult R =
        Case.Range ? RunCliFast({"flash", "--range", "0xFA000-0xFBFFF", "--id", ExampleID, "--port",
                                 Panel->SlavePath(), BlockFile(Dir)},
                                Options)
                   : RunCli(Join({"flash", "--port", Panel->SlavePath()}, ExampleFiles()), Options);
    EXPECT_TRUE(Sent);
    EXPECT_EQ(R.Signal, 0);
    EXPECT_EQ(R.ExitCode, Case.ExitCode) << R.Err;
    EXPECT_EQ(R.Err, Case.Err);
    ASSERT_FALSE(Lines(R.Out).empty());
    EXPECT_EQ(Lines(R.Out).back(), Case.LastLine);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CliStopMoments,
    testing::Values(
        // The erase poll waits for a status that never comes; the stop cuts it short, and the
        // "Erase Failed" that follows is no statement about the panel: the stop is told, with
        // what the erase has left.
        TStopCase{"DuringAStatusPoll", Faulty([](TDeviceOptions& D) {
                      D.WithholdStatusAfter = 2; // the two ID checks answer
                      D.WithholdStatus = 1000;
                  }),
                  false, "Verifying Software ID...matched OK", 130,
                  "The download was stopped while erasing the flash.\n"
                  "The panel's flash is incomplete: flash it again before use.\n",
                  "Erasing flash program area..."},
        // The version read fails on its own while the stop is pending: the panel's failure.
        TStopCase{"PanelFailsMeanwhile", Faulty([](TDeviceOptions& D) { D.ShortVersion = true; }),
                  false, "Initialising Communications Interface...Complete", 1,
                  "Failed to read bootloader version\n", "M16C Flash Version String - "},
        // The last line is out: the session has completed, only the port is still to close.
        TStopCase{"AfterTheLastStage", TDeviceOptions{}, true, "Verifying Flash Device...OK", 0, "",
                  "Verifying Flash Device...OK"}),
    [](const testing::TestParamInfo<TStopCase>& Info) { return Info.param.Name; });

TEST(CliHints, NoEchoFor115200SuggestsALowerSpeed) {
    auto Panel = StartPanel(Faulty([](TDeviceOptions& D) { D.WrongBaudEchoes = 1000; }));
    const TRunResult R =
        RunCli(Join({"flash", "--baud", "115200", "--port", Panel->SlavePath()}, ExampleFiles()));
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(Lines(R.Err), (std::vector<std::string>{
                                "Unable to set baud - Restart CPU",
                                "hint: the panel may not support 115200 bit/s; try --baud 57600"}));
}

// Counts the opens of a file (inotify), without opening it.
class TOpenCounter {
public:
    explicit TOpenCounter(const std::string& Path) {
        FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Opens and closes alternate, so that no two events in a row are the same (the kernel
        // merges those).
        if (FFd < 0 || ::inotify_add_watch(FFd, Path.c_str(), IN_OPEN | IN_CLOSE) < 0)
            throw std::runtime_error("inotify failed");
    }
    ~TOpenCounter() { ::close(FFd); }
    int Opens() {
        alignas(inotify_event) char Buffer[4096];
        for (ssize_t Got; (Got = ::read(FFd, Buffer, sizeof Buffer)) > 0;)
            for (ssize_t At = 0; At < Got;) {
                const auto* Event = reinterpret_cast<const inotify_event*>(Buffer + At);
                if (Event->mask & IN_OPEN)
                    ++FOpens;
                At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
            }
        return FOpens;
    }

private:
    int FFd = -1;
    int FOpens = 0;
};

TEST(CliHints, FailedSynchronisationNamesAHolderThatTakesNoLock) {
    auto Panel = StartPanel(Faulty([](TDeviceOptions& D) { D.SilentFromStart = true; }));
    // A program that merely keeps the port open, as a terminal program or a modem manager
    // would: no lock, no exclusive mode.
    const pid_t Holder = ::fork();
    ASSERT_GE(Holder, 0);
    if (Holder == 0) {
        const int Fd = ::open(Panel->SlavePath().c_str(), O_RDWR | O_NOCTTY);
        if (Fd < 0 || ::dup2(Fd, STDIN_FILENO) < 0)
            ::_exit(127);
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until it runs sleep with the port open.
    for (int i = 0; i < 500 && ReadFile("/proc/" + std::to_string(Holder) + "/comm") != "sleep\n";
         ++i)
        ::usleep(10000);
    TOpenCounter Opens(Panel->SlavePath());

    const TRunResult R = RunCli(Join({"flash", "--port", Panel->SlavePath()}, ExampleFiles()));
    ::kill(Holder, SIGKILL);
    ::waitpid(Holder, nullptr, 0);
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(Lines(R.Err),
              (std::vector<std::string>{"Failed to synchronise comms - Restart CPU",
                                        "hint: " + Panel->SlavePath() + " is open in process " +
                                            std::to_string(Holder) + " (sleep)"}));
    // The session's own open, and no second one to find the reason.
    EXPECT_EQ(Opens.Opens(), 1);
}

// Resident memory of a process in KiB, 0 once it is gone.
long ResidentKiB(int Pid) {
    const std::string Status = ReadFile("/proc/" + std::to_string(Pid) + "/status");
    const std::size_t At = Status.find("VmRSS:");
    return At == std::string::npos ? 0 : std::stol(Status.substr(At + 6));
}

// Whether the process has a handler of its own for Signal (the SigCgt mask of its status).
bool CatchesSignal(int Pid, int Signal) {
    const std::string Status = ReadFile("/proc/" + std::to_string(Pid) + "/status");
    const std::size_t At = Status.find("SigCgt:");
    if (At == std::string::npos)
        return false;
    const unsigned long long Mask = std::stoull(Status.substr(At + 7), nullptr, 16);
    return (Mask >> (Signal - 1)) & 1;
}

// A stop signal before any session has begun, while the image is built (and, for --range, once
// the left-over backups have been listed), ends the command with 130 as during a session.
TEST(CliStop, EveryStopSignalGives130BeforeTheSession) {
    TTempDir Dir;
    // A program file that takes a while to read: 2 million extended address records. Reading
    // it takes some 32 MB, so the memory of the process tells when it is being read.
    const std::string Slow = Dir / "slow.hex";
    {
        std::string Text;
        Text.reserve(33'000'000);
        for (int i = 0; i < 2'000'000; ++i)
            Text += ":020000040000FA\n";
        Text += ":00000001FF\n";
        WriteFile(Slow, Text);
    }
    const std::vector<std::vector<std::string>> Commands = {
        {"info", Slow},
        {"build", Slow, "-o", Dir / "out.hex"},
        {"flash", "--port", Dir / "ttyNone", Slow},
        {"verify", "--port", Dir / "ttyNone", Slow},
        {"flash", "--range", "0xF8000-0xF9FFF", "--backup-dir", Dir / "kept", "--port",
         Dir / "ttyNone", Slow},
    };
    for (const std::vector<std::string>& Command : Commands) {
        for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(Command.front() + " " + Command[1] + ", signal " + std::to_string(Signal));
            TRunOptions Run;
            Run.StateHome = Dir / "state";
            bool Sent = false;
            std::thread Sender;
            Run.OnStart = [&](int Pid) {
                Sender = std::thread([&, Pid] {
                    const auto Deadline =
                        std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    // The program's own memory at start differs from build to build (the
                    // sanitizers' run-times take much of it): the reading is judged by the
                    // growth from where it stands once the handlers are in place.
                    long Base = -1;
                    while (std::chrono::steady_clock::now() < Deadline) {
                        if (Base < 0) {
                            if (CatchesSignal(Pid, Signal))
                                Base = ResidentKiB(Pid);
                            else
                                std::this_thread::sleep_for(std::chrono::microseconds(200));
                            continue;
                        }
                        const long Resident = ResidentKiB(Pid);
                        if (Resident > Base + 16000) {
                            ::kill(Pid, Signal);
                            Sent = true;
                            return;
                        }
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                });
            };
            const TRunResult R = RunCli(Command, Run);
            Sender.join();
            ASSERT_TRUE(Sent) << R.Err;
            EXPECT_EQ(R.Signal, 0);
            EXPECT_EQ(R.ExitCode, 130) << R.Err;
        }
    }
}

} // namespace
