// px80flash-cli flash --record: one JSON line per panel download, single and gang.

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace clitest;

namespace {

std::vector<std::string> RangeFlash(const TTempDir& Dir, const std::string& Record) {
    return {"flash",    "--range", "0xFA000-0xFBFFF", "--id", ExampleID,
            "--record", Record,    BlockFile(Dir)};
}

// Every line of the file as a JSON object; a line that is not one fails the test.
std::vector<nlohmann::json> RecordLines(const std::string& FileName) {
    std::vector<nlohmann::json> Records;
    const std::string Text = ReadFile(FileName);
    EXPECT_TRUE(Text.empty() || Text.back() == '\n');
    for (const std::string& Line : Lines(Text)) {
        const nlohmann::json Record = nlohmann::json::parse(Line, nullptr, false);
        EXPECT_TRUE(Record.is_object()) << Line;
        Records.push_back(Record.is_object() ? Record : nlohmann::json::object());
    }
    return Records;
}

// A text field; empty when the field is missing or no text.
std::string Text(const nlohmann::json& Record, const char* Field) {
    const auto Found = Record.find(Field);
    return Found != Record.end() && Found->is_string() ? Found->get<std::string>() : "";
}

// The records by their port.
std::map<std::string, nlohmann::json> ByPort(const std::vector<nlohmann::json>& Records) {
    std::map<std::string, nlohmann::json> Result;
    for (const nlohmann::json& Record : Records) {
        EXPECT_EQ(Result.count(Text(Record, "port")), 0u) << Text(Record, "port");
        Result[Text(Record, "port")] = Record;
    }
    return Result;
}

TEST(CliRecord, OneLinePerPanelDownloadSingleAndGang) {
    TTempDir Dir;
    const std::string Record = Dir / "records.jsonl";
    std::vector<std::unique_ptr<TSimulatedPanel>> Gang;
    Gang.push_back(StartPanel());
    TDeviceOptions EraseError;
    EraseError.EraseError = true;
    Gang.push_back(StartPanel(EraseError));
    auto Single = StartPanel();

    const TRunResult G = RunCliFast(Join(RangeFlash(Dir, Record), PortOptions(Gang)));
    EXPECT_EQ(G.ExitCode, 1) << G.Err;
    const TRunResult S = RunCliFast(Join(RangeFlash(Dir, Record), {"--port", Single->SlavePath()}));
    EXPECT_EQ(S.ExitCode, 0) << S.Err;
    EXPECT_EQ(S.Err, "");

    const std::vector<nlohmann::json> Records = RecordLines(Record);
    ASSERT_EQ(Records.size(), 3u);
    // The single download's line comes last: the gang's were on the disk when it ended.
    EXPECT_EQ(Text(Records.back(), "port"), Single->SlavePath());
    const auto Lines = ByPort(Records);
    ASSERT_EQ(Lines.size(), 3u);
    for (const std::string& Port : {Gang[0]->SlavePath(), Single->SlavePath()}) {
        SCOPED_TRACE(Port);
        const nlohmann::json& Line = Lines.at(Port);
        EXPECT_EQ(Text(Line, "result"), "ok");
        EXPECT_TRUE(Line.at("error_code").is_null());
        EXPECT_EQ(Text(Line, "accepted_id"), ExampleID);
        EXPECT_EQ(Text(Line, "device"), Port);
        EXPECT_EQ(Line.at("pages_programmed"), 32);
        EXPECT_EQ(Line.at("pages_verified"), 32);
        EXPECT_EQ(Line.at("speed"), 38400);
        EXPECT_EQ(Text(Line, "mode"), "standard");
        EXPECT_EQ(Text(Line, "program_file"), Dir / "block.hex");
        EXPECT_EQ(Text(Line, "program_sha256").size(), 64u);
    }
    const nlohmann::json& Failed = Lines.at(Gang[1]->SlavePath());
    EXPECT_EQ(Text(Failed, "result"), "failed");
    EXPECT_EQ(Failed.at("error_code"), 6);
    EXPECT_EQ(Text(Failed, "error_text"), "Erase Failed");
}

TEST(CliRecord, TwoProcessesAppendingAtOnceNeverMixTheirLines) {
    TTempDir Dir;
    const std::string Record = Dir / "records.jsonl";
    std::vector<std::unique_ptr<TSimulatedPanel>> First;
    std::vector<std::unique_ptr<TSimulatedPanel>> Second;
    for (int i = 0; i < 3; ++i) {
        First.push_back(StartPanel());
        Second.push_back(StartPanel());
    }
    TRunResult A;
    std::thread Other([&] { A = RunCliFast(Join(RangeFlash(Dir, Record), PortOptions(First))); });
    const TRunResult B = RunCliFast(Join(RangeFlash(Dir, Record), PortOptions(Second)));
    Other.join();
    EXPECT_EQ(A.ExitCode, 0) << A.Err;
    EXPECT_EQ(B.ExitCode, 0) << B.Err;

    const auto Lines = ByPort(RecordLines(Record));
    EXPECT_EQ(Lines.size(), 6u);
    for (const auto* Panels : {&First, &Second})
        for (const auto& Panel : *Panels) {
            ASSERT_EQ(Lines.count(Panel->SlavePath()), 1u) << Panel->SlavePath();
            EXPECT_EQ(Text(Lines.at(Panel->SlavePath()), "result"), "ok");
        }
}

TEST(CliRecord, ARecordThatCannotBeWrittenIsToldAndFailsTheRun) {
    TTempDir Dir;
    auto Panel = StartPanel();
    const std::string Record = Dir / "missing/records.jsonl";
    const TRunResult R = RunCliFast(Join(RangeFlash(Dir, Record), {"--port", Panel->SlavePath()}));
    EXPECT_EQ(R.ExitCode, 1);
    // The download itself went through; only its record is missing.
    EXPECT_EQ(Lines(R.Out).back(), "Verifying Flash Device...OK");
    EXPECT_EQ(Lines(R.Err), (std::vector<std::string>{"Unable to write to " + Record,
                                                      "hint: the folder " + Dir / "missing" +
                                                          " does not exist"}));
    EXPECT_FALSE(std::filesystem::exists(Dir / "missing"));
}

} // namespace
