// The station engine in-process against a simulated panel whose modem lines come from the
// line interposer built into this program (tests/support/linetap): a presence line that
// bounces, and a port that must stay open while the station is stopped and started again.
// Linux only: the interposer answers the modem-line requests of a pseudo-terminal, and the
// port's openings are watched with inotify.
#include "TempFolder.h"

#include "image/LanguageMerge.h"
#include "job/Job.h"
#include "line/JobStation.h"
#include "line/Station.h"
#include "sim/SimulatedPanel.h"
#include "store/FileDigest.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string WriteJob(const TTempFolder& Folder, const std::string& Port) {
    const std::string Program = std::string(PX80_EXAMPLES_DIR) + "/program.hex";
    std::filesystem::copy_file(Program, Folder.Path("program.hex"));
    TJob Job;
    Job.Name = "Station line test";
    Job.Program = {"program.hex", *FileSha256(Folder.Path("program.hex"))};
    std::unique_ptr<TBinaryImage> Image;
    TLogLines Quiet;
    LoadImage(Folder.Path("program.hex"), {}, Image, Quiet);
    Job.ImageSha256 = ImageSha256(*Image);
    Job.Ports = {Port};
    Job.Verify = false;
    Job.Record = "records.jsonl";
    WriteJobFile(Folder.Path("test.px80job"), JobText(Job));
    return Folder.Path("test.px80job");
}

class TCounter : public TStationObserver {
public:
    void PanelOn(std::size_t, std::uint64_t) override {
        std::lock_guard Guard(FLock);
        ++FOn;
    }
    void PanelOff(std::size_t) override {
        std::lock_guard Guard(FLock);
        ++FOff;
    }
    int On() const {
        std::lock_guard Guard(FLock);
        return FOn;
    }
    int Off() const {
        std::lock_guard Guard(FLock);
        return FOff;
    }

private:
    mutable std::mutex FLock;
    int FOn = 0;
    int FOff = 0;
};

bool WaitFor(const std::function<bool()>& Done) {
    const auto End = std::chrono::steady_clock::now() + 60s;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > End)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The interposer's input lines, replaced as a whole so that a reader never sees half a file.
class TInputLines {
public:
    TInputLines(const TTempFolder& Folder, const std::string& Device)
        : FFile(Folder.Path("input")) {
        Set("dsr=0");
        // Set before any thread of the station reads them.
        ::setenv("PX80_LINETAP_DEVICE", Device.c_str(), 1);
        ::setenv("PX80_LINETAP_INPUT", FFile.c_str(), 1);
    }
    ~TInputLines() {
        ::unsetenv("PX80_LINETAP_DEVICE");
        ::unsetenv("PX80_LINETAP_INPUT");
    }
    void Set(const std::string& Text) const {
        const std::string Temporary = FFile + ".new";
        std::FILE* File = std::fopen(Temporary.c_str(), "w");
        ASSERT_NE(File, nullptr);
        std::fputs((Text + "\n").c_str(), File);
        std::fclose(File);
        std::filesystem::rename(Temporary, FFile);
    }

private:
    std::string FFile;
};

} // namespace

// A contact that bounces while the panel sits in the fixture starts no second download; one
// that bounces as the panel is taken off makes one departure and no phantom unit; one that
// bounces as the next goes on makes one arrival.
TEST(StationLines, BouncingPresenceLineCountsOnlySettledChanges) {
    TTempFolder Folder;
    TSimOptions Options;
    Options.BusyScale = 0;
    Options.LinkPath = Folder.Path("slot");
    TSimulatedPanel Panel(Options);
    Panel.Start();
    TInputLines Input(Folder, Panel.SlavePath());
    TLogLines Lines;
    auto Job =
        OpenJobStation(WriteJob(Folder, Options.LinkPath), {}, Folder.Path("backups"), Lines);
    Job->Settings.PauseScale = 0.01;
    Job->Settings.PresentLine = TInputLine::Dsr;
    const auto Bounce = [&Input](std::initializer_list<const char*> Steps) {
        for (const char* Step : Steps) {
            Input.Set(Step);
            std::this_thread::sleep_for(70ms);
        }
    };

    TCounter Told;
    TStation Station(Job->Settings, Told);
    Station.Start();
    Bounce({"dsr=1", "dsr=0", "dsr=1"});
    ASSERT_TRUE(WaitFor([&] { return Station.Counts(0).Passed == 1; }));
    EXPECT_EQ(Told.On(), 1);

    // The panel stays; its contact opens for a moment, twice.
    Bounce({"dsr=0", "dsr=1", "dsr=0", "dsr=1"});
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(Told.Off(), 0);
    EXPECT_EQ(Told.On(), 1);

    // Taken off, the contact bouncing on its way.
    Bounce({"dsr=0", "dsr=1", "dsr=0"});
    ASSERT_TRUE(WaitFor([&] { return Told.Off() == 1; }));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(Told.On(), 1);
    EXPECT_EQ(Station.Counts(0).Passed + Station.Counts(0).Failed, 1u);

    // The next panel.
    Panel.Remove();
    Panel.Insert(nullptr);
    Bounce({"dsr=1", "dsr=0", "dsr=1"});
    ASSERT_TRUE(WaitFor([&] { return Station.Counts(0).Passed == 2; }));
    EXPECT_EQ(Told.On(), 2);
    EXPECT_EQ(Told.Off(), 1);
    EXPECT_EQ(Station.Counts(0).Failed, 0u);
    Station.RequestStop();
    Station.RequestStop();
    Station.Wait();
}

// Start after Stop takes panels again on the port as it was: not closed and opened again,
// which would pulse DTR and RTS and drop the lines the fixture had set.
TEST(StationLines, StartAfterStopKeepsThePortOpen) {
    TTempFolder Folder;
    TSimOptions Options;
    Options.BusyScale = 0;
    Options.LinkPath = Folder.Path("slot");
    TSimulatedPanel Panel(Options);
    Panel.Start();
    TLogLines Lines;
    auto Job =
        OpenJobStation(WriteJob(Folder, Options.LinkPath), {}, Folder.Path("backups"), Lines);
    Job->Settings.PauseScale = 0.01;
    Job->Settings.Timing.ProbeRest = 50ms;
    Job->Settings.Timing.DepartureQuiet = 300ms;

    TCounter Told;
    TStation Station(Job->Settings, Told);
    Station.Start();
    ASSERT_TRUE(WaitFor([&] { return Station.Counts(0).Passed == 1; }));
    Station.RequestStop();
    ASSERT_TRUE(WaitFor([&] { return Station.Finished(); }));

    const int Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(Watch, 0);
    ASSERT_GE(::inotify_add_watch(Watch, Panel.SlavePath().c_str(), IN_OPEN | IN_CLOSE), 0);
    ASSERT_TRUE(Station.Resume());
    // Several probes' time.
    std::this_thread::sleep_for(500ms);
    alignas(inotify_event) char Events[4096];
    const ssize_t Got = ::read(Watch, Events, sizeof Events);
    EXPECT_LE(Got, 0) << "the port was closed or opened again";
    ::close(Watch);

    // The port still serves: the panel leaves, the next one is programmed.
    Panel.Remove();
    ASSERT_TRUE(WaitFor([&] { return Told.Off() == 1; }));
    Panel.Insert(nullptr);
    ASSERT_TRUE(WaitFor([&] { return Station.Counts(0).Passed == 2; }));
    Station.RequestStop();
    Station.RequestStop();
    Station.Wait();
}
