#include "line/OverallProgress.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using TClock = TOverallProgress::TClock;
using namespace std::chrono_literals;

// What a watcher saw after each report of a session: the stage report or the bar's move, and
// the view then.
struct TSeen {
    std::string Event;
    TOverallView View;
};

// Plays a session's reports as the flash engine makes them: stage reports, and the bar filled
// from 0 to 100 once per stage (Steps moves each), with Tick of time for every move.
class TSessionPlay {
public:
    TSessionPlay(TOverallProgress Progress, TClock::duration Tick)
        : FProgress(std::move(Progress)), FTick(Tick), FNow(TClock::time_point{} + 1h) {}

    void Stage(TFlashProgress Stage) {
        FNow += FTick;
        FProgress.Stage(Stage, FNow);
        Note("stage " + std::to_string(Stage));
    }
    void Bar(int Position) {
        FNow += FTick;
        FProgress.Bar(Position, 0, 100);
        Note("bar " + std::to_string(Position));
    }
    // One stage's bar: to its minimum, then Steps moves up to its maximum.
    void Fill(int Steps) {
        Bar(0);
        for (int i = 1; i <= Steps; ++i)
            Bar(i * 100 / Steps);
    }
    void Connect() {
        for (TFlashProgress Stage : {fpStarted, fpImageReady, fpSynchronised, fpVersionRead})
            this->Stage(Stage);
        Bar(0); // the session's own reset of the bar
        this->Stage(fpIDChecked);
    }

    const std::vector<TSeen>& Seen() const { return FSeen; }
    TOverallProgress& Progress() { return FProgress; }
    TClock::time_point Now() const { return FNow; }
    void Wait(TClock::duration Time) { FNow += Time; }

private:
    void Note(const std::string& Event) { FSeen.push_back({Event, FProgress.View(FNow)}); }

    TOverallProgress FProgress;
    TClock::duration FTick;
    TClock::time_point FNow;
    std::vector<TSeen> FSeen;
};

const TFlashOptions AllOptions{ofErase, ofProgram, ofVerify};

// The percentage never goes back, is 100 only at the last report, and the view then says so.
void ExpectMonotonicTo100AtTheEnd(const std::vector<TSeen>& Seen) {
    ASSERT_FALSE(Seen.empty());
    int Last = 0;
    for (std::size_t i = 0; i < Seen.size(); ++i) {
        const TSeen& S = Seen[i];
        EXPECT_GE(S.View.Percent, Last) << "went back at " << S.Event << " (report " << i << ")";
        Last = S.View.Percent;
        if (i + 1 < Seen.size()) {
            EXPECT_LT(S.View.Percent, 100) << "100 % before the end at " << S.Event;
            EXPECT_FALSE(S.View.Finished);
            EXPECT_GT(S.View.Left.count(), 0) << S.Event;
        }
    }
    EXPECT_EQ(Seen.back().View.Percent, 100);
    EXPECT_TRUE(Seen.back().View.Finished);
    EXPECT_EQ(Seen.back().View.Left.count(), 0);
}

// The view right after the first report that matches Event.
TOverallView After(const std::vector<TSeen>& Seen, const std::string& Event) {
    for (const TSeen& S : Seen)
        if (S.Event == Event)
            return S.View;
    ADD_FAILURE() << "no report " << Event;
    return {};
}

TEST(OverallProgress, WholeFlashIsOneMonotonicProgressThatEndsAtTheLastStage) {
    TSessionPlay Play(TOverallProgress::Download(0xA0000, 0xFFFFF, AllOptions, cb57600), 50ms);
    Play.Connect();
    EXPECT_EQ(Play.Seen().back().View.Stage, "Erasing");
    Play.Stage(fpErased); // erase-all moves no bar
    EXPECT_EQ(Play.Seen().back().View.Stage, "Programming");
    Play.Fill(64);
    Play.Stage(fpProgrammed);
    EXPECT_EQ(Play.Seen().back().View.Stage, "Verifying");
    Play.Fill(64);
    const TOverallView Full = Play.Seen().back().View; // the verify's bar full, not yet reported
    Play.Stage(fpVerified);
    ExpectMonotonicTo100AtTheEnd(Play.Seen());
    EXPECT_EQ(Full.Percent, 99);
    EXPECT_EQ(Play.Seen().back().View.Stage, "Complete");

    // Programming and verifying move about the same bytes: the end of the programming is
    // about half way, not a full bar.
    const int Programmed = After(Play.Seen(), "stage 6").Percent;
    EXPECT_GE(Programmed, 40);
    EXPECT_LE(Programmed, 60);
    // Connecting and erasing move few bytes.
    EXPECT_LE(After(Play.Seen(), "stage 5").Percent, 10);
}

