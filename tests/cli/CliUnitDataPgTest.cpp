// Unit data drawn by stations from one real PostgreSQL database: two station processes with two
// slots each, panels that fail on the way, a list file used up, and a station killed
// mid-download. Every value read back from the panels is checked against the records and the
// pool.
#include "tests/cli/CliTestSupport.h"
#include "tests/support/PgCluster.h"

#include "image/UnitData.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace clitest;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t ValueAddress = 0xD4000; // unwritten by the example program
constexpr std::uint32_t ChecksumAddress = 0xFEFFE;

bool Has(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

std::size_t Count(const std::string& Text, const std::string& Line) {
    std::size_t N = 0;
    for (const std::string& Each : Lines(Text))
        if (Each == Line || Each.rfind(Line, 0) == 0)
            ++N;
    return N;
}

std::vector<nlohmann::json> RecordLines(const std::string& File) {
    std::vector<nlohmann::json> Result;
    if (!fs::exists(File))
        return Result;
    for (const std::string& Line : Lines(ReadFile(File)))
        Result.push_back(nlohmann::json::parse(Line, nullptr, false));
    return Result;
}

std::uint8_t FlashAt(const std::vector<std::uint8_t>& Flash, std::uint32_t Address) {
    return Flash[Address - 0xA0000];
}

std::uint32_t U32At(const std::vector<std::uint8_t>& Flash, std::uint32_t Address) {
    return static_cast<std::uint32_t>(FlashAt(Flash, Address)) |
           static_cast<std::uint32_t>(FlashAt(Flash, Address + 1)) << 8 |
           static_cast<std::uint32_t>(FlashAt(Flash, Address + 2)) << 16 |
           static_cast<std::uint32_t>(FlashAt(Flash, Address + 3)) << 24;
}

std::uint16_t WordAt(const std::vector<std::uint8_t>& Flash, std::uint32_t Address) {
    return static_cast<std::uint16_t>(FlashAt(Flash, Address) | FlashAt(Flash, Address + 1) << 8);
}

// One slot of a fixture: a simulated adapter, and the panels that came off it passed, in order,
// each as its flash.
struct TSlot {
    std::string Name;
    std::unique_ptr<TSimulatedPanel> Panel;
    std::size_t Passes = 0, Fails = 0, Offs = 0;
    std::vector<std::vector<std::uint8_t>> Passed;
};

std::unique_ptr<TSlot> MakeSlot(const TTempDir& Dir, const std::string& Name) {
    TSimOptions Options;
    Options.BusyScale = 0.01;
    Options.LinkPath = Dir / Name;
    auto Slot = std::make_unique<TSlot>();
    Slot->Name = Options.LinkPath;
    Slot->Panel = std::make_unique<TSimulatedPanel>(Options);
    Slot->Panel->Start();
    return Slot;
}

// A fixture run by hand: a panel that passed or failed is taken off (a passed one's flash kept);
// once it has gone, the next is put on, with the faults Next gives it.
class TFixture {
public:
    std::function<TDeviceOptions(std::size_t Panel)> Next = [](std::size_t) {
        return TDeviceOptions{};
    };

    void Watch(const std::string& Out, std::vector<TSlot*> Slots) {
        std::lock_guard Guard(FLock);
        for (TSlot* Slot : Slots) {
            if (Count(Out, Slot->Name + ": PASS") > Slot->Passes) {
                ++Slot->Passes;
                Slot->Passed.push_back(Slot->Panel->Flash());
                Slot->Panel->Remove();
            }
            if (Count(Out, Slot->Name + ": FAIL") > Slot->Fails) {
                ++Slot->Fails;
                Slot->Panel->Remove();
            }
            if (Count(Out, Slot->Name + ": Panel off") > Slot->Offs) {
                ++Slot->Offs;
                TDeviceOptions Panel = Next(++FPanels);
                Panel.BusyScale = 0.01;
                Slot->Panel->Insert(nullptr, Panel);
            }
        }
    }

private:
    std::mutex FLock;
    std::size_t FPanels = 0;
};

struct TJobSetup {
    std::string Job;
    std::uint16_t ImageChecksum = 0;
};

// A whole-image job of the example program with a u32le counter at 0xD4000 (under the
// checksum word) and its records in Uri.
TJobSetup MakeJob(const TTempDir& Dir, const std::string& Uri,
                  const std::vector<std::string>& UnitOptions) {
    fs::copy_file(Example("program.hex"), Dir / "program.hex",
                  fs::copy_options::overwrite_existing);
    TJobSetup Setup;
    Setup.Job = Dir / "unit.px80job";
    const TRunResult Made = RunCli(Join(Join({"job", "create", "-o", Setup.Job, "--database", Uri,
                                              "--unit-data-address", "0xD4000"},
                                             UnitOptions),
                                        {Dir / "program.hex"}));
    EXPECT_EQ(Made.ExitCode, 0) << Made.Out << Made.Err;
    const auto Image = BuildImage(Dir / "program.hex");
    Setup.ImageChecksum = static_cast<std::uint16_t>(Image->ByteAt(ChecksumAddress) |
                                                     Image->ByteAt(ChecksumAddress + 1) << 8);
    return Setup;
}

std::vector<std::string> StationArguments(const TJobSetup& Job, const TSlot& A, const TSlot& B,
                                          const std::string& Record, const std::string& Units) {
    return {"station", "--job",    Job.Job, "--port",      A.Name, "--port",
            B.Name,    "--record", Record,  "--max-units", Units};
}

// The bytes of a u32le value.
std::vector<std::uint8_t> U32Bytes(std::uint32_t Value) {
    return {static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8),
            static_cast<std::uint8_t>(Value >> 16), static_cast<std::uint8_t>(Value >> 24)};
}

