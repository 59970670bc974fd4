// Stations writing to a real PostgreSQL server of the test's own: the server stopped and
// started while a station programs, and two stations on one database at once. No record is
// lost or doubled, and the database holds exactly the records of the JSON-lines files.
#include "tests/cli/CliTestSupport.h"
#include "tests/support/PgCluster.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace clitest;

namespace {

// A slot of the fixture: a simulated adapter behind a link of its own.
struct TSlot {
    std::string Name;
    std::unique_ptr<TSimulatedPanel> Panel;
};

TSlot MakeSlot(const TTempDir& Dir, const std::string& Name) {
    TSimOptions Options;
    Options.BusyScale = 0.01;
    Options.LinkPath = Dir / Name;
    TSlot Slot{Options.LinkPath, std::make_unique<TSimulatedPanel>(Options)};
    Slot.Panel->Start();
    return Slot;
}

std::size_t Count(const std::string& Text, const std::string& Port, const std::string& What) {
    const std::vector<std::string> All = Lines(Text);
    return static_cast<std::size_t>(std::count(All.begin(), All.end(), Port + ": " + What));
}

std::vector<nlohmann::json> RecordLines(const std::string& File) {
    std::vector<nlohmann::json> Result;
    for (const std::string& Line : Lines(ReadFile(File)))
        Result.push_back(nlohmann::json::parse(Line, nullptr, false));
    return Result;
}

// "record_id run_id unit port result" of each record, sorted: the same text for the same
// records, wherever they are kept.
std::string Summary(const std::vector<nlohmann::json>& Records) {
    std::vector<std::string> Each;
    for (const nlohmann::json& Record : Records)
        Each.push_back(Record.value("record_id", "") + " " + Record.value("run_id", "") + " " +
                       std::to_string(Record.value("unit", 0)) + " " + Record.value("port", "") +
                       " " + Record.value("result", ""));
    std::sort(Each.begin(), Each.end());
    std::string Text;
    for (const std::string& Line : Each)
        Text += Line + "\n";
    return Text;
}

std::string DatabaseSummary(TPgCluster& Cluster, const std::string& Database) {
    const std::string Text = Cluster.Value(
        "SELECT string_agg(record_id || ' ' || run_id || ' ' || unit || ' ' || port || ' ' || "
        "result, E'\\n') FROM downloads",
        Database);
    if (Text == "null" || Text.empty())
        return {};
    // Sorted here, byte by byte as Summary sorts: the server's collation may differ.
    std::vector<std::string> Each = Lines(Text);
    std::sort(Each.begin(), Each.end());
    std::string Sorted;
    for (const std::string& Line : Each)
        Sorted += Line + "\n";
    return Sorted;
}

// Station arguments over one block, with its record file and the database.
std::vector<std::string> Station(const TTempDir& Dir, const std::vector<std::string>& Ports,
                                 const std::string& Record, const std::string& Uri,
                                 const std::string& Units) {
    std::vector<std::string> Arguments{"station"};
    for (const std::string& Port : Ports)
        Arguments = Join(Arguments, {"--port", Port});
    return Join(Arguments, {"--range", "0xFA000-0xFBFFF", "--record", Record, "--database", Uri,
                            "--max-units", Units, BlockFile(Dir)});
}

// Two slots, panels taken off after their PASS and put back after "Panel off". The server
// stops after the first pass and starts again after the third.
TEST(CliDatabasePg, StationWithTheServerStoppedAndStartedLosesAndDoublesNothing) {
    TPgCluster Cluster;
    if (!Cluster.Running())
        GTEST_SKIP() << Cluster.SkipReason();
    Cluster.CreateDatabase("line");
    TTempDir Dir;
    TSlot A = MakeSlot(Dir, "slotA");
    TSlot B = MakeSlot(Dir, "slotB");
    TRunOptions Options;
    Options.StateHome = Dir / "state";
    Options.Timeout = std::chrono::milliseconds(120000);
    std::map<std::string, std::size_t> Passes, Offs;
    std::size_t AllPasses = 0;
    bool Stopped = false, Restarted = false;
    Options.OnOutput = [&](const std::string& Out, int) {
        for (TSlot* Slot : {&A, &B}) {
            if (Count(Out, Slot->Name, "PASS") > Passes[Slot->Name]) {
                ++Passes[Slot->Name];
                ++AllPasses;
                Slot->Panel->Remove();
            }
            if (Count(Out, Slot->Name, "Panel off") > Offs[Slot->Name]) {
                ++Offs[Slot->Name];
                Slot->Panel->Insert(nullptr);
            }
        }
        if (AllPasses >= 1 && !Stopped) {
            Stopped = true;
            Cluster.Stop();
        }
        if (AllPasses >= 3 && !Restarted) {
            Restarted = true;
            Cluster.Start();
        }
    };
    const std::string Record = Dir / "records.jsonl";
    const TRunResult Run =
        RunCliFast(Station(Dir, {A.Name, B.Name}, Record, Cluster.Uri("line"), "6"), Options);
    ASSERT_FALSE(Run.TimedOut) << Run.Out << Run.Err;
    EXPECT_EQ(Run.ExitCode, 0) << Run.Out << Run.Err;
    ASSERT_TRUE(Restarted) << Run.Out << Run.Err;
    // The outage was seen and told.
    EXPECT_NE(Run.Err.find("DATABASE OFFLINE: "), std::string::npos) << Run.Err;

    const std::vector<nlohmann::json> Lines = RecordLines(Record);
    ASSERT_EQ(Lines.size(), 6u);
    EXPECT_EQ(Cluster.Value("SELECT count(*) FROM downloads", "line"), "6");
    EXPECT_EQ(Cluster.Value("SELECT count(DISTINCT record_id) FROM downloads", "line"), "6");
    EXPECT_EQ(DatabaseSummary(Cluster, "line"), Summary(Lines));
}

// Two station processes on one database at once: each run's records under its own run_id,
// units from 1 in each, every record there once.
TEST(CliDatabasePg, TwoStationsShareOneDatabase) {
    TPgCluster Cluster;
    if (!Cluster.Running())
        GTEST_SKIP() << Cluster.SkipReason();
    Cluster.CreateDatabase("plant");
    TTempDir Dir;
    std::vector<TSlot> Slots;
    for (const char* Name : {"a1", "a2", "b1", "b2"})
        Slots.push_back(MakeSlot(Dir, Name));
    TRunOptions Options;
    Options.StateHome = Dir / "state";
    Options.Timeout = std::chrono::milliseconds(120000);
    TRunResult First, Second;
    // Each process has two slots with a panel on: two downloads, one each.
    std::thread Other([&] {
        First = RunCliFast(Station(Dir, {Slots[0].Name, Slots[1].Name}, Dir / "first.jsonl",
                                   Cluster.Uri("plant"), "2"),
                           Options);
    });
    Second = RunCliFast(Station(Dir, {Slots[2].Name, Slots[3].Name}, Dir / "second.jsonl",
                                Cluster.Uri("plant"), "2"),
                        Options);
    Other.join();
    EXPECT_EQ(First.ExitCode, 0) << First.Out << First.Err;
    EXPECT_EQ(Second.ExitCode, 0) << Second.Out << Second.Err;

    std::vector<nlohmann::json> All = RecordLines(Dir / "first.jsonl");
    const std::vector<nlohmann::json> Others = RecordLines(Dir / "second.jsonl");
    ASSERT_EQ(All.size(), 2u);
    ASSERT_EQ(Others.size(), 2u);
    EXPECT_NE(All[0].value("run_id", ""), Others[0].value("run_id", ""));
    for (const std::vector<nlohmann::json>* Run :
         std::initializer_list<const std::vector<nlohmann::json>*>{&All, &Others}) {
        std::set<int> Units;
        for (const nlohmann::json& Record : *Run) {
            EXPECT_EQ(Record.value("run_id", ""), (*Run)[0].value("run_id", ""));
            Units.insert(Record.value("unit", 0));
        }
        EXPECT_EQ(Units, (std::set<int>{1, 2}));
    }
    All.insert(All.end(), Others.begin(), Others.end());
    EXPECT_EQ(Cluster.Value("SELECT count(DISTINCT run_id) FROM downloads", "plant"), "2");
    EXPECT_EQ(DatabaseSummary(Cluster, "plant"), Summary(All));
}

} // namespace
