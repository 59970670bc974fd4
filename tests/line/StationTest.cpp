// The station engine driven in-process against simulated panels: a job opened for a station,
// a stop that lets the downloads finish, and taking panels again afterwards.
#include "TempFolder.h"

#include "image/LanguageMerge.h"
#include "job/Job.h"
#include "line/JobStation.h"
#include "line/Station.h"
#include "sim/SimulatedPanel.h"
#include "store/FileDigest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

    void StateChanged(std::size_t, TSlotState State, const std::string& Text) override {
        std::function<void()> Hook;
        {
            std::lock_guard Guard(FLock);
            if (State == TSlotState::Pass)
                PassTexts.push_back(Text);
            Hook = State == TSlotState::Pass ? OnPass : nullptr;
        }
        // On the slot's thread, before it looks for the panel's departure.
        if (Hook)
            Hook();
    }
    void Notice(std::size_t, const std::string& Text) override {
        std::lock_guard Guard(FLock);
        Notices.push_back(Text);
    }
    void AdapterLost(std::size_t) override {
        std::lock_guard Guard(FLock);
        ++Lost;
    }
    void AdapterBack(std::size_t) override {
        std::lock_guard Guard(FLock);
        ++Back;
    }
    template <typename T> T Get(const T& Member) const {
        std::lock_guard Guard(FLock);
        return Member;
    }

    std::function<void()> OnPass; // set before the station starts
    std::vector<std::string> PassTexts;
    std::vector<std::string> Notices;
    int Lost = 0;
    int Back = 0;

private:
    mutable std::mutex FLock;
    int On = 0;
    int Off = 0;
};

// Status requests (70) the panel has taken so far.
std::size_t StatusRequests(const TSimulatedPanel& Panel) {
    const TSimCounters Counters = Panel.Counters();
    return static_cast<std::size_t>(
        std::count_if(Counters.Commands.begin(), Counters.Commands.end(),
                      [](const TCommandRecord& Command) { return Command.Code == 0x70; }));
}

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

// A panel that leaves no reply to one departure probe is still on: one probe takes longer than
// the quiet time, yet only several unanswered probes in a row end a panel. Taken off, it is
// seen to go as before.
TEST(Station, OneLostReplyIsNoDeparture) {
    TTempFolder Folder;
    const std::string Link = Folder.Path("slot");
    const std::string JobFile = WriteJob(Folder, {Link});
    // How many status requests one download takes: the panel below withholds the reply to the
    // second departure probe after it.
    std::size_t InDownload = 0;
    for (int Round = 0; Round < 2; ++Round) {
        SCOPED_TRACE(Round);
        TSimOptions Options;
        Options.BusyScale = 0;
        Options.LinkPath = Link;
        if (Round == 1) {
            Options.WithholdStatusAfter = static_cast<int>(InDownload) + 1;
            Options.WithholdStatus = 1;
        }
        TSimulatedPanel Panel(Options);
        Panel.Start();
        TLogLines Lines;
        auto Job = OpenJobStation(JobFile, {}, Folder.Path("backups"), Lines);
        Job->Settings.PauseScale = 0.01;
        Job->Settings.Timing.ProbeRest = std::chrono::milliseconds(50);
        Job->Settings.Timing.DepartureQuiet = std::chrono::milliseconds(300);
        TRecorder Told;
        Told.OnPass = [&] {
            if (Round == 0)
                InDownload = StatusRequests(Panel);
        };
        TStation Station(Job->Settings, Told);
        Station.Start();
        ASSERT_TRUE(WaitFor([&] { return Station.Counts(0).Passed == 1; }));
        if (Round == 1) {
            ASSERT_GT(InDownload, 0u);
            // The withheld reply, then two probes answered after it.
            ASSERT_TRUE(WaitFor(
                [&] { return StatusRequests(Panel) >= InDownload + 4 || Told.PanelsOff() > 0; }));
            EXPECT_EQ(Told.PanelsOff(), 0);
            Panel.Remove();
            ASSERT_TRUE(WaitFor([&] { return Told.PanelsOff() == 1; }));
            EXPECT_EQ(Told.PanelsOn(), 1);
        }
        Station.RequestStop();
        Station.RequestStop();
        Station.Wait();
    }
}