// Every passed panel of Slots checked against its record: its value, the checksum word adjusted
// for it. Returns the values read.
std::vector<std::uint32_t> CheckPanels(const std::vector<TSlot*>& Slots,
                                       const std::vector<nlohmann::json>& Records,
                                       std::uint16_t ImageChecksum) {
    std::vector<std::uint32_t> Values;
    for (const TSlot* Slot : Slots) {
        std::vector<std::string> Recorded;
        for (const nlohmann::json& Record : Records)
            if (Record.value("port", "") == Slot->Name && Record.value("result", "") == "ok")
                Recorded.push_back(Record.value("unit_data", ""));
        EXPECT_EQ(Recorded.size(), Slot->Passed.size()) << Slot->Name;
        for (std::size_t i = 0; i < Slot->Passed.size() && i < Recorded.size(); ++i) {
            const std::uint32_t Value = U32At(Slot->Passed[i], ValueAddress);
            Values.push_back(Value);
            EXPECT_EQ(Recorded[i], std::to_string(Value)) << Slot->Name << " panel " << i;
            EXPECT_EQ(WordAt(Slot->Passed[i], ChecksumAddress),
                      AdjustedChecksum(ImageChecksum, ValueAddress, U32Bytes(Value)))
                << Slot->Name << " panel " << i;
        }
    }
    return Values;
}

