// px80flash-cli records and report, end to end on a SQLite file of the test's own: import
// of a file with a cut line and duplicates, export of the same lines, the report of them, the
// tables made on purpose, the spool sent, and URLs refused.
#include "CliTestSupport.h"

#include "store/DatabaseTarget.h"
#include "store/RecordRow.h"
#include "store/RecordSpool.h"
#include "store/RecordsDatabase.h"
#include "store/UnitPool.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

using namespace clitest;

namespace {

// Records as a --record file holds them, every field in its place (durations with three
// decimals: export gives them back so).
const std::string Passed =
    R"({"start_time":"2026-05-04T08:00:00.000Z","end_time":"2026-05-04T08:01:00.000Z",)"
    R"("host":"pc1","port":"COM1","device":"/dev/ttyUSB0","speed":38400,)"
    R"("program_file":"prog.hex","program_sha256":"ab","language_files":[],"checksum":"1234",)"
    R"("software_id":"A3-5C-19-77-0D-00-6B","accepted_id":"A3-5C-19-77-0D-00-6B",)"
    R"("boot_version":"VER.1.00","result":"ok","error_code":null,"error_text":null,)"
    R"("duration_seconds":60.000,"pages_programmed":10,"pages_verified":10,"unit":null,)"
    R"("mode":"flash","job_name":"Line 3","job_sha256":"cd","after_lines_error":null,)"
    R"("restored_from":null,"record_id":"11111111-1111-4111-8111-111111111111",)"
    R"("run_id":"22222222-2222-4222-8222-222222222222","unit_data":"1042"})";
const std::string Failed =
    R"({"start_time":"2026-05-04T09:00:00.000Z","end_time":"2026-05-04T09:00:30.000Z",)"
    R"("host":"pc1","port":"COM2","device":"/dev/ttyUSB1","speed":38400,)"
    R"("program_file":"prog.hex","program_sha256":"ab","language_files":[],"checksum":null,)"
    R"("software_id":"A3-5C-19-77-0D-00-6B","accepted_id":null,"boot_version":null,)"
    R"("result":"failed","error_code":5,"error_text":"Erase error","duration_seconds":30.000,)"
    R"("pages_programmed":0,"pages_verified":0,"unit":null,"mode":"flash",)"
    R"("job_name":"Line 3","job_sha256":"cd","after_lines_error":null,"restored_from":null,)"
    R"("record_id":"33333333-3333-4333-8333-333333333333",)"
    R"("run_id":"22222222-2222-4222-8222-222222222222","unit_data":null})";
// From before records had IDs: neither record_id nor run_id, nor a job.
const std::string WithoutId =
    R"({"start_time":"2026-05-04T10:00:00.000Z","end_time":"2026-05-04T10:00:45.000Z",)"
    R"("host":"pc2","port":"COM1","result":"ok","duration_seconds":45.0,"unit":null})";
// Cut off while it was written: no closing brace.
const std::string Cut = R"({"start_time":"2026-05-04T11:00:00.000Z","host":"pc1","result":"o)";

std::string Lines(const std::vector<std::string>& Given) {
    std::string Text;
    for (const std::string& Line : Given)
        Text += Line + "\n";
    return Text;
}

class CliRecords : public testing::Test {
protected:
    TTempDir Dir;
    const std::string Database = "sqlite:" + Dir / "records.db";

    TRunResult Run(const std::vector<std::string>& Arguments) {
        TRunOptions Options;
        Options.StateHome = Dir / "state";
        return RunCli(Arguments, Options);
    }

    // The import of the test's file: three records, a cut line, two lines already there.
    std::string ImportFile() {
        const std::string File = Dir / "old.jsonl";
        WriteFile(File, Lines({Passed, Failed, Cut, Passed, WithoutId, WithoutId}));
        return File;
    }
};

} // namespace

