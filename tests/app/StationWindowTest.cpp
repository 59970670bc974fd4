// The station window against simulated panels put on and taken off: its tiles follow the
// slots, PASS and FAIL show, Stop takes no new panels and Start takes them again, records are
// written, and closing while a download runs asks, then lets it finish.

#include "app/StationWindow.h"
#include "AppTestSupport.h"
#include "app/Startup.h"
#include "app/StationTile.h"
#include "core/SystemInfo.h"
#include "image/AddressText.h"
#include "image/HexWriter.h"
#include "image/SoftwareIds.h"
#include "job/Job.h"
#include "sim/SimulatedPanel.h"
#include "store/FileDigest.h"
#include "store/RecordsDatabase.h"
#include "store/RecordsWriter.h"
#include "store/ReservationLog.h"
#include "store/UnitPool.h"
#include "tests/job/EndlessPipe.h"

#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A job of the example program (no verify, quicker) on Ports; Record as given.
std::string WriteJob(const TTestFolder& Folder, const std::vector<std::string>& Ports,
                     const std::string& Record = {}) {
    if (!std::filesystem::exists(Folder.Path("program.hex")))
        std::filesystem::copy_file(ExampleFile("program.hex"), Folder.Path("program.hex"));
    TJob Job;
    Job.Name = "Line 7";
    Job.Program = {"program.hex", *FileSha256(Folder.Path("program.hex"))};
    std::unique_ptr<TBinaryImage> Image;
    TLogLines Quiet;
    LoadImage(Folder.Path("program.hex"), {}, Image, Quiet);
    Job.ImageSha256 = ImageSha256(*Image);
    Job.Ports = Ports;
    Job.Verify = false;
    Job.Record = Record;
    WriteJobFile(Folder.Path("line7.px80job"), JobText(Job));
    return Folder.Path("line7.px80job");
}

// The same job with a u32le serial number at 0xD4000 (a cell the program leaves unwritten),
// counted from 1000 to End; its pool is the job's name, "Line 7".
std::string WriteUnitJob(const TTestFolder& Folder, const std::vector<std::string>& Ports,
                         const std::string& End) {
    const std::string File = WriteJob(Folder, Ports);
    TJobFile Job = LoadJob(File);
    Job.Job.UnitData.Address = "0xD4000";
    Job.Job.UnitData.Format = "u32le";
    Job.Job.UnitData.Start = "1000";
    Job.Job.UnitData.End = End;
    WriteJobFile(File, JobText(Job.Job));
    return File;
}

std::uint32_t ValueInFlash(const TSimulatedPanel& Panel) {
    const std::vector<std::uint8_t> Flash = Panel.Flash();
    std::uint32_t Value = 0;
    for (int i = 3; i >= 0; --i)
        Value = Value << 8 | Flash[0xD4000 - 0xA0000 + static_cast<std::uint32_t>(i)];
    return Value;
}

std::size_t Occurrences(const std::string& Text, const std::string& Part) {
    std::size_t N = 0;
    for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
        ++N;
    return N;
}

// A ranged job named Name on Port, with records: its file (Name.hex) writes the 256 cells from
// First, each (a * Factor) & 0xFF, and its range runs from First to Last; the software ID is
// that of the program the panel holds. Adjust: more of the job before it is written.
std::string WriteRangedJob(const TTestFolder& Folder, const std::string& Port,
                           const std::string& Name, std::uint32_t First, std::uint32_t Last,
                           std::uint32_t Factor, const std::function<void(TJob&)>& Adjust = {}) {
    TBinaryImage Window(First, 0x100);
    for (std::uint32_t a = First; a < First + 0x100; ++a)
        Window.Cell(a) = static_cast<std::uint8_t>(a * Factor);
    Folder.Write(Name + ".hex", IntelHexText(Window));
    TJob Job;
    Job.Name = Name;
    Job.Program = {Name + ".hex", *FileSha256(Folder.Path(Name + ".hex"))};
    Job.Range = HexAddress(First) + "-" + HexAddress(Last);
    TBinaryImage Program(0xA0000, 0x60000);
    Program.LoadFromHexFile(ExampleFile("program.hex"));
    Job.SoftwareIDs = {ImageID(Program)};
    // The image of the whole range: the file's cells, the rest unwritten.
    TBinaryImage Ranged(First, Last - First + 1);
    for (std::uint32_t a = First; a < First + 0x100; ++a)
        Ranged.Cell(a) = Window.Cell(a);
    Job.ImageSha256 = ImageSha256(Ranged);
    Job.Ports = {Port};
    Job.Record = "records.jsonl";
    if (Adjust)
        Adjust(Job);
    WriteJobFile(Folder.Path(Name + ".px80job"), JobText(Job));
    return Folder.Path(Name + ".px80job");
}

// A job over the window 0xFA000..0xFA0FF, part of one block, on Port, with records.
std::string WriteRangeJob(const TTestFolder& Folder, const std::string& Port) {
    return WriteRangedJob(Folder, Port, "Patch", 0xFA000, 0xFA0FF, 7);
}

// A job over 0xFF000..0xFF1FF, part of the top block (which the panel's program fills, its ID
// cells with it): the file writes 0xFF000..0xFF0FF, and a u32le serial number from 1000 goes
// to 0xFF100, out of the checksum's area.
std::string WriteRangeUnitJob(const TTestFolder& Folder, const std::string& Port) {
    return WriteRangedJob(Folder, Port, "Top", 0xFF000, 0xFF1FF, 3, [](TJob& Job) {
        Job.UnitData.Address = "0xFF100";
        Job.UnitData.Format = "u32le";
        Job.UnitData.Start = "1000";
    });
}

// A simulated panel behind a link of its own in Folder.
std::unique_ptr<TSimulatedPanel> MakePanel(const TTestFolder& Folder, const std::string& Name,
                                           TDeviceOptions Device = {},
                                           const std::string& ImageFile = {}) {
    TSimOptions Options;
    static_cast<TDeviceOptions&>(Options) = Device;
    Options.ImageFile = ImageFile;
    Options.BusyScale = 0;
    Options.LinkPath = Folder.Path(Name);
    auto Panel = std::make_unique<TSimulatedPanel>(Options);
    Panel->Start();
    return Panel;
}

