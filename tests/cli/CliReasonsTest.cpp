// px80flash-cli against the simulated panel: the reasons it gives beside a failure's own text.
// An ID that the panel refuses names the IDs that were tried and where another comes from; a
// stop says at which stage it came and what it left of the panel.

#include "cli/StopReport.h"
#include "image/SoftwareIds.h"
#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace clitest;

namespace {

// An ID that no line of the supported-ID table holds.
const std::string OtherID = "01-23-45-67-89-AB-CD";

// A panel holding the older example program under OtherID: it refuses every ID but that one.
std::unique_ptr<TSimulatedPanel> PanelWithOtherID() {
    TSimOptions Options;
    Options.BusyScale = 0.01;
    Options.ImageFile = Example("old_program.hex");
    Options.ID = ParseSoftwareIDBytes(OtherID);
    auto Panel = std::make_unique<TSimulatedPanel>(Options);
    Panel->Start();
    return Panel;
}

std::string Joined(const std::vector<std::string>& IDs) {
    std::string Text;
    for (const std::string& ID : IDs)
        Text += (Text.empty() ? "" : ", ") + ID;
    return Text;
}

std::string TriedLine(const std::vector<std::string>& Tried) {
    return std::string(Tried.size() == 1 ? "hint: the software ID tried: "
                                         : "hint: the software IDs tried: ") +
           Joined(Tried);
}

const std::string GiveAnotherID = "hint: give another ID with --id: the ID of the program that the "
                                  "panel holds, which 'px80flash-cli info PROGRAM.hex' prints";
const std::string NotInTable =
    "hint: the panel's program has an ID that this image's table does not hold";

struct TIDCase {
    const char* Name;
    std::vector<std::string> Arguments; // before --port and the files
    bool WholeImage;                    // the example program's image: its table's IDs
    std::vector<std::string> IDs;       // the IDs given with --id, when not WholeImage
};

void PrintTo(const TIDCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class CliIDHints : public testing::TestWithParam<TIDCase> {};

TEST_P(CliIDHints, NameTheIDsTriedAndWhereAnotherComesFrom) {
    const TIDCase& Case = GetParam();
    TTempDir Dir;
    auto Panel = PanelWithOtherID();
    std::vector<std::string> Arguments = Join(Case.Arguments, {"--port", Panel->SlavePath()});
    if (Case.Arguments.front() == "read")
        Arguments = Join(Arguments, {"-o", Dir / "out.hex"});
    else if (Case.WholeImage)
        Arguments = Join(Arguments, {Example("program.hex"), Example("english.hex")});
    else
        Arguments.push_back(BlockFile(Dir));
    const TRunResult R = RunCliFast(Arguments);
    EXPECT_EQ(R.ExitCode, 1) << R.Err;

    std::vector<std::string> Tried = Case.IDs;
    if (Case.WholeImage)
        Tried = FindSoftwareIDs(ImageID(*BuildImage(Example("program.hex")))).IDs;
    ASSERT_FALSE(Tried.empty());
    // The failure's own text stays as it is; the hints follow it.
    EXPECT_EQ(Lines(R.Err),
              (std::vector<std::string>{"Software ID not matched", TriedLine(Tried),
                                        Case.WholeImage ? NotInTable : GiveAnotherID}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliIDHints,
    testing::Values(TIDCase{"ReadWithTwoIDs",
                            {"read", "--id", ExampleID, "--id", "FF-FF-FF-FF-FF-FF-FF"},
                            false,
                            {ExampleID, "FF-FF-FF-FF-FF-FF-FF"}},
                    TIDCase{"ReadWithTheDefaultID", {"read"}, false, {"FF-FF-FF-FF-FF-FF-FF"}},
                    TIDCase{"FlashARange",
                            {"flash", "--range", "0xFA000-0xFBFFF", "--id", ExampleID},
                            false,
                            {ExampleID}},
                    TIDCase{"FlashTheWholeImage", {"flash"}, true, {}},
                    TIDCase{"VerifyTheWholeImage", {"verify"}, true, {}}),
    [](const testing::TestParamInfo<TIDCase>& Info) { return Info.param.Name; });

// A gang tells each panel's hints on its own rows.
TEST(CliIDHints, GangTellsThemForEachPanel) {
    auto First = PanelWithOtherID();
    auto Second = PanelWithOtherID();
    const TRunResult R =
        RunCliFast({"flash", "--port", First->SlavePath(), "--port", Second->SlavePath(),
                    Example("program.hex"), Example("english.hex")});
    EXPECT_EQ(R.ExitCode, 1) << R.Err;
    const std::string Tried =
        TriedLine(FindSoftwareIDs(ImageID(*BuildImage(Example("program.hex")))).IDs);
    for (const auto* Panel : {First.get(), Second.get()})
        for (const std::string& Line : {std::string("Software ID not matched"), Tried, NotInTable})
            EXPECT_NE(R.Err.find(Panel->SlavePath() + ": " + Line + "\n"), std::string::npos)
                << Line << "\n"
                << R.Err;
}

// What a stop left of the panel, by the last stage the session reported: nothing before the
// ID check (no erase has been sent), an incomplete flash from the erase on, a programmed but
// unverified one while verifying. A --range download leaves the rest to its backup's advice.
TEST(CliStop, LinesTellTheStageAndWhatTheStopLeft) {
    TFlashOptions Default;
    Default.Include(ofErase);
    Default.Include(ofProgram);
    Default.Include(ofVerify);
    TFlashOptions NoVerify = Default;
    NoVerify.Exclude(ofVerify);
    const std::string Unchanged = "The panel is unchanged: nothing was erased or programmed.";
    const std::string Unverified = "The panel's flash is programmed but not verified: verify it, "
                                   "or flash it again, before use.";
    struct TCase {
        int Stage;
        TFlashOptions Options;
        bool Ranged;
        std::vector<std::string> Lines;
    };
    const std::vector<TCase> Cases = {
        {-1, Default, false, {"The download was stopped before it reached the panel.", Unchanged}},
        {fpImageReady,
         Default,
         false,
         {"The download was stopped while initialising communications.", Unchanged}},
        {fpVersionRead,
         Default,
         false,
         {"The download was stopped while verifying the software ID.", Unchanged}},
        {fpIDChecked,
         Default,
         false,
         {"The download was stopped while erasing the flash.", FlashIncompleteText}},
        {fpErased,
         Default,
         false,
         {"The download was stopped while programming the flash.", FlashIncompleteText}},
        {fpProgrammed,
         Default,
         false,
         {"The download was stopped while verifying the flash.", Unverified}},
        {fpProgrammed,
         NoVerify,
         false,
         {"The download was stopped after programming the flash.", Unverified}},
        {fpVersionRead,
         Default,
         true,
         {"The download was stopped while verifying the software ID.", Unchanged}},
        {fpErased, Default, true, {"The download was stopped while programming the flash."}},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(StopLines(Case.Stage, Case.Options, Case.Ranged), Case.Lines)
            << Case.Stage << " " << Case.Ranged;
    EXPECT_EQ(std::string(FlashIncompleteText),
              "The panel's flash is incomplete: flash it again before use.");
}

} // namespace