TEST(OverallProgress, RangeWeighsTheReadBackOfPartlyCoveredBlocks) {
    // 0xF9000..0xFC7FF: the end of the 32 KB block 0xF0000 and the start of the top block;
    // both partly covered, read back before they are erased.
    const std::uint32_t Start = 0xF9000;
    const std::uint32_t End = 0xFC7FF;
    TSessionPlay Play(TOverallProgress::Download(Start, End, AllOptions, cb57600), 50ms);
    Play.Connect();
    // Read-back and erases: the bar over the touched blocks, block by block.
    Play.Fill(48);
    Play.Stage(fpErased);
    const int Erased = Play.Seen().back().View.Percent;
    Play.Fill(32);
    Play.Stage(fpProgrammed);
    Play.Fill(32);
    Play.Stage(fpVerified);
    ExpectMonotonicTo100AtTheEnd(Play.Seen());
    // The read-back reads nearly every page of 48 KB, many twice: a large share.
    EXPECT_GE(Erased, 25);
    EXPECT_LE(Erased, 60);

    // A session that only verifies what is there: the same range without the programming.
    TSessionPlay Verify(
        TOverallProgress::Download(Start, End, TFlashOptions{ofErase, ofVerify}, cb57600), 50ms);
    Verify.Connect();
    Verify.Fill(48);
    Verify.Stage(fpErased);
    Verify.Stage(fpProgrammed);
    Verify.Fill(32);
    Verify.Stage(fpVerified);
    ExpectMonotonicTo100AtTheEnd(Verify.Seen());
    for (const TSeen& S : Verify.Seen())
        EXPECT_NE(S.View.Stage, "Programming") << "a stage the options leave out, at " << S.Event;

    // Without the verify: no "Verifying" between the programming and the end.
    TSessionPlay NoVerify(
        TOverallProgress::Download(Start, End, TFlashOptions{ofErase, ofProgram}, cb57600), 50ms);
    NoVerify.Connect();
    NoVerify.Fill(48);
    NoVerify.Stage(fpErased);
    NoVerify.Fill(32);
    NoVerify.Stage(fpProgrammed);
    EXPECT_EQ(NoVerify.Seen().back().View.Stage, "Programming");
    EXPECT_EQ(NoVerify.Seen().back().View.Percent, 99);
    NoVerify.Stage(fpVerified);
    ExpectMonotonicTo100AtTheEnd(NoVerify.Seen());
}

TEST(OverallProgress, ReadOrVerifySessionIsOneStageAfterTheConnection) {
    for (const bool Verify : {false, true}) {
        TSessionPlay Play(TOverallProgress::Read(0xFA000, 0xFBFFF, cb38400, Verify), 20ms);
        Play.Connect();
        EXPECT_EQ(Play.Seen().back().View.Stage, Verify ? "Verifying" : "Reading");
        Play.Fill(32);
        Play.Stage(fpVerified);
        ExpectMonotonicTo100AtTheEnd(Play.Seen());
    }
}

TEST(OverallProgress, SessionThatStopsEarlyNeverShows100) {
    // A failure in the programming: no more reports.
    TSessionPlay Play(TOverallProgress::Download(0xA0000, 0xFFFFF, AllOptions, cb57600), 50ms);
    Play.Connect();
    Play.Stage(fpErased);
    Play.Fill(100);
    EXPECT_LT(Play.Seen().back().View.Percent, 60);
    EXPECT_FALSE(Play.Seen().back().View.Finished);
}

TEST(OverallProgress, TimeLeftStartsFromTheLineSpeedAndLearnsTheSessionsRate) {
    // 8 KB at 9600 bit/s: 32 pages programmed and 32 read, each about 0.3 s on the line.
    const auto Plan = [] {
        return TOverallProgress::Download(0xFA000, 0xFBFFF, AllOptions, cb9600);
    };
    TOverallProgress Fresh = Plan();
    const TClock::time_point T0{};
    Fresh.Stage(fpStarted, T0);
    const auto First = Fresh.View(T0).Left;
    EXPECT_GE(First.count(), 15);
    EXPECT_LE(First.count(), 40);
    // The same plan at 57600 bit/s is much shorter: the estimate follows the line's speed.
    TOverallProgress Fast = TOverallProgress::Download(0xFA000, 0xFBFFF, AllOptions, cb57600);
    Fast.Stage(fpStarted, T0);
    EXPECT_LT(Fast.View(T0).Left.count() * 2, First.count());

    // A session that runs three times slower than the line's speed allows: half way through,
    // the time left is about the time it took so far.
    TOverallProgress Slow = Plan();
    Slow.Stage(fpStarted, T0);
    Slow.Stage(fpIDChecked, T0);
    Slow.Bar(0, 0, 100);
    Slow.Stage(fpErased, T0);
    Slow.Bar(50, 0, 100); // about half way: the programming's middle
    const double Half = Slow.Fraction();
    const auto Taken = std::chrono::seconds(static_cast<long long>(3 * First.count() * Half));
    const auto Left = Slow.View(T0 + Taken).Left;
    const double Expected = static_cast<double>(Taken.count()) * (1 - Half) / Half;
    EXPECT_NEAR(static_cast<double>(Left.count()), Expected, Expected * 0.15 + 1);
    // And as it goes on at that rate, the time left goes down.
    Slow.Bar(100, 0, 100);
    Slow.Stage(fpProgrammed, T0);
    Slow.Bar(50, 0, 100);
    const auto Later =
        std::chrono::seconds(static_cast<long long>(3 * First.count() * Slow.Fraction()));
    EXPECT_LT(Slow.View(T0 + Later).Left, Left);
}

TEST(OverallProgress, TimeLeftText) {
    EXPECT_EQ(TimeLeftText(0s), "00:00 left");
    EXPECT_EQ(TimeLeftText(72s), "01:12 left");
    EXPECT_EQ(TimeLeftText(3725s), "62:05 left");
}

} // namespace
