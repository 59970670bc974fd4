// Unit data while the records database is away (a real PostgreSQL server, stopped): a station
// takes no new panels and says why, the download under way finishes and its record waits in the
// spool until it is sent, its value then marked used; a single download, or a station, started
// while the server is down sends nothing to any panel.
#include "tests/cli/CliTestSupport.h"
#include "tests/support/PgCluster.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace clitest;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t ValueAddress = 0xD4000; // unwritten by the example program
const char* const OfflineText = "DATABASE OFFLINE: no unit data can be drawn";

bool Has(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

std::size_t Count(const std::string& Text, const std::string& Line) {
    std::size_t N = 0;
    for (const std::string& Each : Lines(Text))
        N += Each.rfind(Line, 0) == 0;
    return N;
}

std::unique_ptr<TSimulatedPanel> MakePanel(const TTempDir& Dir, const std::string& Name) {
    TSimOptions Options;
    Options.BusyScale = 0.01;
    Options.LinkPath = Dir / Name;
    auto Panel = std::make_unique<TSimulatedPanel>(Options);
    Panel->Start();
    return Panel;
}

std::uint32_t ValueIn(const TSimulatedPanel& Panel) {
    const std::vector<std::uint8_t> Flash = Panel.Flash();
    std::uint32_t Value = 0;
    for (int i = 3; i >= 0; --i)
        Value = Value << 8 | Flash[ValueAddress - 0xA0000 + static_cast<std::uint32_t>(i)];
    return Value;
}

// A whole-image job of the example program with a u32le counter from 1 at 0xD4000, its records
// in Uri.
std::string MakeJob(const TTempDir& Dir, const std::string& Uri) {
    fs::copy_file(Example("program.hex"), Dir / "program.hex",
                  fs::copy_options::overwrite_existing);
    const std::string Job = Dir / "unit.px80job";
    const TRunResult Made =
        RunCli({"job", "create", "-o", Job, "--database", Uri, "--unit-data-address", "0xD4000",
                "--unit-data-format", "u32le", "--unit-data-start", "1", Dir / "program.hex"});
    EXPECT_EQ(Made.ExitCode, 0) << Made.Out << Made.Err;
    return Job;
}

// The server stops while slot a1 programs (the station held still from the moment its value is
// drawn until the server is down): that download finishes and its record is spooled; the next
// panel, in a2, is not taken and the station stops with the offline text. Once the server is
// back, records sync sends the record and marks its value used.
TEST(CliUnitDataOffline, StationWithTheDatabaseStoppedTakesNoNewPanels) {
    TPgCluster Cluster;
    if (!Cluster.Running())
        GTEST_SKIP() << Cluster.SkipReason();
    Cluster.CreateDatabase("plant");
    TTempDir Dir;
    const std::string Job = MakeJob(Dir, Cluster.Uri("plant"));
    std::unique_ptr<TSimulatedPanel> A = MakePanel(Dir, "a1");
    std::unique_ptr<TSimulatedPanel> B = MakePanel(Dir, "a2");
    B->Remove();
    const std::string NameA = Dir / "a1";
    const std::string NameB = Dir / "a2";
    TRunOptions Options;
    Options.StateHome = Dir / "state";
    Options.Timeout = std::chrono::milliseconds(120000);
    bool Stopped = false, Inserted = false;
    Options.OnOutput = [&](const std::string& Out, int Pid) {
        if (!Stopped && Count(Out, NameA + ": Unit data: ") == 1) {
            Stopped = true;
            ::kill(Pid, SIGSTOP);
            Cluster.Stop();
            ::kill(Pid, SIGCONT);
        }
        if (!Inserted && Count(Out, NameA + ": PASS") == 1) {
            Inserted = true;
            B->Insert(nullptr);
        }
    };
    const std::string Record = Dir / "r.jsonl";
    const TRunResult Run = RunCliFast(
        {"station", "--job", Job, "--port", NameA, "--port", NameB, "--record", Record}, Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    ASSERT_TRUE(Inserted) << Run.Out << Run.Err;
    EXPECT_EQ(Run.ExitCode, 1) << Run.Out << Run.Err;
    EXPECT_TRUE(Has(Run.Out + Run.Err, OfflineText)) << Run.Out << Run.Err;
    EXPECT_EQ(Count(Run.Out, NameB + ": Unit data: "), 0u) << Run.Out;

    // The download under way finished: its panel holds its value, its record says so.
    EXPECT_EQ(ValueIn(*A), 1u);
    const std::vector<std::string> Records = Lines(ReadFile(Record));
    ASSERT_EQ(Records.size(), 1u) << Run.Out << Run.Err;
    const nlohmann::json Passed = nlohmann::json::parse(Records[0]);
    EXPECT_EQ(Passed.value("result", ""), "ok");
    EXPECT_EQ(Passed.value("unit_data", ""), "1");
    // The a2 panel was sent nothing past the probes that found it: no image, no value.
    const std::vector<std::uint8_t> Untouched = B->Flash();
    EXPECT_TRUE(std::all_of(Untouched.begin(), Untouched.end(),
                            [](std::uint8_t Byte) { return Byte == 0xFF; }));

    // Back up: the value is still reserved until the spooled record is sent.
    Cluster.Start();
    EXPECT_EQ(Cluster.Value("SELECT count(*) FROM downloads", "plant"), "0");
    EXPECT_EQ(Cluster.Value("SELECT state FROM unit_values WHERE value = '1'", "plant"),
              "reserved");
    TRunOptions Sync;
    Sync.StateHome = Options.StateHome;
    const TRunResult Sent = RunCli({"records", "sync", "--database", Cluster.Uri("plant")}, Sync);
    EXPECT_EQ(Sent.ExitCode, 0) << Sent.Out << Sent.Err;
    EXPECT_EQ(Cluster.Value("SELECT unit_data FROM downloads WHERE result = 'ok'", "plant"), "1");
    EXPECT_EQ(Cluster.Value("SELECT state FROM unit_values WHERE value = '1'", "plant"), "used");
    EXPECT_EQ(Cluster.Value("SELECT count(*) FROM unit_values", "plant"), "1");
    EXPECT_EQ(
        Cluster.Value("SELECT v.record_id = d.record_id FROM unit_values v, downloads d", "plant"),
        "t");
}

// Started while the server is down, a single download and a station of a job with unit data exit
// 1 with the offline text before any port opens: not a byte reaches the panel.
TEST(CliUnitDataOffline, NothingStartsWhileTheDatabaseIsDown) {
    TPgCluster Cluster;
    if (!Cluster.Running())
        GTEST_SKIP() << Cluster.SkipReason();
    Cluster.CreateDatabase("plant");
    TTempDir Dir;
    const std::string Job = MakeJob(Dir, Cluster.Uri("plant"));
    Cluster.Stop();
    for (const char* Command : {"flash", "station"}) {
        SCOPED_TRACE(Command);
        std::unique_ptr<TSimulatedPanel> Panel = MakePanel(Dir, std::string("p-") + Command);
        TRunOptions Options;
        Options.StateHome = Dir / "state";
        const TRunResult Run = RunCliFast(
            {Command, "--job", Job, "--port", Dir / (std::string("p-") + Command)}, Options);
        ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
        EXPECT_EQ(Run.ExitCode, 1) << Run.Out << Run.Err;
        EXPECT_TRUE(Has(Run.Err, std::string("px80flash-cli: ") + OfflineText)) << Run.Err;
        EXPECT_EQ(Panel->Counters().BytesReceived, 0u);
    }
}

} // namespace