TEST_F(CliRecords, ImportLeavesOutWhatIsThereAndNamesTheCutLine) {
    const std::string File = ImportFile();
    const TRunResult First = Run({"records", "import", "--database", Database, File});
    EXPECT_EQ(First.ExitCode, 1) << First.Err;
    EXPECT_EQ(First.Out, "Imported 3 records, 2 already present, 1 malformed line\n");
    EXPECT_EQ(First.Err, File + ":3: not a JSON object\n");

    // Again: every line is there (the one without an ID by its start, host, port and unit).
    const TRunResult Again = Run({"records", "import", "--database", Database, File});
    EXPECT_EQ(Again.ExitCode, 1);
    EXPECT_EQ(Again.Out, "Imported 0 records, 5 already present, 1 malformed line\n");

    // A clean file imports with exit 0; a file that cannot be read is named, the rest loaded.
    const std::string Clean = Dir / "clean.jsonl";
    WriteFile(Clean, Lines({Passed, ""}));
    const TRunResult Present = Run({"records", "import", "--database", Database, Clean});
    EXPECT_EQ(Present.ExitCode, 0) << Present.Err;
    EXPECT_EQ(Present.Out, "Imported 0 records, 1 already present, 0 malformed lines\n");
    const TRunResult Missing =
        Run({"records", "import", "--database", Database, Dir / "missing.jsonl", Clean});
    EXPECT_EQ(Missing.ExitCode, 1);
    EXPECT_NE(Missing.Err.find(Dir / "missing.jsonl"), std::string::npos) << Missing.Err;
    EXPECT_EQ(Missing.Out, "Imported 0 records, 1 already present, 0 malformed lines\n");

    // Export gives the lines back, oldest first; the line without an ID now has one.
    const TRunResult Export = Run({"records", "export", "--database", Database});
    EXPECT_EQ(Export.ExitCode, 0) << Export.Err;
    const std::vector<std::string> Out = clitest::Lines(Export.Out);
    ASSERT_EQ(Out.size(), 3u) << Export.Out;
    EXPECT_EQ(Out[0], Passed);
    EXPECT_EQ(Out[1], Failed);
    const auto Third = nlohmann::ordered_json::parse(Out[2]);
    EXPECT_EQ(Third["start_time"], "2026-05-04T10:00:00.000Z");
    EXPECT_EQ(Third["host"], "pc2");
    ASSERT_TRUE(Third["record_id"].is_string());
    EXPECT_EQ(Third["record_id"].get<std::string>().size(), 36u);
    EXPECT_EQ(Out[2], RecordRowLine(RecordRowFromLine(Out[2])).substr(0, Out[2].size()));

    // The selection: from 09:30 UTC, and by job (--json means the same lines).
    const TRunResult Since = Run({"records", "export", "--database", Database, "--since",
                                  "2026-05-04T09:30", "--utc", "--json"});
    EXPECT_EQ(Since.ExitCode, 0) << Since.Err;
    EXPECT_EQ(Since.Out, Out[2] + "\n");
    const TRunResult Job =
        Run({"records", "export", "--database", Database, "--job", "Line 3", "--port", "COM2"});
    EXPECT_EQ(Job.Out, Failed + "\n");
}