// Two stations of two slots each on one database draw from one counter: 1000, 1007, ... Of the
// twenty panels, the 3rd and 11th fail at their erase (their values are released: never
// sent) and the 7th fails its verify of the value's page (its value is void).
TEST(CliUnitDataPg, TwoStationsDrawEachValueOnceAcrossThePlant) {
    TPgCluster Cluster;
    if (!Cluster.Running())
        GTEST_SKIP() << Cluster.SkipReason();
    Cluster.CreateDatabase("plant");
    TTempDir Dir;
    const TJobSetup Job = MakeJob(
        Dir, Cluster.Uri("plant"),
        {"--unit-data-format", "u32le", "--unit-data-start", "1000", "--unit-data-step", "7"});
    std::vector<std::unique_ptr<TSlot>> Slots;
    for (const char* Name : {"a1", "a2", "b1", "b2"})
        Slots.push_back(MakeSlot(Dir, Name));
    TFixture Fixture;
    Fixture.Next = [](std::size_t Panel) {
        TDeviceOptions Options;
        if (Panel == 3 || Panel == 11)
            Options.EraseError = true;
        if (Panel == 7) {
            Options.BadReadPage = ValueAddress;
            Options.BadReadCount = 1000;
        }
        return Options;
    };
    TRunOptions First, Second;
    First.StateHome = Dir / "stateA";
    Second.StateHome = Dir / "stateB";
    First.Timeout = Second.Timeout = std::chrono::milliseconds(300000);
    First.OnOutput = [&](const std::string& Out, int) {
        Fixture.Watch(Out, {Slots[0].get(), Slots[1].get()});
    };
    Second.OnOutput = [&](const std::string& Out, int) {
        Fixture.Watch(Out, {Slots[2].get(), Slots[3].get()});
    };
    TRunResult A, B;
    std::thread Other([&] {
        A = RunCliFast(StationArguments(Job, *Slots[0], *Slots[1], Dir / "a.jsonl", "10"), First);
    });
    B = RunCliFast(StationArguments(Job, *Slots[2], *Slots[3], Dir / "b.jsonl", "10"), Second);
    Other.join();
    ASSERT_FALSE(A.TimedOut || B.TimedOut) << A.Out << A.Err << B.Out << B.Err;

    std::vector<nlohmann::json> Records = RecordLines(Dir / "a.jsonl");
    for (const nlohmann::json& Record : RecordLines(Dir / "b.jsonl"))
        Records.push_back(Record);
    ASSERT_EQ(Records.size(), 20u) << A.Out << A.Err << B.Out << B.Err;
    std::size_t Failed = 0;
    for (const nlohmann::json& Record : Records)
        Failed += Record.value("result", "") != "ok";
    EXPECT_EQ(Failed, 3u) << A.Out << B.Out;

    std::vector<TSlot*> All;
    for (const auto& Slot : Slots)
        All.push_back(Slot.get());
    const std::vector<std::uint32_t> Values = CheckPanels(All, Records, Job.ImageChecksum);
    ASSERT_EQ(Values.size(), 17u);
    // Every passed panel holds a value of its own, on the counter's steps.
    EXPECT_EQ(std::set<std::uint32_t>(Values.begin(), Values.end()).size(), Values.size());
    for (const std::uint32_t Value : Values)
        EXPECT_EQ((Value - 1000) % 7, 0u) << Value;

    // The database: used exactly by the passed panels, the one verified wrongly void, the
    // released ones handed out again, so that no step was skipped.
    EXPECT_EQ(Cluster.Value("SELECT count(*) FROM unit_values WHERE state = 'used'", "plant"),
              "17");
    EXPECT_EQ(Cluster.Value("SELECT count(*) FROM unit_values WHERE state = 'void'", "plant"), "1");
    EXPECT_EQ(Cluster.Value("SELECT count(*) FROM unit_values WHERE state NOT IN ('used', "
                            "'void')",
                            "plant"),
              "0");
    EXPECT_EQ(Cluster.Value("SELECT max(seq) FROM unit_values", "plant"),
              std::to_string(1000 + 17 * 7));
    // Each record's unit_data is its value's record in the pool.
    EXPECT_EQ(Cluster.Value("SELECT count(*) FROM downloads d JOIN unit_values v ON v.record_id "
                            "= d.record_id AND v.value = d.unit_data WHERE v.state = 'used' AND "
                            "d.result = 'ok'",
                            "plant"),
              "17");
    // A released value is handed out again before any new one: with no step skipped above,
    // the value of each failure at the erase is used by a panel that started after it ended.
    for (const nlohmann::json& Record : Records) {
        if (Record.value("result", "") == "ok" || !Has(Record.dump(), "Erase"))
            continue;
        const std::string Value = Record.value("unit_data", "");
        const std::string UsedBy = Cluster.Value(
            "SELECT d.start_time FROM downloads d JOIN unit_values v ON v.record_id = "
            "d.record_id WHERE v.value = '" +
                Value + "' AND v.state = 'used'",
            "plant");
        EXPECT_GT(UsedBy, Record.value("end_time", "")) << Value;
    }
}

} // namespace