// The station window of Job, its pauses cut short, shown; and every state its slots went
// through, as the window was told them.
struct TStationUnderTest {
    // Adjust: more settings, before the window shows (and makes its station).
    TStationUnderTest(const std::string& Job, const TTestFolder& Folder,
                      const std::function<void(TStationSettings&)>& Adjust = {})
        : Window(CreateStationWindow(Job, Folder.Executable())) {
        TStationSettings& Settings = Window->Settings();
        Settings.PauseScale = 0.01;
        Settings.Timing.ProbeRest = std::chrono::milliseconds(50);
        Settings.Timing.DepartureQuiet = std::chrono::milliseconds(300);
        Settings.Timing.ReopenInterval = std::chrono::milliseconds(300);
        if (Adjust)
            Adjust(Settings);
        QObject::connect(&Window->Events(), &TStationEvents::SlotState, Window.get(),
                         [this](int Slot, int State, const QString&) {
                             States[Slot].push_back(static_cast<TSlotState>(State));
                         });
        Window->show();
    }
    std::unique_ptr<TStationWindow> Window;
    std::map<int, std::vector<TSlotState>> States;
};

bool WaitFor(const std::function<bool()>& Done) {
    for (int Round = 0; Round < 3000 && !Done(); ++Round)
        RunIdle(20);
    return Done();
}

std::vector<std::string> FileLines(const std::string& File) {
    std::ifstream In(File);
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(In, Line);)
        Lines.push_back(Line);
    return Lines;
}

bool Contains(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

} // namespace

class TStationWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() { TSerialComms::ResetDevicePaths(); }

    // The command line: nothing for the main window, --station JOB for the station window,
    // anything else refused with the usage line.
    void StartupArguments() {
        using A = std::vector<std::string>;
        QVERIFY(!ParseStartupArguments({}).StationJob);
        QVERIFY(ParseStartupArguments({}).Error.empty());
        for (const A& Station : {A{"--station", "a.px80job"}, A{"--station=a.px80job"}}) {
            const TStartupChoice Choice = ParseStartupArguments(Station);
            QCOMPARE(Choice.StationJob.value_or(""), std::string("a.px80job"));
            QVERIFY(Choice.Error.empty());
        }
        for (const A& Bad : {A{"--station"}, A{"--station", ""}, A{"--station="}, A{"a.px80job"},
                             A{"--station", "a", "b"}, A{"--help", "x"}, A{"--version", "x"}}) {
            const TStartupChoice Choice = ParseStartupArguments(Bad);
            QVERIFY(!Choice.StationJob);
            QVERIFY(!Choice.Help && !Choice.Version);
            QCOMPARE(Choice.Error, std::string(StartupUsage));
            QVERIFY(!Choice.Problem.empty());
        }
        // --help and --version only print.
        for (const A& Help : {A{"--help"}, A{"-h"}}) {
            const TStartupChoice Choice = ParseStartupArguments(Help);
            QVERIFY(Choice.Help && !Choice.Version && !Choice.StationJob && Choice.Error.empty());
        }
        const TStartupChoice Version = ParseStartupArguments({"--version"});
        QVERIFY(Version.Version && !Version.Help && !Version.StationJob && Version.Error.empty());
        QVERIFY(StartupHelp().rfind(std::string(StartupUsage) + "\n", 0) == 0);
        // A box as well only for a start from a desktop: a display, and no terminal to read.
        QVERIFY(StartupErrorBox(true, false));
        QVERIFY(!StartupErrorBox(true, true));
        QVERIFY(!StartupErrorBox(false, false));
        QVERIFY(!StartupErrorBox(false, true));
    }

    // Two slots: one panel passes, the other fails to erase. The tiles go from WAITING through
    // PROGRAMMING to PASS and FAIL with its text, the log holds each slot's lines under its
    // port, and the records go to the settings' record file, naming the job. Stop takes no new
    // panel; Start takes panels again, once the one left on has gone.
    // What a download tells beyond its result reaches the window: the fall-back from 115200
    // to 57600 in the log, and lines the sequence after it could not set (a pseudo-terminal
    // has none) on the PASS tile and in the log.
    // A port that does not exist shows why on its tile and in the log, as flash gives it; a
    // panel that refuses the image's IDs is told why below its failure. Nothing passed: no pace.
    void APortThatCannotOpenAndARefusedIDSayWhy() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TSimOptions Options;
        Options.BusyScale = 0;
        Options.LinkPath = Folder.Path("slotA");
        Options.ImageFile = ExampleFile("old_program.hex");
        Options.ID = ParseSoftwareIDBytes("01-23-45-67-89-AB-CD");
        TSimulatedPanel A(Options);
        A.Start();
        const std::string Missing = Folder.Path("missing");
        const std::string NameA = Folder.Path("slotA");
        TStationUnderTest Run(WriteJob(Folder, {Missing, NameA}), Folder);
        TStationWindow& Window = *Run.Window;
        const std::string Reason = Missing + " does not exist (No such file or directory)";
        QVERIFY(WaitFor([&] {
            return Window.Tile(0).StateText() == "ADAPTER LOST" &&
                   Window.Tile(1).StateText() == "FAIL";
        }));
        QCOMPARE(Window.Tile(0).Detail().toStdString(), Reason);
        QCOMPARE(Window.Tile(1).Detail(), QString("Software ID not matched"));
        QVERIFY(WaitFor([&] {
            return Contains(Window.LogText().toStdString(),
                            NameA + ": hint: the panel's program has an ID that this image's "
                                    "table does not hold\n");
        }));
        const std::string Log = Window.LogText().toStdString();
        QVERIFY2(Contains(Log, Missing + ": ADAPTER LOST\n") &&
                     Contains(Log, Missing + ": hint: " + Reason + "\n"),
                 Log.c_str());
        QVERIFY2(Contains(Log, NameA + ": hint: the software ID"), Log.c_str());
        Window.Refresh();
        QVERIFY2(
            Window.TotalsText().endsWith("panels per hour: 0.0 (last hour), 0.0 (since start)"),
            qPrintable(Window.TotalsText()));
    }

    void NoticeAndLinesNotReleasedAreShown() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TDeviceOptions Old;
        Old.Knows115200 = false;
        auto A = MakePanel(Folder, "slotA", Old);
        const std::string NameA = Folder.Path("slotA");
        TStationUnderTest Run(WriteJob(Folder, {NameA}), Folder, [](TStationSettings& Settings) {
            Settings.Baud = cb115200;
            Settings.Download.Fast = true;
            Settings.Download.SpeedFallback = true;
            Settings.AfterLines = TLineSequence::Parse("dtr=0");
        });
        TStationWindow& Window = *Run.Window;
        QVERIFY(WaitFor([&] { return Window.Tile(0).StateText() == "PASS"; }));
        QVERIFY2(Window.Tile(0).Detail().startsWith("lines not released: Unable to set DTR"),
                 qPrintable(Window.Tile(0).Detail()));
        QVERIFY(WaitFor([&] {
            return Contains(Window.LogText().toStdString(),
                            NameA + ": PASS, lines not released: Unable to set DTR");
        }));
        const std::string Log = Window.LogText().toStdString();
        QVERIFY2(Contains(Log, NameA + ": 115200 bit/s not supported by this panel; using 57600\n"),
                 Log.c_str());
    }

    // A tile that programs shows one bar for the whole download, the stage's name beside it,
    // its percent and the time left; the stage's own bar, which fills once per stage, does not
    // move it; it reaches 100 % only as the download completes.
    void TileShowsTheWholeDownloadsStageAndTimeLeft() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        auto A = MakePanel(Folder, "slotA");
        TStationUnderTest Run(WriteJob(Folder, {Folder.Path("slotA")}), Folder);
        TStationWindow& Window = *Run.Window;
        struct TSeen {
            int Percent;
            QString Stage, Left;
        };
        std::vector<TSeen> Seen;
        int Mismatches = 0;
        QString Mismatch;
        // Connected after the window's own: the tile has taken each report when these run.
        QObject::connect(&Window.Events(), &TStationEvents::SlotOverall, &Window,
                         [&](int, int Percent, const QString& Stage, const QString& Left) {
                             Seen.push_back({Percent, Stage, Left});
                             const TStationTile& Tile = Window.Tile(0);
                             if (Tile.Percent() != Percent || Tile.OverallStage() != Stage ||
                                 Tile.TimeLeft() != Left || !Tile.BarVisible()) {
                                 ++Mismatches;
                                 Mismatch = Tile.OverallStage() + " " + Tile.TimeLeft();
                             }
                         });
        QObject::connect(&Window.Events(), &TStationEvents::SlotPercent, &Window, [&](int, int) {
            if (!Seen.empty() && Window.Tile(0).Percent() != Seen.back().Percent) {
                ++Mismatches;
                Mismatch = "the stage's bar moved the tile's";
            }
        });
        QVERIFY(WaitFor([&] { return Window.Tile(0).StateText() == "PASS"; }));
        QVERIFY2(Mismatches == 0, qPrintable(Mismatch));
        QVERIFY(Seen.size() > 10);
        QStringList Stages;
        int Last = 0;
        for (std::size_t i = 0; i < Seen.size(); ++i) {
            QVERIFY2(Seen[i].Percent >= Last, qPrintable(Seen[i].Stage));
            Last = Seen[i].Percent;
            if (Stages.isEmpty() || Stages.back() != Seen[i].Stage)
                Stages << Seen[i].Stage;
            if (i + 1 < Seen.size()) {
                QVERIFY(Seen[i].Percent < 100);
                QVERIFY2(Seen[i].Left.endsWith(" left"), qPrintable(Seen[i].Left));
            }
        }
        QCOMPARE(Seen.back().Percent, 100);
        QCOMPARE(Seen.back().Left, QString());
        // The job does not verify.
        QCOMPARE(Stages, QStringList({"Connecting", "Erasing", "Programming", "Complete"}));
        QVERIFY(!Window.Tile(0).BarVisible());
    }

    void TilesPassFailStopAndStart() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[Records]\nFile=records.jsonl\n");
        auto A = MakePanel(Folder, "slotA");
        TDeviceOptions Broken;
        Broken.EraseError = true;
        auto B = MakePanel(Folder, "slotB", Broken);
        const std::string NameA = Folder.Path("slotA");
        const std::string NameB = Folder.Path("slotB");
        TStationUnderTest Run(WriteJob(Folder, {NameA, NameB}), Folder);
        TStationWindow& Window = *Run.Window;
        QCOMPARE(Window.windowTitle(), QString("PX80 Flash Programmer - Station - Line 7"));
        QVERIFY(Window.HeaderText().contains("Line 7"));
        QCOMPARE(Window.TileCount(), std::size_t{2});

        QVERIFY(WaitFor([&] {
            return Window.Tile(0).StateText() == "PASS" && Window.Tile(1).StateText() == "FAIL";
        }));
        Window.Refresh();
        const std::vector<TSlotState> Seen = {TSlotState::Waiting, TSlotState::Programming,
                                              TSlotState::Pass};
        QVERIFY(Run.States[0] == Seen);
        QCOMPARE(Window.Tile(0).CountsText(), QString("passed 1   failed 0"));
        QCOMPARE(Window.Tile(1).CountsText(), QString("passed 0   failed 1"));
        QCOMPARE(Window.Tile(1).Detail(), QString("Erase Failed"));
        QVERIFY(!Window.Tile(0).BarVisible());
        QVERIFY(Window.TotalsText().startsWith("Total  passed 1   failed 1"));
        const std::string Log = Window.LogText().toStdString();
        QVERIFY2(Contains(Log, NameA + ": Panel on\n"), Log.c_str());
        QVERIFY2(Contains(Log, NameA + ": Erasing flash program area...Erase complete\n"),
                 Log.c_str());
        QVERIFY2(Contains(Log, NameA + ": PASS"), Log.c_str());
        QVERIFY2(Contains(Log, NameB + ": FAIL: Erase Failed"), Log.c_str());
        QVERIFY(WaitFor([&] { return FileLines(Folder.Path("records.jsonl")).size() == 2; }));
        for (const std::string& Line : FileLines(Folder.Path("records.jsonl")))
            QVERIFY2(Contains(Line, "\"job_name\":\"Line 7\""), Line.c_str());

        // Stop: the slots end; a panel swapped meanwhile is not taken.
        QVERIFY(Window.StopButton()->isEnabled());
        QVERIFY(!Window.StartButton()->isEnabled());
        QTest::mouseClick(Window.StopButton(), Qt::LeftButton);
        QVERIFY(!Window.StopButton()->isEnabled());
        QVERIFY(WaitFor([&] { return Window.Station().Finished(); }));
        Window.Refresh();
        QVERIFY(Window.StartButton()->isEnabled());
        A->Remove();
        A->Insert(nullptr);
        RunIdle(500);
        QCOMPARE(Window.Station().Counts(0).Passed, std::uint64_t{1});
        QVERIFY(Run.States[0] == Seen);

        // Start: the panel that was on must leave before the next one is taken.
        QTest::mouseClick(Window.StartButton(), Qt::LeftButton);
        QVERIFY(Window.StopButton()->isEnabled());
        A->Remove();
        QVERIFY(WaitFor(
            [&] { return Contains(Window.LogText().toStdString(), NameA + ": Panel off"); }));
        A->Insert(nullptr);
        QVERIFY(WaitFor([&] { return Window.Station().Counts(0).Passed == 2; }));
        QVERIFY(WaitFor([&] { return FileLines(Folder.Path("records.jsonl")).size() == 3; }));
        // The tile hears of the pass through the window's event queue, after the count.
        QVERIFY(WaitFor([&] { return Window.Tile(0).StateText() == "PASS"; }));
        QCOMPARE(Window.Station().Counts(1).Failed, std::uint64_t{1});
    }

    // Closed while a download runs: the question first; No keeps the station going, Yes stops
    // it as Stop does, and the window closes once the download has finished (not aborted).
    // The job's own record file wins over the settings'.
    void CloseWhileDownloadingAsksThenFinishes() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[Records]\nFile=settings-records.jsonl\n");
        auto A = MakePanel(Folder, "slotA");
        A->Remove();
        TStationUnderTest Run(WriteJob(Folder, {Folder.Path("slotA")}, "job-records.jsonl"),
                              Folder);
        TStationWindow& Window = *Run.Window;
        int Asked = 0;
        Dialogs.OnConfirm = [&] { ++Asked; };
        bool Closed = false;
        QObject::connect(&Window.Events(), &TStationEvents::SlotState, &Window,
                         [&](int, int State, const QString&) {
                             if (static_cast<TSlotState>(State) != TSlotState::Programming)
                                 return;
                             Dialogs.ConfirmAnswer = false;
                             QVERIFY(!Window.close());
                             QCOMPARE(Window.Station().StopLevel(), 0);
                             Dialogs.ConfirmAnswer = true;
                             QVERIFY(!Window.close());
                             Closed = true;
                         });
        QVERIFY(WaitFor([&] { return Window.Tile(0).StateText() == "WAITING"; }));
        A->Insert(nullptr);
        QVERIFY(WaitFor([&] { return Closed && !Window.isVisible(); }));
        QCOMPARE(Asked, 2);
        QCOMPARE(Dialogs.Shown.at(0).Text, std::string(TStationWindow::CloseQuestion));
        QCOMPARE(Window.Tile(0).StateText(), QString("PASS"));
        const std::vector<std::string> Records = FileLines(Folder.Path("job-records.jsonl"));
        QCOMPARE(Records.size(), std::size_t{1});
        QVERIFY2(Contains(Records[0], "\"result\":\"ok\""), Records[0].c_str());
        QVERIFY(!std::filesystem::exists(Folder.Path("settings-records.jsonl")));
    }

    // A range job whose download fails after the erase: the backup goes to the default folder,
    // the tile's FAIL text says that one was kept, and the slot's log lines hold the command
    // that finishes the job.
    void RangeFailureKeepsABackupAndSaysSo() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TDeviceOptions Broken;
        Broken.ProgramErrorPage = 0xFA000;
        // A panel with a program: the rest of the block holds bytes worth keeping.
        auto A = MakePanel(Folder, "slotA", Broken, ExampleFile("program.hex"));
        {
            TStationUnderTest Run(WriteRangeJob(Folder, Folder.Path("slotA")), Folder);
            TStationWindow& Window = *Run.Window;
            // FAIL with its text, then the slot is held (see HeldSlot...).
            QString FailText;
            QObject::connect(&Window.Events(), &TStationEvents::SlotState, &Window,
                             [&](int, int State, const QString& Text) {
                                 if (static_cast<TSlotState>(State) == TSlotState::Fail)
                                     FailText = Text;
                             });
            QVERIFY(WaitFor([&] { return Window.Tile(0).StateText() == "HELD"; }));
            QVERIFY2(FailText.endsWith(QString("\n") + TStationEvents::BackupKeptText),
                     qPrintable(FailText));
            const std::string Log = Window.LogText().toStdString();
            const std::string Backups = Folder.Path("state/px80flash/backups/");
            QVERIFY2(Contains(Log, Folder.Path("slotA") +
                                       ": The panel's bytes outside the image are kept in the "
                                       "backup " +
                                       Backups),
                     Log.c_str());
            QVERIFY2(Contains(Log, Folder.Path("slotA") +
                                       ": To finish the job: " + Folder.Path("px80flash-cli") +
                                       " flash --range 0xFA000-0xFA0FF"),
                     Log.c_str());
            QVERIFY(!std::filesystem::is_empty(Backups));
        }
    }

    // A range download that fails after its erase holds its slot: the tile says so and offers
    // its two ways out, each asking first. Finish from backup restores the backup onto the
    // panel in the slot under the restore's rule: a panel it does not fit is refused with the
    // reason and the slot stays held; the panel it came from is made whole, and its record
    // names the backup.
    void HeldSlotFinishesFromBackup() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TDeviceOptions Broken;
        Broken.HalfProgramPage = 0xFA100; // the first program of a kept page is cut short
        auto A = MakePanel(Folder, "slotA", Broken, ExampleFile("program.hex"));
        const std::vector<std::uint8_t> Before = A->Flash();
        {
            TStationUnderTest Run(WriteRangeJob(Folder, Folder.Path("slotA")), Folder);
            TStationWindow& Window = *Run.Window;
            TStationTile& Tile = Window.Tile(0);
            QVERIFY(WaitFor([&] { return Tile.StateText() == "HELD"; }));
            QCOMPARE(Tile.Detail(), QString(SlotHeldText));
            QVERIFY(!Tile.FinishButton()->isHidden() && !Tile.ReleaseButton()->isHidden());
            const std::string Json = Window.Station().HeldBackup(0);
            QVERIFY(std::filesystem::exists(Json));

            // Each button asks first; No does nothing.
            Dialogs.ConfirmAnswer = false;
            QTest::mouseClick(Tile.ReleaseButton(), Qt::LeftButton);
            QCOMPARE(Dialogs.Shown.back().Text,
                     TStationWindow::ReleaseQuestion(Folder.Path("slotA"), Json));
            QTest::mouseClick(Tile.FinishButton(), Qt::LeftButton);
            QCOMPARE(Dialogs.Shown.back().Text,
                     TStationWindow::FinishQuestion(Folder.Path("slotA"), Json));
            RunIdle(300);
            QCOMPARE(Tile.StateText(), QString("HELD"));
            QCOMPARE(FileLines(Folder.Path("records.jsonl")).size(), std::size_t{1});

            // A panel the backup does not fit: refused with the reason, nothing written.
            const std::vector<std::uint8_t> Left = A->Flash();
            std::vector<std::uint8_t> Other = Left;
            for (std::uint32_t a = 0xFA100; a < 0xFC000; ++a)
                Other[a - 0xA0000] = 0x00;
            A->SetFlash(Other);
            // As the log says: the panel's CPU restarted first.
            A->Reset();
            Dialogs.ConfirmAnswer = true;
            QTest::mouseClick(Tile.FinishButton(), Qt::LeftButton);
            QVERIFY(WaitFor([&] { return FileLines(Folder.Path("records.jsonl")).size() == 2; }));
            QVERIFY(WaitFor([&] { return Tile.StateText() == "HELD"; }));
            const std::string Log = Window.LogText().toStdString();
            QVERIFY2(
                Contains(Log, Folder.Path("slotA") + ": The panel does not match the backup: "),
                Log.c_str());
            QVERIFY(A->Flash() == Other);
            QVERIFY(std::filesystem::exists(Json));

            // The panel it came from: made whole, the slot free.
            A->SetFlash(Left);
            A->Reset();
            QTest::mouseClick(Tile.FinishButton(), Qt::LeftButton);
            QVERIFY(WaitFor([&] { return Tile.StateText() == "PASS"; }));
            QVERIFY(Tile.FinishButton()->isHidden() && Tile.ReleaseButton()->isHidden());
            QVERIFY(!std::filesystem::exists(Json));
            QVERIFY(Window.Station().HeldBackup(0).empty());
            const std::vector<std::uint8_t> Flash = A->Flash();
            for (std::uint32_t a = 0xFA000; a < 0xFC000; ++a) {
                const std::uint8_t Expected =
                    a <= 0xFA0FF ? static_cast<std::uint8_t>(a * 7) : Before[a - 0xA0000];
                QCOMPARE(Flash[a - 0xA0000], Expected);
            }
            QVERIFY(WaitFor([&] { return FileLines(Folder.Path("records.jsonl")).size() == 3; }));
            const std::vector<std::string> Records = FileLines(Folder.Path("records.jsonl"));
            QVERIFY2(Contains(Records[0], "\"restored_from\":null"), Records[0].c_str());
            QVERIFY2(Contains(Records[1], "\"result\":\"failed\""), Records[1].c_str());
            QVERIFY2(Contains(Records[1], "\"restored_from\":\"" + Json + "\""),
                     Records[1].c_str());
            QVERIFY2(Contains(Records[2], "\"result\":\"ok\""), Records[2].c_str());
            QVERIFY2(Contains(Records[2], "\"restored_from\":\"" + Json + "\""),
                     Records[2].c_str());
        }
    }

    // A held slot of a download with unit data: its backup keeps the value reserved, and Finish
    // from backup writes that same value into the panel, used once, by the restore's record.
    void HeldSlotWithUnitDataFinishesWithTheSameValue() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TDeviceOptions Broken;
        Broken.HalfProgramPage = 0xFF000; // the first program of the window's page is cut short
        auto A = MakePanel(Folder, "slotA", Broken, ExampleFile("program.hex"));
        {
            TStationUnderTest Run(WriteRangeUnitJob(Folder, Folder.Path("slotA")), Folder);
            TStationWindow& Window = *Run.Window;
            TStationTile& Tile = Window.Tile(0);
            QVERIFY(WaitFor([&] { return Tile.StateText() == "HELD"; }));
            const std::string Json = Window.Station().HeldBackup(0);
            std::ifstream In(Json);
            const std::string Kept((std::istreambuf_iterator<char>(In)),
                                   std::istreambuf_iterator<char>());
            QVERIFY2(Contains(Kept, "\"unitData\""), Kept.c_str());
            const auto Pool = [&] {
                auto Database =
                    OpenRecordsDatabase({TDatabaseKind::Sqlite, Folder.RecordsDatabase()});
                Database->Prepare();
                return UnitPools(*Database).PoolStatus("Top");
            };
            QCOMPARE(Pool().Reserved, std::int64_t{1});

            A->Reset();
            Dialogs.ConfirmAnswer = true;
            QTest::mouseClick(Tile.FinishButton(), Qt::LeftButton);
            QVERIFY(WaitFor([&] { return Tile.StateText() == "PASS"; }));
            QVERIFY(!std::filesystem::exists(Json));
            QCOMPARE(Tile.LastPassedValue(), QString("1000"));
            const std::vector<std::uint8_t> Flash = A->Flash();
            QVERIFY((std::vector<std::uint8_t>(Flash.begin() + (0xFF100 - 0xA0000),
                                               Flash.begin() + (0xFF104 - 0xA0000)) ==
                     std::vector<std::uint8_t>{0xE8, 0x03, 0x00, 0x00}));
            const TPoolStatus After = Pool();
            QCOMPARE(After.Used, std::int64_t{1});
            QCOMPARE(After.Reserved, std::int64_t{0});
            QCOMPARE(After.Void, std::int64_t{0});
            QVERIFY(After.Next && After.Next->Text == "1001");
            QVERIFY(WaitFor([&] { return FileLines(Folder.Path("records.jsonl")).size() == 2; }));
            const std::vector<std::string> Records = FileLines(Folder.Path("records.jsonl"));
            QVERIFY2(Contains(Records[0], "\"unit_data\":\"1000\""), Records[0].c_str());
            QVERIFY2(Contains(Records[1], "\"result\":\"ok\""), Records[1].c_str());
            QVERIFY2(Contains(Records[1], "\"unit_data\":\"1000\""), Records[1].c_str());
            QVERIFY2(Contains(Records[1], "\"restored_from\":\"" + Json + "\""),
                     Records[1].c_str());
        }
    }

    // Release slot keeps the backup file and frees the slot. The backup still guards the port:
    // a blank panel, which could be the failed one erased, is refused before any erase; a panel
    // that still holds the kept bytes is programmed.
    void HeldSlotReleasedKeepsTheBackup() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TDeviceOptions Broken;
        Broken.HalfProgramPage = 0xFA100;
        auto A = MakePanel(Folder, "slotA", Broken, ExampleFile("program.hex"));
        {
            TStationUnderTest Run(WriteRangeJob(Folder, Folder.Path("slotA")), Folder);
            TStationWindow& Window = *Run.Window;
            TStationTile& Tile = Window.Tile(0);
            const std::string Port = Folder.Path("slotA");
            QVERIFY(WaitFor([&] { return Tile.StateText() == "HELD"; }));
            const std::string Json = Window.Station().HeldBackup(0);
            QTest::mouseClick(Tile.ReleaseButton(), Qt::LeftButton);
            QCOMPARE(Dialogs.Shown.back().Text, TStationWindow::ReleaseQuestion(Port, Json));
            QVERIFY(WaitFor([&] { return Tile.StateText() != "HELD"; }));
            QVERIFY(Tile.FinishButton()->isHidden() && Tile.ReleaseButton()->isHidden());
            QVERIFY(Window.Station().HeldBackup(0).empty());
            QVERIFY(std::filesystem::exists(Json));

            // A blank panel: refused by the kept backup, nothing erased.
            A->Remove();
            QVERIFY(WaitFor(
                [&] { return Contains(Window.LogText().toStdString(), Port + ": Panel off"); }));
            TBinaryImage Program(0xA0000, 0x60000);
            Program.LoadFromHexFile(ExampleFile("program.hex"));
            TBinaryImage Blank(0xA0000, 0x60000);
            Blank.LoadFromHexFile(ExampleFile("program.hex"));
            Blank.ClearRange(0xFA000, 0x2000);
            const std::size_t Erases = A->Counters().ErasedBlocks.size();
            A->Insert(&Blank);
            QVERIFY(WaitFor([&] { return FileLines(Folder.Path("records.jsonl")).size() == 2; }));
            QVERIFY(WaitFor([&] {
                return Contains(Window.LogText().toStdString(),
                                Port + ": This panel may still need the unfinished backup " + Json);
            }));
            QCOMPARE(A->Counters().ErasedBlocks.size(), Erases);
            QVERIFY(std::filesystem::exists(Json));

            // A panel that still holds the kept bytes goes on.
            A->Remove();
            QVERIFY(WaitFor([&] {
                const QString Log = Window.LogText();
                return Log.count(QString::fromStdString(Port + ": Panel off")) == 2;
            }));
            A->Insert(&Program);
            QVERIFY(WaitFor([&] { return Window.Station().Counts(0).Passed == 1; }));
            // The tile hears of the pass through the window's event queue, after the count.
            QVERIFY(WaitFor([&] { return Tile.StateText() == "PASS"; }));
        }
    }

    // px80flash --station with a job whose program is a named pipe fed without end: refused at
    // once with a text naming the job and the file, where reading it would never end.
    void AJobInputThatIsNoRegularFileIsRefused() {
        TTestFolder Folder;
        const std::string Job = WriteJob(Folder, {Folder.Path("slotA")});
        std::filesystem::remove(Folder.Path("program.hex"));
        TEndlessPipe Pipe(Folder.Path("program.hex"));
        std::string Text;
        try {
            CreateStationWindow(Job, Folder.Executable());
        } catch (const std::exception& Error) {
            Text = Error.what();
        }
        QCOMPARE(Text, Job + ": " + Pipe.Path() + " is not a regular file");
    }

    // SIGTERM, SIGINT and SIGHUP stop the station window as Stop and closing do: the first
    // takes no new panels, lets the download finish and closes the window; a second aborts the
    // download. Its record is written either way, and the window's run ends with the exit code
    // of the command-line station: 0 when the download passed, 130 after an abort.
    void StopSignalsEndTheStationAsTheCommandLineDoes() {
        const struct {
            const char* Name;
            std::vector<int> Signals; // sent once the download runs
            const char* Result;
            int ExitCode;
        } Cases[] = {
            {"SIGTERM", {SIGTERM}, "ok", 0},
            {"SIGHUP", {SIGHUP}, "ok", 0},
            {"SIGINT, then SIGTERM", {SIGINT, SIGTERM}, "aborted", 130},
        };
        for (const auto& Case : Cases) {
            TTestDialogs Dialogs;
            TTestFolder Folder;
            // Busy as a real panel is, so that the download lasts seconds.
            TSimOptions Options;
            Options.BusyScale = 1;
            Options.LinkPath = Folder.Path("slotA");
            TSimulatedPanel Panel(Options);
            Panel.Start();
            Panel.Remove();
            std::unique_ptr<TStationWindow> Window = CreateStationWindow(
                WriteJob(Folder, {Folder.Path("slotA")}, "records.jsonl"), Folder.Executable());
            TStationSettings& Settings = Window->Settings();
            Settings.PauseScale = 0.01;
            Settings.Timing.ProbeRest = std::chrono::milliseconds(50);
            Settings.Timing.DepartureQuiet = std::chrono::milliseconds(300);
            bool Inserted = false;
            bool Signalled = false;
            QObject::connect(
                &Window->Events(), &TStationEvents::SlotState, Window.get(),
                [&](int, int State, const QString&) {
                    if (static_cast<TSlotState>(State) == TSlotState::Waiting && !Inserted) {
                        Inserted = true;
                        Panel.Insert(nullptr);
                    }
                    if (static_cast<TSlotState>(State) == TSlotState::Programming && !Signalled) {
                        Signalled = true;
                        for (const int Signal : Case.Signals)
                            ::kill(::getpid(), Signal);
                    }
                });
            // A run that never ends fails here rather than hanging the test.
            bool Overdue = false;
            QTimer Watchdog;
            Watchdog.setSingleShot(true);
            QObject::connect(&Watchdog, &QTimer::timeout, Window.get(), [&] {
                Overdue = true;
                Window->StopSignalled();
                Window->StopSignalled();
            });
            Watchdog.start(100000);
            const int Code = RunStationWindow(*Window);
            QVERIFY2(!Overdue, Case.Name);
            QVERIFY2(Signalled, Case.Name);
            QVERIFY(!Window->isVisible());
            QCOMPARE(Code, Case.ExitCode);
            QVERIFY2(Contains(Window->LogText().toStdString(), "Stop signal: "), Case.Name);
            const std::vector<std::string> Records = FileLines(Folder.Path("records.jsonl"));
            QCOMPARE(Records.size(), std::size_t{1});
            QVERIFY2(Contains(Records[0], std::string("\"result\":\"") + Case.Result + "\""),
                     Records[0].c_str());
        }
    }

    // Below the totals, from the records database (the default file): the job's yield of the
    // day and its failure causes, after one panel passed and one failed to erase; each
    // download is a row under this host's name as station.
    void YieldAndCausesOfTheDay() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        auto A = MakePanel(Folder, "slotA");
        TDeviceOptions Broken;
        Broken.EraseError = true;
        auto B = MakePanel(Folder, "slotB", Broken);
        TStationUnderTest Run(WriteJob(Folder, {Folder.Path("slotA"), Folder.Path("slotB")}),
                              Folder);
        TStationWindow& Window = *Run.Window;
        QVERIFY(Window.Records() && Window.Records()->Enabled());
        QVERIFY(WaitFor([&] {
            return Window.Tile(0).StateText() == "PASS" && Window.Tile(1).StateText() == "FAIL";
        }));
        QVERIFY(WaitFor([&] {
            return Window.YieldText() == "Yield today: 50.0% (1 of 2)" && !Window.DatabaseBusy();
        }));
        QCOMPARE(Window.CausesText(), QString("Failure causes today: 1 \u00d7 Erase Failed"));
        QCOMPARE(Window.OfflineText(), QString());
        auto Database = OpenRecordsDatabase({TDatabaseKind::Sqlite, Folder.RecordsDatabase()});
        const std::vector<TRecordRow> Rows = Database->Records({});
        QCOMPARE(Rows.size(), std::size_t{2});
        for (const TRecordRow& Row : Rows) {
            QCOMPARE(Row.Station, HostName());
            QCOMPARE(Row.Fields["job_name"], nlohmann::ordered_json("Line 7"));
        }
        QVERIFY(Contains(Window.LogText().toStdString(),
                         "Records go to the database " + Folder.RecordsDatabase()));
    }

    // Records off: the window says so in place of the yield, and no database is made.
    void NoDatabaseNoYield() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[Records]\nDatabase=off\n");
        auto A = MakePanel(Folder, "slotA");
        TStationUnderTest Run(WriteJob(Folder, {Folder.Path("slotA")}), Folder);
        TStationWindow& Window = *Run.Window;
        QVERIFY(WaitFor([&] { return Window.Tile(0).StateText() == "PASS"; }));
        QVERIFY(Window.YieldText().startsWith("Yield today: no records database"));
        QCOMPARE(Window.CausesText(), QString());
        QCOMPARE(Window.OfflineText(), QString());
        QVERIFY(!std::filesystem::exists(Folder.Path("state/px80flash")));
        QVERIFY(Contains(Window.LogText().toStdString(), "No records are written"));
    }

    // A database that does not answer: the warning in the log, the panels are programmed all
    // the same, and the window shows how many records wait in the spool.
    void OfflineWhileTheDatabaseDoesNotAnswer() {
        if (!DatabaseSupported(TDatabaseKind::Postgres))
            QSKIP("this build has no PostgreSQL");
        TTestDialogs Dialogs;
        TTestFolder Folder;
        // Nothing listens on port 1: the connection is refused at once.
        const std::string Uri = "postgresql://px80@127.0.0.1:1/records?connect_timeout=2";
        Folder.Write("px80flash.ini", "[Records]\nDatabase=" + Uri + "\n");
        auto A = MakePanel(Folder, "slotA");
        TStationUnderTest Run(WriteJob(Folder, {Folder.Path("slotA")}), Folder);
        TStationWindow& Window = *Run.Window;
        QVERIFY(WaitFor([&] { return Window.Tile(0).StateText() == "PASS"; }));
        QVERIFY(WaitFor([&] {
            return Window.OfflineText() == "DATABASE OFFLINE: 1 records waiting" &&
                   !Window.DatabaseBusy();
        }));
        QVERIFY(Window.YieldText().startsWith("Yield today: the records cannot be read: "));
        QVERIFY2(Contains(Window.LogText().toStdString(), Uri), qPrintable(Window.LogText()));
    }

    // Unit data: the tile shows the value of the panel on it and of the last that passed; once
    // the counter's End has been used the station takes no more panels, and the bar says why
    // until Start takes them again.
    void TileShowsUnitValuesAndTheStopWhenTheyRunOut() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        auto A = MakePanel(Folder, "slotA");
        const std::string NameA = Folder.Path("slotA");
        TStationUnderTest Run(WriteUnitJob(Folder, {NameA}, "1001"), Folder);
        TStationWindow& Window = *Run.Window;
        TStationTile& Tile = Window.Tile(0);
        QCOMPARE(Window.StopText(), QString());
        QVERIFY(WaitFor(
            [&] { return Tile.StateText() == "PASS" && !Tile.LastPassedValue().isEmpty(); }));
        QCOMPARE(Tile.UnitValue(), QString("1000"));
        QCOMPARE(Tile.LastPassedValue(), QString("1000"));
        QCOMPARE(Tile.UnitText(), QString("Unit data: 1000    last passed: 1000"));
        QCOMPARE(ValueInFlash(*A), 1000u);
        QVERIFY2(Contains(Window.LogText().toStdString(), NameA + ": Unit data: 1000\n"),
                 qPrintable(Window.LogText()));

        // The panel gone, its value goes from the tile; the last passed one stays.
        A->Remove();
        QVERIFY(WaitFor([&] { return Tile.StateText() == "WAITING"; }));
        QCOMPARE(Tile.UnitValue(), QString());
        QCOMPARE(Tile.LastPassedValue(), QString("1000"));
        A->Insert(nullptr);
        QVERIFY(WaitFor([&] { return Tile.LastPassedValue() == "1001"; }));
        QCOMPARE(Tile.UnitValue(), QString("1001"));
        QCOMPARE(ValueInFlash(*A), 1001u);

        // The third panel finds none left: nothing is sent to it, and the bar says why.
        A->Remove();
        QVERIFY(WaitFor([&] {
            return Occurrences(Window.LogText().toStdString(), NameA + ": Panel off") == 2;
        }));
        A->Insert(nullptr);
        const QString NoneLeft = "no unit data left in counter Line 7";
        QVERIFY(WaitFor([&] { return Window.StopText() == NoneLeft; }));
        QVERIFY(WaitFor([&] { return Tile.StateText() == "FAIL"; }));
        QCOMPARE(Tile.Detail(), NoneLeft);
        QCOMPARE(Tile.LastPassedValue(), QString("1001"));
        const std::vector<std::uint8_t> Third = A->Flash();
        QVERIFY(std::all_of(Third.begin(), Third.end(),
                            [](std::uint8_t Byte) { return Byte == 0xFF; }));
        QVERIFY(WaitFor([&] { return Window.Station().Finished(); }));
        Window.Refresh();
        QCOMPARE(Window.StopText(), NoneLeft);
        QVERIFY(Window.StartButton()->isEnabled());
        QVERIFY(Contains(Window.LogText().toStdString(), NoneLeft.toStdString()));
        QCOMPARE(Window.Station().ExitCode(), 1);
        // Start takes panels again: the bar goes.
        QTest::mouseClick(Window.StartButton(), Qt::LeftButton);
        QCOMPARE(Window.StopText(), QString());
    }

    // What a run of this PC that died left reserved is settled before the window's station
    // draws a value: the value, never sent to a panel, is released and handed out first.
    void ReservationLeftByADeadRunIsSettledAtStart() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        const std::string NameA = Folder.Path("slotA");
        const std::string Job = WriteUnitJob(Folder, {NameA}, "");
        TRecordsWriter Writer({TDatabaseKind::Sqlite, Folder.RecordsDatabase()}, DefaultSpoolFile(),
                              HostName());
        QVERIFY(!Writer.Open());
        const TUnitValue Value = Writer.Reserve(TPoolDefinition::Counter("Line 7", 1000, 1, {}),
                                                {HostName(), NameA, 1, "dead-run-record"});
        QCOMPARE(Value.Text, std::string("1000"));
        // Noted by a process that has ended since, as a station that was killed leaves it.
        const pid_t Child = fork();
        if (Child == 0) {
            try {
                TReservationLog Log(DefaultSpoolFile());
                TLoggedReservation Noted;
                Noted.Database = Writer.Target().Name();
                Noted.Pool = Value.Pool;
                Noted.Seq = Value.Seq;
                Noted.Value = Value.Text;
                Noted.RecordId = "dead-run-record";
                Noted.Station = HostName();
                Noted.Port = NameA;
                Noted.Unit = 1;
                Log.Note(Noted);
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        int Status = -1;
        QCOMPARE(waitpid(Child, &Status, 0), Child);
        QVERIFY(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);

        auto A = MakePanel(Folder, "slotA");
        TStationUnderTest Run(Job, Folder);
        TStationWindow& Window = *Run.Window;
        QVERIFY(WaitFor([&] { return Window.Tile(0).LastPassedValue() == "1000"; }));
        QCOMPARE(ValueInFlash(*A), 1000u);
        QCOMPARE(TReservationLog(DefaultSpoolFile()).Entries().size(), std::size_t{0});
    }

    // A job with unit data whose database does not answer at start: the station takes no
    // panel, nothing is sent to the one on, and the bar says why; Start tries again.
    void UnitDataWithTheDatabaseAwayTakesNoPanel() {
        if (!DatabaseSupported(TDatabaseKind::Postgres))
            QSKIP("this build has no PostgreSQL");
        TTestDialogs Dialogs;
        TTestFolder Folder;
        const std::string Uri = "postgresql://px80@127.0.0.1:1/records?connect_timeout=2";
        Folder.Write("px80flash.ini", "[Records]\nDatabase=" + Uri + "\n");
        auto A = MakePanel(Folder, "slotA");
        TStationUnderTest Run(WriteUnitJob(Folder, {Folder.Path("slotA")}, ""), Folder);
        TStationWindow& Window = *Run.Window;
        const QString Offline = "DATABASE OFFLINE: no unit data can be drawn";
        QCOMPARE(Window.StopText(), Offline);
        QVERIFY(!Window.Started());
        QVERIFY(Window.StartButton()->isEnabled());
        QVERIFY(!Window.StopButton()->isEnabled());
        RunIdle(1000);
        QCOMPARE(A->Counters().BytesReceived, std::uint64_t{0});
        QCOMPARE(Window.Tile(0).StateText(), QString("WAITING"));
        QVERIFY(Contains(Window.LogText().toStdString(), Offline.toStdString()));
        // Still away: Start changes nothing.
        QTest::mouseClick(Window.StartButton(), Qt::LeftButton);
        QVERIFY(!Window.Started());
        QCOMPARE(Window.StopText(), Offline);
        QCOMPARE(Occurrences(Window.LogText().toStdString(), Offline.toStdString()),
                 std::size_t{1});
        Window.close();
        QCOMPARE(Window.ExitCode(), 1);
        QCOMPARE(A->Counters().BytesReceived, std::uint64_t{0});
    }
};

QTEST_MAIN(TStationWindowTest)
#include "StationWindowTest.moc"