TEST_F(CliRecords, ReportOfImportedRecords) {
    Run({"records", "import", "--database", Database, ImportFile()});
    const TRunResult Json = Run({"report", "--database", Database, "--json", "--utc"});
    EXPECT_EQ(Json.ExitCode, 0) << Json.Err;
    // Line 3: 1 passed in 08:00:00-09:00:30; the record without a job 1 in 45 s.
    EXPECT_EQ(Json.Out, R"({"groups":[)"
                        R"({"key":"Line 3","downloads":2,"passed":1,"failed":1,"aborted":0,)"
                        R"("yield":0.5,"mean_seconds":45.0,"p95_seconds":60.0,"per_hour":0.99},)"
                        R"({"key":null,"downloads":1,"passed":1,"failed":0,"aborted":0,)"
                        R"("yield":1.0,"mean_seconds":45.0,"p95_seconds":45.0,"per_hour":80.0}],)"
                        R"("causes":[{"error_code":5,"error_text":"Erase error","count":1}]})"
                        "\n");

    const TRunResult ByPort =
        Run({"report", "--database", Database, "--by", "port", "--since", "2026-05-04", "--utc",
             "--until", "2026-05-04T09:30Z", "--json"});
    EXPECT_EQ(ByPort.ExitCode, 0) << ByPort.Err;
    const auto Report = nlohmann::json::parse(ByPort.Out);
    ASSERT_EQ(Report["groups"].size(), 2u) << ByPort.Out;
    EXPECT_EQ(Report["groups"][0]["key"], "COM1");
    EXPECT_EQ(Report["groups"][1]["key"], "COM2");

    const TRunResult Table = Run({"report", "--database", Database, "--station", "pc1"});
    EXPECT_EQ(Table.ExitCode, 0) << Table.Err;
    EXPECT_EQ(Table.Out.rfind("Job ", 0), 0u) << Table.Out;
    EXPECT_NE(Table.Out.find("Line 3  "), std::string::npos) << Table.Out;
    EXPECT_EQ(Table.Out.find("(none)"), std::string::npos) << "pc2's record: " << Table.Out;
    EXPECT_NE(Table.Out.find("50.0%"), std::string::npos) << Table.Out;
    EXPECT_NE(Table.Out.find("Failure causes\n"), std::string::npos) << Table.Out;

    // Nothing selected: exit 0, no groups.
    const TRunResult Empty = Run({"report", "--database", Database, "--job", "none", "--json"});
    EXPECT_EQ(Empty.ExitCode, 0);
    EXPECT_EQ(Empty.Out, "{\"groups\":[],\"causes\":[]}\n");
}

TEST_F(CliRecords, ReportUsesTheSettingsDatabase) {
    Run({"records", "import", "--database", Database, ImportFile()});
    const std::string Config = Dir / "config";
    std::filesystem::create_directories(Config + "/px80flash");
    WriteFile(Config + "/px80flash/px80flash.ini", "[Records]\nDatabase=" + Database + "\n");
    TRunOptions Options;
    Options.StateHome = Dir / "state";
    const TRunResult Result = RunProgram(
        {"/usr/bin/env", "XDG_CONFIG_HOME=" + Config, CliPath(), "report", "--json"}, Options);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_NE(Result.Out.find(R"("key":"Line 3","downloads":2)"), std::string::npos) << Result.Out;
}

TEST_F(CliRecords, BadArgumentsAreUsageErrors) {
    struct TCase {
        std::vector<std::string> Arguments;
        std::string Named; // in the message
    };
    const TCase Cases[] = {
        {{"report", "--since", "tomorrow"}, "'tomorrow'"},
        {{"report", "--until", "2026-02-30"}, "'2026-02-30'"},
        {{"report", "--by", "week"}, "'week'"},
        {{"report", "extra"}, "'extra'"},
        {{"records", "export", "--since", "-8"}, "'-8'"},
        {{"records", "import"}, "records import"},
        {{"records", "frobnicate"}, "'frobnicate'"},
        {{"records"}, "init, import, export, sync or pool"},
        {{"report", "--database", "mysql://host/db"}, "mysql:"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Arguments.back());
        const TRunResult Result = Run(Case.Arguments);
        EXPECT_EQ(Result.ExitCode, 2) << Result.Err;
        EXPECT_NE(Result.Err.find(Case.Named), std::string::npos) << Result.Err;
        EXPECT_EQ(Result.Out, "");
    }
}

