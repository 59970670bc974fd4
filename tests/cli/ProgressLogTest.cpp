#include "line/ProgressLog.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct TStageCase {
    const char* Name;
    TFlashOptions Options;
    std::vector<TFlashProgress> Stages;
    std::vector<std::string> Written; // lines complete while the session runs
    std::string Open;                 // the line still open at the end
};

// Test names say which case it is; no need for the bytes of the case.
void PrintTo(const TStageCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

std::vector<TFlashProgress> AllStages() {
    return {fpStarted,   fpImageReady, fpSynchronised, fpVersionRead,
            fpIDChecked, fpErased,     fpProgrammed,   fpVerified};
}

class ProgressLogStages : public testing::TestWithParam<TStageCase> {};

TEST_P(ProgressLogStages, WritesEachLineWhenTheNextOneStarts) {
    const TStageCase& Case = GetParam();
    std::vector<std::string> Written;
    TProgressLog Log([&Written](const std::string& Line) { Written.push_back(Line); });
    for (const TFlashProgress Stage : Case.Stages)
        Log.Report(Stage, Case.Options, [] { return std::string("VER.1.00"); });
    EXPECT_EQ(Written, Case.Written);
    EXPECT_EQ(Log.OpenLine(), Case.Open);
    Log.Flush();
    if (!Case.Open.empty()) {
        ASSERT_FALSE(Written.empty());
        EXPECT_EQ(Written.back(), Case.Open);
    }
    EXPECT_EQ(Log.OpenLine(), "");
}

const TFlashOptions Default{ofErase, ofProgram, ofVerify};

INSTANTIATE_TEST_SUITE_P(
    Sessions, ProgressLogStages,
    testing::Values(
        TStageCase{"Default",
                   Default,
                   AllStages(),
                   {"Initialising Communications Interface...Complete",
                    "M16C Flash Version String - VER.1.00", "Verifying Software ID...matched OK",
                    "Erasing flash program area...Erase complete",
                    "Programming Flash Device...Programming complete"},
                   "Verifying Flash Device...OK"},
        TStageCase{"ProgramOff",
                   TFlashOptions{ofErase, ofVerify},
                   AllStages(),
                   {"Initialising Communications Interface...Complete",
                    "M16C Flash Version String - VER.1.00", "Verifying Software ID...matched OK",
                    "Erasing flash program area...Erase complete"},
                   "Verifying Flash Device...OK"},
        TStageCase{"VerifyOff",
                   TFlashOptions{ofErase, ofProgram},
                   AllStages(),
                   {"Initialising Communications Interface...Complete",
                    "M16C Flash Version String - VER.1.00", "Verifying Software ID...matched OK",
                    "Erasing flash program area...Erase complete"},
                   "Programming Flash Device...Programming complete"},
        TStageCase{"IDRefused",
                   Default,
                   {fpStarted, fpImageReady, fpSynchronised, fpVersionRead},
                   {"Initialising Communications Interface...Complete",
                    "M16C Flash Version String - VER.1.00"},
                   "Verifying Software ID..."},
        TStageCase{"PortNotOpened",
                   Default,
                   {fpStarted, fpImageReady},
                   {},
                   "Initialising Communications Interface..."},
        TStageCase{"FailedBeforeImageReady", Default, {fpStarted}, {}, ""},
        TStageCase{"Synched",
                   TFlashOptions{ofSynched, ofErase, ofProgram, ofVerify},
                   {fpStarted, fpImageReady, fpIDChecked, fpErased},
                   {"Initialising Communications Interface...matched OK",
                    "Erasing flash program area...Erase complete"},
                   "Programming Flash Device..."},
        TStageCase{"UnknownStage",
                   Default,
                   {fpStarted, fpImageReady, static_cast<TFlashProgress>(8),
                    static_cast<TFlashProgress>(200)},
                   {},
                   "Initialising Communications Interface..."}),
    [](const testing::TestParamInfo<TStageCase>& Info) { return Info.param.Name; });

TEST(ProgressLog, AsksForTheVersionOnlyWhenItIsRead) {
    int Asked = 0;
    TProgressLog Log(nullptr);
    for (const TFlashProgress Stage : AllStages())
        Log.Report(Stage, Default, [&Asked] {
            ++Asked;
            return std::string("V");
        });
    EXPECT_EQ(Asked, 1);
}

TEST(ProgressLog, OptionsAreTakenAtEachReport) {
    std::vector<std::string> Written;
    TProgressLog Log([&Written](const std::string& Line) { Written.push_back(Line); });
    const auto Version = [] { return std::string("V"); };
    for (const TFlashProgress Stage :
         {fpStarted, fpImageReady, fpSynchronised, fpVersionRead, fpIDChecked, fpErased})
        Log.Report(Stage, Default, Version);
    // Program switched off after the programming line was opened: it stays open.
    Log.Report(fpProgrammed, TFlashOptions{ofErase, ofVerify}, Version);
    EXPECT_EQ(Written.back(), "Programming Flash Device...");
    EXPECT_EQ(Log.OpenLine(), "Verifying Flash Device...");
}

TEST(ProgressLog, MergeLinesComeBeforeTheSessionLines) {
    std::vector<std::string> Written;
    TProgressLog Log([&Written](const std::string& Line) { Written.push_back(Line); });
    Log.Clear();
    Log.Append("Reading program.hex");
    Log.Append("Reading english.hex");
    EXPECT_EQ(Written, std::vector<std::string>{"Reading program.hex"});
    Log.Report(fpStarted, Default, nullptr);
    Log.Report(fpImageReady, Default, nullptr);
    EXPECT_EQ(Written, (std::vector<std::string>{"Reading program.hex", "Reading english.hex"}));
}

TEST(ProgressLog, ReadOfTheDeviceHasItsOwnLastLine) {
    std::vector<std::string> Written;
    TProgressLog Log([&Written](const std::string& Line) { Written.push_back(Line); });
    for (const TFlashProgress Stage :
         {fpStarted, fpImageReady, fpSynchronised, fpVersionRead, fpIDChecked, fpVerified})
        Log.ReportRead(Stage, [] { return std::string("VER.1.00"); });
    Log.Flush();
    EXPECT_EQ(Written, (std::vector<std::string>{"Initialising Communications Interface...Complete",
                                                 "M16C Flash Version String - VER.1.00",
                                                 "Verifying Software ID...matched OK",
                                                 "Reading Flash Device...OK"}));
}

} // namespace