// A port that opens but cannot read its presence line (a pseudo-terminal has no modem lines)
// is a lost adapter: told once, then again only after LostRepeat, never "back" in between.
TEST(Station, LastingLostAdapterIsToldOnceAndRepeatedRarely) {
    TTempFolder Folder;
    TSimOptions Options;
    Options.BusyScale = 0;
    Options.LinkPath = Folder.Path("slot");
    TSimulatedPanel Panel(Options);
    Panel.Start();
    TLogLines Lines;
    auto Job =
        OpenJobStation(WriteJob(Folder, {Options.LinkPath}), {}, Folder.Path("backups"), Lines);
    Job->Settings.PresentLine = TInputLine::Dsr;
    Job->Settings.Timing.ReopenInterval = std::chrono::milliseconds(20);
    Job->Settings.Timing.LostRepeat = std::chrono::milliseconds(400);
    TRecorder Told;
    const auto Started = std::chrono::steady_clock::now();
    {
        TStation Station(Job->Settings, Told);
        Station.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        Station.RequestStop();
        Station.Wait();
    }
    const auto Elapsed = std::chrono::steady_clock::now() - Started;
    const int Lost = Told.Get(Told.Lost);
    EXPECT_EQ(Told.Get(Told.Back), 0);
    EXPECT_GE(Lost, 2);
    EXPECT_LE(Lost, 1 + static_cast<int>(Elapsed / Job->Settings.Timing.LostRepeat));
    EXPECT_EQ(Told.PanelsOn(), 0);
}

// Fast mode on a panel without the command for 115200: the session's notice of its fall-back
// reaches the station's observer, as flash prints it.
TEST(Station, SpeedFallbackIsTold) {
    TTempFolder Folder;
    TSimOptions Options;
    Options.BusyScale = 0;
    Options.Knows115200 = false;
    Options.LinkPath = Folder.Path("slot");
    TSimulatedPanel Panel(Options);
    Panel.Start();
    TLogLines Lines;
    auto Job =
        OpenJobStation(WriteJob(Folder, {Options.LinkPath}), {}, Folder.Path("backups"), Lines);
    Job->Settings.PauseScale = 0.01;
    Job->Settings.Baud = cb115200;
    Job->Settings.Download.Fast = true;
    Job->Settings.Download.SpeedFallback = true;
    TRecorder Told;
    TStation Station(Job->Settings, Told);
    Station.Start();
    ASSERT_TRUE(WaitFor([&] { return Station.Counts(0).Passed == 1; }));
    Station.RequestStop();
    Station.RequestStop();
    Station.Wait();
    EXPECT_EQ(Told.Get(Told.Notices),
              std::vector<std::string>{"115200 bit/s not supported by this panel; using 57600"});
}

namespace {

// The bytes the host sent that the panel heard, in order.
std::vector<std::uint8_t> HostBytes(const std::vector<TTranscriptEntry>& Transcript) {
    std::vector<std::uint8_t> Bytes;
    for (const TTranscriptEntry& Entry : Transcript)
        if (Entry.FromHost)
            Bytes.push_back(Entry.Value);
    return Bytes;
}

} // namespace

// A loader that answers only after the sixteen zeros (with or without a B0 after them) is
// still found by a slot without a presence line, and programmed once.
TEST(Station, PanelWhoseLoaderNeedsTheZerosIsFound) {
    struct TCase {
        const char* Name;
        bool NeedZeroBytes;
        bool FreshReset;
    };
    for (const TCase& Case : {TCase{"answers the zeros", true, false},
                              TCase{"answers a B0 after the zeros", false, true}}) {
        SCOPED_TRACE(Case.Name);
        TTempFolder Folder;
        TSimOptions Options;
        Options.BusyScale = 0;
        Options.NeedZeroBytes = Case.NeedZeroBytes;
        Options.FreshReset = Case.FreshReset;
        Options.LinkPath = Folder.Path("slot");
        TSimulatedPanel Panel(Options);
        Panel.Start();
        TLogLines Lines;
        auto Job =
            OpenJobStation(WriteJob(Folder, {Options.LinkPath}), {}, Folder.Path("backups"), Lines);
        Job->Settings.PauseScale = 0.01;
        Job->Settings.Timing.ProbeRest = std::chrono::milliseconds(50);
        Job->Settings.Timing.DepartureQuiet = std::chrono::milliseconds(300);
        Job->Settings.Timing.ArrivalRest = std::chrono::milliseconds(20);

        TRecorder Told;
        TStation Station(Job->Settings, Told);
        Station.Start();
        ASSERT_TRUE(WaitFor([&] { return Station.Counts(0).Passed == 1; }));
        Station.RequestStop();
        ASSERT_TRUE(WaitFor([&] { return Station.Finished(); }));
        EXPECT_EQ(Told.PanelsOn(), 1);
        EXPECT_EQ(RecordLines(Folder), 1u);
    }
}