TEST_F(CliRecords, PasswordInUrlIsRefusedUnshown) {
    const std::string Url = "postgresql://line3:s3cret@db.example/records";
    for (const std::vector<std::string>& Arguments :
         {std::vector<std::string>{"report", "--database", Url},
          {"records", "init", "--database", Url},
          {"records", "export", "--database", Url},
          {"records", "sync", "--database", Url},
          {"records", "import", "--database", Url, Dir / "old.jsonl"}}) {
        SCOPED_TRACE(Arguments[0] + " " + Arguments[1]);
        const TRunResult Result = Run(Arguments);
        EXPECT_EQ(Result.ExitCode, 2) << Result.Err;
        EXPECT_EQ(Result.Err.find("s3cret"), std::string::npos) << Result.Err;
        EXPECT_EQ(Result.Out, "");
    }
}

TEST_F(CliRecords, InitMakesTheTablesOrSaysWhyNot) {
    const std::string File = Dir / "init.db";
    const TRunResult Ready = Run({"records", "init", "--database", "sqlite:" + File});
    EXPECT_EQ(Ready.ExitCode, 0) << Ready.Err;
    EXPECT_EQ(Ready.Out, "Records database ready: " + File + "\n");
    EXPECT_TRUE(std::filesystem::exists(File));
    const TRunResult Export = Run({"records", "export", "--database", "sqlite:" + File});
    EXPECT_EQ(Export.ExitCode, 0) << Export.Err;
    EXPECT_EQ(Export.Out, "");

    // A file where a folder should be: the database cannot be made.
    WriteFile(Dir / "plain", "x");
    const std::string Impossible = Dir / "plain/records.db";
    for (const std::vector<std::string>& Arguments :
         {std::vector<std::string>{"records", "init"}, {"report"}, {"records", "export"}}) {
        SCOPED_TRACE(Arguments.back());
        std::vector<std::string> Full = Arguments;
        Full.insert(Full.end(), {"--database", "sqlite:" + Impossible});
        const TRunResult Refused = Run(Full);
        EXPECT_EQ(Refused.ExitCode, 1);
        EXPECT_EQ(Refused.Out, "");
        EXPECT_NE(Refused.Err.find(Impossible), std::string::npos) << Refused.Err;
        EXPECT_EQ(clitest::Lines(Refused.Err).size(), 1u) << Refused.Err;
    }
}

TEST_F(CliRecords, SyncSendsTheSpool) {
    const std::string File = Dir / "records.db";
    const std::string SpoolFile = Dir / "state/px80flash/spool.db";
    std::filesystem::create_directories(Dir / "state/px80flash");
    const std::string Unreachable = Dir / "plain/records.db";
    WriteFile(Dir / "plain", "x");
    {
        TRecordSpool Spool(SpoolFile);
        Spool.Add(File, RecordRowFromLine(Passed));
        Spool.Add(File, RecordRowFromLine(Failed));
        Spool.Add(Unreachable, RecordRowFromLine(Passed));
    }
    const TRunResult Sent = Run({"records", "sync", "--database", Database});
    EXPECT_EQ(Sent.ExitCode, 0) << Sent.Err;
    EXPECT_EQ(Sent.Out, "Sent 2 records to " + File + "; none waiting\n");
    EXPECT_EQ(Run({"records", "export", "--database", Database}).Out, Lines({Passed, Failed}));
    const TRunResult Again = Run({"records", "sync", "--database", Database});
    EXPECT_EQ(Again.ExitCode, 0);
    EXPECT_EQ(Again.Out, "Sent 0 records to " + File + "; none waiting\n");

    // The record for a database that cannot be opened keeps waiting.
    const TRunResult Waiting = Run({"records", "sync", "--database", "sqlite:" + Unreachable});
    EXPECT_EQ(Waiting.ExitCode, 1);
    EXPECT_EQ(Waiting.Out, "Sent 0 records to " + Unreachable + "; 1 still waiting\n");
    EXPECT_NE(Waiting.Err.find(Unreachable), std::string::npos);
}