namespace {

// A list file: each line goes into one panel, in order; once the last is used the station takes
// no more panels and says why.
TEST(CliUnitDataPg, AListFileIsUsedOnceAndItsEndStopsTheStation) {
    TPgCluster Cluster;
    if (!Cluster.Running())
        GTEST_SKIP() << Cluster.SkipReason();
    Cluster.CreateDatabase("plant");
    TTempDir Dir;
    WriteFile(Dir / "serials.txt", "# lot 7\n501\n\n502\n503\n");
    const TJobSetup Job = MakeJob(Dir, Cluster.Uri("plant"),
                                  {"--unit-data-format", "u32le", "--unit-data-file",
                                   Dir / "serials.txt", "--unit-data-counter", "serials"});
    std::unique_ptr<TSlot> A = MakeSlot(Dir, "a1");
    std::unique_ptr<TSlot> B = MakeSlot(Dir, "a2");
    TFixture Fixture;
    TRunOptions Options;
    Options.StateHome = Dir / "state";
    Options.Timeout = std::chrono::milliseconds(120000);
    Options.OnOutput = [&](const std::string& Out, int) { Fixture.Watch(Out, {A.get(), B.get()}); };
    const std::vector<std::string> Arguments = {"station", "--job",    Job.Job,
                                                "--port",  A->Name,    "--port",
                                                B->Name,   "--record", Dir / "r.jsonl"};
    const TRunResult Run = RunCliFast(Arguments, Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Run.ExitCode, 1) << Run.Out << Run.Err;
    EXPECT_TRUE(Has(Run.Err, "no unit data left in counter serials")) << Run.Err;
    const std::vector<nlohmann::json> Records = RecordLines(Dir / "r.jsonl");
    ASSERT_EQ(Records.size(), 3u) << Run.Out << Run.Err;
    const std::vector<std::uint32_t> Values =
        CheckPanels({A.get(), B.get()}, Records, Job.ImageChecksum);
    EXPECT_EQ(std::set<std::uint32_t>(Values.begin(), Values.end()),
              (std::set<std::uint32_t>{501, 502, 503}));
    EXPECT_EQ(Cluster.Value("SELECT count(*) FROM unit_values WHERE state = 'used'", "plant"), "3");
}

// A station killed (SIGKILL) while a download programs, then started again on the same PC: its
// reservation is settled from the local log, and no value is in two panels that passed.
TEST(CliUnitDataPg, AStationKilledMidDownloadGivesNoValueTwice) {
    TPgCluster Cluster;
    if (!Cluster.Running())
        GTEST_SKIP() << Cluster.SkipReason();
    Cluster.CreateDatabase("plant");
    TTempDir Dir;
    const TJobSetup Job = MakeJob(Dir, Cluster.Uri("plant"),
                                  {"--unit-data-format", "u32le", "--unit-data-start", "1"});
    std::unique_ptr<TSlot> A = MakeSlot(Dir, "a1");
    std::unique_ptr<TSlot> B = MakeSlot(Dir, "a2");
    TFixture Fixture;
    TRunOptions Options;
    Options.StateHome = Dir / "state";
    Options.Timeout = std::chrono::milliseconds(120000);
    bool Killed = false;
    Options.OnOutput = [&](const std::string& Out, int Pid) {
        Fixture.Watch(Out, {A.get(), B.get()});
        // The third download has its value and programs: the station dies mid-download.
        if (!Killed &&
            Count(Out, A->Name + ": Unit data: ") + Count(Out, B->Name + ": Unit data: ") >= 3 &&
            Has(Out.substr(Out.rfind("Unit data: ")), "Programming")) {
            Killed = true;
            ::kill(Pid, SIGKILL);
        }
    };
    const std::vector<std::string> Arguments = {"station",       "--job",       Job.Job, "--port",
                                                A->Name,         "--port",      B->Name, "--record",
                                                Dir / "r.jsonl", "--max-units", "6"};
    const TRunResult First = RunCliFast(Arguments, Options);
    ASSERT_TRUE(Killed) << First.Out << First.Err;
    EXPECT_EQ(First.Signal, SIGKILL);
    EXPECT_NE(Cluster.Value("SELECT count(*) FROM unit_values WHERE state = 'reserved'", "plant"),
              "0");

    // Started again, the operator having put fresh panels into both slots (a panel a session
    // left at its own speed answers no probe).
    Options.OnOutput = [&](const std::string& Out, int) { Fixture.Watch(Out, {A.get(), B.get()}); };
    for (TSlot* Slot : {A.get(), B.get()}) {
        Slot->Fails = Slot->Offs = Slot->Passes = 0;
        TDeviceOptions Fresh;
        Fresh.BusyScale = 0.01;
        Slot->Panel->Remove();
        Slot->Panel->Insert(nullptr, Fresh);
    }
    const TRunResult Second = RunCliFast(Arguments, Options);
    ASSERT_FALSE(Second.TimedOut) << Second.Out << Second.Err;
    EXPECT_EQ(Second.ExitCode, 0) << Second.Out << Second.Err;

    const std::vector<nlohmann::json> Records = RecordLines(Dir / "r.jsonl");
    const std::vector<std::uint32_t> Values =
        CheckPanels({A.get(), B.get()}, Records, Job.ImageChecksum);
    EXPECT_GE(Values.size(), 6u);
    EXPECT_EQ(std::set<std::uint32_t>(Values.begin(), Values.end()).size(), Values.size());
    EXPECT_EQ(Cluster.Value("SELECT count(*) FROM unit_values WHERE state = 'reserved'", "plant"),
              "0");
    EXPECT_EQ(Cluster.Value("SELECT count(*) FROM unit_values WHERE state = 'used'", "plant"),
              std::to_string(Values.size()));
}

} // namespace