// Between the probes that send the zeros, a slot looks for a panel with a lone B0: a present
// but silent panel hears B0s with no zeros between them, and zeros now and then. A
// fresh panel put on answers the first byte it hears, a single B0, and its session follows.
TEST(Station, ArrivalIsTakenOnALightProbe) {
    {
        SCOPED_TRACE("silent panel");
        TTempFolder Folder;
        TSimOptions Options;
        Options.BusyScale = 0;
        Options.SilentFromStart = true;
        Options.KeepTranscript = true;
        Options.LinkPath = Folder.Path("slot");
        TSimulatedPanel Panel(Options);
        Panel.Start();
        TLogLines Lines;
        auto Job =
            OpenJobStation(WriteJob(Folder, {Options.LinkPath}), {}, Folder.Path("backups"), Lines);
        Job->Settings.PauseScale = 0.01;
        Job->Settings.Timing.ArrivalRest = std::chrono::milliseconds(20);
        Job->Settings.Timing.ArrivalWait = std::chrono::milliseconds(20);

        TRecorder Told;
        TStation Station(Job->Settings, Told);
        Station.Start();
        const auto B0Count = [&Panel] {
            const std::vector<std::uint8_t> Bytes = HostBytes(Panel.Transcript());
            return std::count(Bytes.begin(), Bytes.end(), std::uint8_t{0xB0});
        };
        ASSERT_TRUE(WaitFor([&] { return B0Count() >= 8; }));
        Station.RequestStop();
        ASSERT_TRUE(WaitFor([&] { return Station.Finished(); }));

        const std::vector<std::uint8_t> Bytes = HostBytes(Panel.Transcript());
        // A full probe's B0, zeros and B0 end with a B0 that the next probe's first one follows;
        // only a lone B0 between two others makes three in a row.
        bool LoneB0 = false;
        for (std::size_t I = 0; I + 2 < Bytes.size(); ++I)
            LoneB0 = LoneB0 || (Bytes[I] == 0xB0 && Bytes[I + 1] == 0xB0 && Bytes[I + 2] == 0xB0);
        EXPECT_TRUE(LoneB0) << "every probe sent the zeros";
        EXPECT_GE(std::count(Bytes.begin(), Bytes.end(), std::uint8_t{0x00}), 16);
        EXPECT_TRUE(std::all_of(Bytes.begin(), Bytes.end(), [](std::uint8_t Byte) {
            return Byte == 0xB0 || Byte == 0x00;
        })) << "a probe sent more than the synchronisation bytes";
        EXPECT_EQ(Told.PanelsOn(), 0);
    }
    {
        SCOPED_TRACE("fresh panel put on");
        TTempFolder Folder;
        TSimOptions Options;
        Options.BusyScale = 0;
        Options.KeepTranscript = true;
        Options.LinkPath = Folder.Path("slot");
        TSimulatedPanel Panel(Options);
        Panel.Start();
        Panel.Remove();
        TLogLines Lines;
        auto Job =
            OpenJobStation(WriteJob(Folder, {Options.LinkPath}), {}, Folder.Path("backups"), Lines);
        Job->Settings.PauseScale = 0.01;
        Job->Settings.Timing.ProbeRest = std::chrono::milliseconds(50);
        Job->Settings.Timing.DepartureQuiet = std::chrono::milliseconds(300);
        Job->Settings.Timing.ArrivalRest = std::chrono::milliseconds(20);
        // Light probes only: what the panel hears first can be nothing but a lone B0.
        Job->Settings.Timing.ZeroProbeEvery = 0;

        TRecorder Told;
        TStation Station(Job->Settings, Told);
        Station.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Panel.Insert(nullptr);
        ASSERT_TRUE(WaitFor([&] { return Station.Counts(0).Passed == 1; }));
        Station.RequestStop();
        ASSERT_TRUE(WaitFor([&] { return Station.Finished(); }));

        const std::vector<TTranscriptEntry> Transcript = Panel.Transcript();
        const auto FirstAnswer =
            std::find_if(Transcript.begin(), Transcript.end(),
                         [](const TTranscriptEntry& Entry) { return !Entry.FromHost; });
        ASSERT_NE(FirstAnswer, Transcript.end());
        EXPECT_EQ(FirstAnswer->Value, 0xB0);
        const std::vector<std::uint8_t> Before =
            HostBytes(std::vector<TTranscriptEntry>(Transcript.begin(), FirstAnswer));
        EXPECT_EQ(Before, std::vector<std::uint8_t>{0xB0});
        EXPECT_EQ(Told.PanelsOn(), 1);
    }
}