// A pool of unit data as the stations left it: its status, a hand release of a reserved
// value and the refusal of others; and the downloads that carried a value, found by it.
TEST_F(CliRecords, PoolStatusHandReleaseAndTheReportOfAUnit) {
    {
        auto Db = OpenRecordsDatabase(ParseDatabaseTarget(Database));
        Db->Prepare();
        TUnitPools& Pools = UnitPools(*Db);
        const TPoolDefinition Counter = TPoolDefinition::Counter("serials", 1040, 2, 1050);
        for (const char* Id : {"a", "b", "c", "d"})
            Pools.Reserve(Counter, {"pc1", std::string("COM1"), 1, Id});
        ASSERT_TRUE(Pools.MarkUsed("serials", 1040, "a"));
        ASSERT_TRUE(Pools.Void("serials", 1042, "b"));
        ASSERT_TRUE(Pools.Release("serials", 1046, "d"));
    }
    const TRunResult Status = Run({"records", "pool", "serials", "--database", Database});
    EXPECT_EQ(Status.ExitCode, 0) << Status.Err;
    const std::string Name = ParseDatabaseTarget(Database).Name();
    EXPECT_EQ(Status.Out, "Pool serials (counter from 1040 by 2 to 1050) in " + Name +
                              "\nNext value: 1046 (released, goes out before new values)\n"
                              "Used: 1\nReserved: 1\nReleased: 1\nVoid: 1\n");

    const TRunResult Released =
        Run({"records", "pool", "serials", "--database", Database, "--release", "1044"});
    EXPECT_EQ(Released.ExitCode, 0) << Released.Err;
    EXPECT_EQ(Released.Out, "Released 1044 of the pool serials: it goes out again before new "
                            "values\n");
    struct TCase {
        std::vector<std::string> Arguments;
        std::string Says;
    };
    for (const TCase& Case :
         std::vector<TCase>{{{"serials", "--release", "1042"}, "is void"},
                            {{"serials", "--release", "1040"}, "is used"},
                            {{"serials", "--release", "1048"}, "has no value 1048"},
                            {{"others"}, "no unit-data pool \"others\""}}) {
        std::vector<std::string> Arguments = {"records", "pool", "--database", Database};
        Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
        const TRunResult Refused = Run(Arguments);
        EXPECT_EQ(Refused.ExitCode, 1) << Case.Says;
        EXPECT_NE(Refused.Err.find(Case.Says), std::string::npos) << Refused.Err;
        EXPECT_EQ(Refused.Out, "");
    }
    EXPECT_EQ(Run({"records", "pool", "--database", Database}).ExitCode, 2);
    const TRunResult After = Run({"records", "pool", "serials", "--database", Database});
    EXPECT_NE(After.Out.find("Next value: 1044 (released"), std::string::npos) << After.Out;
    EXPECT_NE(After.Out.find("Reserved: 0\nReleased: 2\n"), std::string::npos) << After.Out;

    // The downloads that carried 1042: the passed one imported, none of the others.
    const std::string File = Dir / "unit.jsonl";
    WriteFile(File, Lines({Passed, Failed}));
    ASSERT_EQ(Run({"records", "import", "--database", Database, File}).ExitCode, 0);
    const TRunResult Table = Run({"report", "--unit", "1042", "--database", Database});
    EXPECT_EQ(Table.ExitCode, 0) << Table.Err;
    EXPECT_EQ(Table.Out, "Unit data 1042: 1 download\n"
                         "START TIME                STATION  PORT  UNIT  RESULT  RECORD ID\n"
                         "2026-05-04T08:00:00.000Z  pc1      COM1  -     ok      "
                         "11111111-1111-4111-8111-111111111111\n");
    const TRunResult Json = Run({"report", "--unit", "1042", "--json", "--database", Database});
    EXPECT_EQ(Json.ExitCode, 0) << Json.Err;
    EXPECT_EQ(Json.Out, Passed + "\n");
    const TRunResult None = Run({"report", "--unit", "7", "--database", Database});
    EXPECT_EQ(None.Out, "Unit data 7: 0 downloads\n");
    EXPECT_EQ(Run({"report", "--unit", "7", "--by", "day", "--database", Database}).ExitCode, 2);
}
