// The station engine driven in-process against simulated panels: a job opened for a station,
// a stop that lets the downloads finish, and taking panels again afterwards.
#include "TempFolder.h"

#include "image/LanguageMerge.h"
#include "job/Job.h"
#include "sim/SimulatedPanel.h"
#include "station/JobStation.h"
#include "station/Station.h"
#include "store/FileDigest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

std::string ExampleFile(const std::string& Name) {
    return std::string(PX80_EXAMPLES_DIR) + "/" + Name;
}

// A job of the example program on Ports, without verify (quicker), in Folder.
std::string WriteJob(const TTempFolder& Folder, const std::vector<std::string>& Ports) {
    std::filesystem::copy_file(ExampleFile("program.hex"), Folder.Path("program.hex"));
    TJob Job;
    Job.Name = "Station test";
    Job.Program = {"program.hex", *FileSha256(Folder.Path("program.hex"))};
    std::unique_ptr<TBinaryImage> Image;
    TLogLines Quiet;
    LoadImage(Folder.Path("program.hex"), {}, Image, Quiet);
    Job.ImageSha256 = ImageSha256(*Image);
    Job.Ports = Ports;
    Job.Verify = false;
    Job.Record = "records.jsonl";
    WriteJobFile(Folder.Path("test.px80job"), JobText(Job));
    return Folder.Path("test.px80job");
}

// What the station told, counted.
class TRecorder : public TStationObserver {
public:
    void PanelOn(std::size_t, std::uint64_t) override {
        std::lock_guard Guard(FLock);
        ++On;
    }
    void PanelOff(std::size_t) override {
        std::lock_guard Guard(FLock);
        ++Off;
    }
    int PanelsOn() const {
        std::lock_guard Guard(FLock);
        return On;
    }
    int PanelsOff() const {
        std::lock_guard Guard(FLock);
        return Off;
    }

private:
    mutable std::mutex FLock;
    int On = 0;
    int Off = 0;
};

bool WaitFor(const std::function<bool()>& Done) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > End)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::size_t RecordLines(const TTempFolder& Folder) {
    const std::string Text = Folder.Read("records.jsonl");
    return static_cast<std::size_t>(std::count(Text.begin(), Text.end(), '\n'));
}

} // namespace

// Stopped after a panel passed, the station's slot ends; Resume starts it again, and the panel
// still on is not programmed a second time: only the next one is. Resume does nothing unless
// the station was stopped once.
TEST(Station, ResumeTakesPanelsAgainButNotThePanelLeftOn) {
    TTempFolder Folder;
    TSimOptions Options;
    Options.BusyScale = 0;
    Options.LinkPath = Folder.Path("slot");
    TSimulatedPanel Panel(Options);
    Panel.Start();
    TLogLines Lines;
    auto Job =
        OpenJobStation(WriteJob(Folder, {Options.LinkPath}), {}, Folder.Path("backups"), Lines);
    ASSERT_EQ(Job->Settings.Ports.size(), 1u);
    EXPECT_EQ(Job->Settings.Download.RecordFile, Folder.Path("records.jsonl"));
    Job->Settings.PauseScale = 0.01;
    Job->Settings.Timing.ProbeRest = std::chrono::milliseconds(50);
    Job->Settings.Timing.DepartureQuiet = std::chrono::milliseconds(300);

    TRecorder Told;
    TStation Station(Job->Settings, Told);
    EXPECT_FALSE(Station.Resume());
    Station.Start();
    ASSERT_TRUE(WaitFor([&] { return Station.Counts(0).Passed == 1; }));
    Station.RequestStop();
    ASSERT_TRUE(WaitFor([&] { return Station.Finished(); }));

    ASSERT_TRUE(Station.Resume());
    EXPECT_EQ(Station.StopLevel(), 0);
    EXPECT_FALSE(Station.Finished());
    // Several probes' time with the programmed panel still on: it is not new.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Told.PanelsOn(), 1);
    Panel.Remove();
    ASSERT_TRUE(WaitFor([&] { return Told.PanelsOff() == 1; }));
    Panel.Insert(nullptr);
    ASSERT_TRUE(WaitFor([&] { return Station.Counts(0).Passed == 2; }));
    EXPECT_EQ(Told.PanelsOn(), 2);
    EXPECT_EQ(Station.Counts(0).Failed, 0u);
    EXPECT_EQ(RecordLines(Folder), 2u);

    // An abort is final.
    Station.RequestStop();
    Station.RequestStop();
    EXPECT_FALSE(Station.Resume());
    Station.Wait();
    EXPECT_TRUE(Station.Finished());
}

// A job whose program changed after it was made is refused before any port is touched, and a
// job's bad values are refused with its name.
TEST(Station, JobThatCannotRunIsRefusedNamingIt) {
    TTempFolder Folder;
    const std::string Job = WriteJob(Folder, {"COM1", "com1"});
    TLogLines Lines;
    try {
        OpenJobStation(Job, {}, Folder.Path("backups"), Lines);
        FAIL() << "two names of one port taken";
    } catch (const std::exception& Error) {
        EXPECT_NE(std::string(Error.what()).find(Job + ": ports COM1 and com1 are the same device"),
                  std::string::npos)
            << Error.what();
    }
    std::filesystem::remove(Folder.Path("program.hex"));
    const std::string Other = WriteJob(Folder, {"COM1"});
    std::string Text = Folder.Read("program.hex");
    Text[Text.find(':', 1) + 10] ^= 1;
    Folder.Write("program.hex", Text);
    try {
        OpenJobStation(Other, {}, Folder.Path("backups"), Lines);
        FAIL() << "a changed program taken";
    } catch (const std::exception& Error) {
        EXPECT_EQ(std::string(Error.what()).rfind(Other + ": ", 0), 0u) << Error.what();
        EXPECT_NE(std::string(Error.what()).find("program.hex"), std::string::npos) << Error.what();
    }
}
