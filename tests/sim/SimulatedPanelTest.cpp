// The panel on a pseudo-terminal, driven with hand-written byte sequences from the host's end.

#include "HostLine.h"
#include "TempDir.h"

#include "core/Exception.h"
#include "image/BinaryImage.h"
#include "sim/SimulatedPanel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Long enough for a reply that is coming; used to show that none comes.
constexpr auto Quiet = 150ms;

// Twelve-byte ID check whose last seven bytes are all 0xFF; a panel with no ID set accepts it
// (status second byte 0x0C afterwards), while a panel given an ID refuses it (0x04).
const Bytes ErasedIDCheck{0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Same first five bytes as ErasedIDCheck; the last seven equal the ID that
// ProgrammedPanelRefusesUntilIDCheckPasses gives the panel, so that panel accepts it.
const Bytes PanelIDCheck{0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x00};

Bytes Pattern(std::uint8_t Seed) {
    Bytes Data(256);
    // Only the low eight bits of i * 13 survive the cast, and because 13 is odd they take each
    // value 0 to 255 exactly once, so every page holds each byte value once and a shifted or
    // dropped byte shows. Example for seed 0x5A: byte 1 is 0x5A ^ 0x0D = 0x57.
    for (std::size_t i = 0; i < Data.size(); ++i)
        Data[i] = static_cast<std::uint8_t>(Seed ^ (i * 13));
    return Data;
}

// The page address goes out as its bits 8-15, then 16-23; bits 0-7 are dropped, so Page must be a
// multiple of 256. For 0xF8100 the command is 0x41, 0x81, 0x0F and then the data, 259 bytes for a
// full page.
Bytes PageProgram(std::uint32_t Page, const Bytes& Data) {
    Bytes Command(3 + Data.size());
    Command[0] = 0x41;
    Command[1] = static_cast<std::uint8_t>(Page >> 8);
    Command[2] = static_cast<std::uint8_t>(Page >> 16);
    std::copy(Data.begin(), Data.end(), Command.begin() + 3);
    return Command;
}

// Three-byte read request with the same address encoding as PageProgram; the panel answers with
// the 256 bytes of that page.
Bytes PageRead(std::uint32_t Page) {
    return {0xFF, static_cast<std::uint8_t>(Page >> 8), static_cast<std::uint8_t>(Page >> 16)};
}

// Default options with BusyScale at 0.01, for tests that erase or program without measuring how
// long it takes.
TSimOptions FastOptions() {
    TSimOptions Options;
    Options.BusyScale = 0.01;
    return Options;
}

// Synchronises at 9600 and switches to Baud as the programmer does.
void Synchronise(THostLine& Host, std::uint8_t BaudCommand = 0xB3, std::uint32_t Baud = 57600) {
    // The baud command is echoed at 9600 before the panel switches, so the host changes speed only
    // after reading the echo. ASSERT failures here return from this helper only, not from the
    // calling test.
    ASSERT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});
    ASSERT_EQ(Host.Exchange({BaudCommand}, 1), Bytes{BaudCommand});
    Host.SetSpeed(Baud);
}

TEST(SimulatedPanel, WholeSessionByteForByte) {
    TSimulatedPanel Panel(FastOptions());
    Panel.Start();
    THostLine Host(Panel.SlavePath());

    Synchronise(Host);
    EXPECT_EQ(Host.Exchange({0xFB}, 8), (Bytes{'V', 'E', 'R', '.', '1', '.', '0', '0'}));
    // An ID check gets no reply; the status that follows shows whether it passed.
    EXPECT_TRUE(Host.Exchange(ErasedIDCheck, 1, Quiet).empty());
    EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x0C}));
    // Three commands in one write: 0x50, 0x75, then 0x20 with address bytes 0x80, 0x0F (block
    // 0xF8000) and a trailing 0xD0. Commands lists them as separate entries.
    EXPECT_TRUE(Host.Exchange({0x50, 0x75, 0x20, 0x80, 0x0F, 0xD0}, 1, Quiet).empty());
    EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x0C}));
    // A page program gets no reply either; the next status checks it.
    Host.Write(PageProgram(0xF8100, Pattern(0x5A)));
    EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x0C}));
    EXPECT_EQ(Host.Exchange(PageRead(0xF8100), 256), Pattern(0x5A));
    // The erase cleared the whole block, so the unprogrammed page at its start reads back as 0xFF.
    EXPECT_EQ(Host.Exchange(PageRead(0xF8000), 256), Bytes(256, 0xFF));

    TSimCounters Counters = Panel.Counters();
    std::vector<std::uint8_t> Codes;
    for (const TCommandRecord& Command : Counters.Commands)
        Codes.push_back(Command.Code);
    EXPECT_EQ(Codes, (Bytes{0xB0, 0xB3, 0xFB, 0xF5, 0x70, 0x50, 0x75, 0x20, 0x70, 0x41, 0x70, 0xFF,
                            0xFF}));
    // Index 7 is the 0x20 erase, its address taken from the bytes 0x80, 0x0F sent with it.
    EXPECT_EQ(Counters.Commands[7].Address, 0xF8000u);
    EXPECT_EQ(Counters.ErasedBlocks, std::vector<std::uint32_t>{0xF8000});
    EXPECT_EQ(Counters.PageReads, (std::map<std::uint32_t, int>{{0xF8000, 1}, {0xF8100, 1}}));
    EXPECT_EQ(Counters.PagePrograms, (std::map<std::uint32_t, int>{{0xF8100, 1}}));
    // The starting 9600 is not listed, only the one switch.
    EXPECT_EQ(Counters.DeviceSpeeds, std::vector<std::uint32_t>{57600});
    ASSERT_GE(Counters.LineSpeeds.size(), 2u);
    EXPECT_EQ(Counters.LineSpeeds.back(), 57600u);
    // Sum in sending order: 0xB0 and 0xB3, 0xFB, the 12-byte ID check, a status, the 6-byte erase,
    // a status, the 259-byte program, a status, and two 3-byte reads.
    EXPECT_EQ(Counters.BytesReceived, 2u + 1 + 12 + 1 + 6 + 1 + 259 + 1 + 3 + 3);
    // Two echoes, the 8-byte version, three 2-byte statuses and two full pages.
    EXPECT_EQ(Counters.BytesSent, 2u + 8 + 2 + 2 + 2 + 256 + 256);
    EXPECT_EQ(Counters.BytesGarbled, 0u);

    Bytes Flash = Panel.Flash();
    // Flash() starts at address 0xA0000, so page 0xF8100 sits at offset 0x58100.
    EXPECT_EQ(Bytes(Flash.begin() + 0x58100, Flash.begin() + 0x58200), Pattern(0x5A));
    EXPECT_EQ(Panel.DeviceBaud(), 57600u);
}

TEST(SimulatedPanel, EachBaudCommandSwitchesAfterItsEcho) {
    struct TCase {
        std::uint8_t Command;
        std::uint32_t Baud;
    };
    for (TCase Case : {TCase{0xB0, 9600}, TCase{0xB1, 19200}, TCase{0xB2, 38400},
                       TCase{0xB3, 57600}, TCase{0xB4, 115200}}) {
        SCOPED_TRACE(Case.Baud);
        // Each case gets a fresh panel with default options, starting again at 9600.
        TSimulatedPanel Panel;
        Panel.Start();
        THostLine Host(Panel.SlavePath());
        Synchronise(Host, Case.Command, Case.Baud);
        // The status is answered at the new speed; with no ID check sent, its second byte is 0x00.
        EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x00}));
        EXPECT_EQ(Panel.DeviceBaud(), Case.Baud);
    }
}

TEST(SimulatedPanel, HostThatKeepsTheOldSpeedIsNotUnderstood) {
    TSimulatedPanel Panel;
    Panel.Start();
    THostLine Host(Panel.SlavePath());
    ASSERT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});
    ASSERT_EQ(Host.Exchange({0xB2}, 1), Bytes{0xB2}); // echo still at 9600
    // The panel is already at 38400, so the 0xFB sent at 9600 arrives as one garbled byte and
    // nothing answers it.
    EXPECT_TRUE(Host.Exchange({0xFB}, 8, Quiet).empty());
    EXPECT_EQ(Panel.Counters().BytesGarbled, 1u);
    Host.SetSpeed(38400);
    EXPECT_EQ(Host.Exchange({0xFB}, 8).size(), 8u);
}

TEST(SimulatedPanel, HostAtWrongSpeedCannotSynchronise) {
    TSimulatedPanel Panel;
    Panel.Start();
    // The host opens at 57600 while the panel listens at 9600; all 17 bytes, the 0xB0 and sixteen
    // zeros, count as garbled.
    THostLine Host(Panel.SlavePath(), 57600);
    EXPECT_TRUE(Host.Exchange({0xB0}, 1, Quiet).empty());
    EXPECT_TRUE(Host.Exchange(Bytes(16, 0x00), 1, Quiet).empty());
    EXPECT_FALSE(Panel.Synchronised());
    EXPECT_EQ(Panel.Counters().BytesGarbled, 17u);
}

TEST(SimulatedPanel, ProgrammedPanelRefusesUntilIDCheckPasses) {
    TSimOptions Options = FastOptions();
    // Setting an ID makes the panel demand a matching ID check; PanelIDCheck carries these seven
    // bytes.
    Options.ID = TSoftwareIDBytes{0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x00};
    TSimulatedPanel Panel(Options);
    // Written before Start, so the panel comes up already programmed.
    Panel.WriteFlash(0xA0000, Pattern(1));
    Panel.Start();
    const Bytes Before = Panel.Flash();
    THostLine Host(Panel.SlavePath());
    Synchronise(Host);

    // Until the ID check passes, the read, the program, both erase sequences and the wrong ID
    // check get no reply and change nothing.
    EXPECT_TRUE(Host.Exchange(PageRead(0xA0000), 1, Quiet).empty());
    Host.Write(PageProgram(0xA0100, Bytes(256, 0x00)));
    Host.Write({0x50, 0x75, 0x20, 0x00, 0x0A, 0xD0});
    Host.Write({0x50, 0x75, 0xA7, 0xD0});
    EXPECT_TRUE(Host.Exchange(ErasedIDCheck, 1, Quiet).empty());
    // The refused check leaves the status second byte at 0x04 instead of 0x0C.
    EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x04}));
    EXPECT_EQ(Panel.Flash(), Before);
    EXPECT_TRUE(Panel.Counters().ErasedBlocks.empty());

    Host.Write(PanelIDCheck);
    // The matching check raises it to 0x0C and unlocks reads.
    EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x0C}));
    EXPECT_EQ(Host.Exchange(PageRead(0xA0000), 256), Pattern(1));
}

TEST(SimulatedPanel, ProgrammingAndsWithTheFlash) {
    TSimulatedPanel Panel(FastOptions());
    // Preloads 0xF0 so programming can only clear bits: 0xF0 & 0x3C reads back as 0x30.
    Panel.WriteFlash(0xC0000, Bytes(256, 0xF0));
    Panel.Start();
    THostLine Host(Panel.SlavePath());
    Synchronise(Host);
    Host.Write(ErasedIDCheck);
    Host.Write(PageProgram(0xC0000, Bytes(256, 0x3C)));
    // The page did not come out as sent, so the first status byte is 0x90, as in the program error
    // fault below.
    EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x90, 0x0C}));
    EXPECT_EQ(Host.Exchange(PageRead(0xC0000), 256), Bytes(256, 0x30));
    // 0x50 clears that status. Programming 0x10 over 0x30 gives 0x30 & 0x10 = 0x10, which matches
    // what was sent, so the status returns to 0x80.
    Host.Write({0x50});
    Host.Write(PageProgram(0xC0000, Bytes(256, 0x10)));
    EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x0C}));
    // Offset 0x20000 is address 0xC0000.
    EXPECT_EQ(Panel.Flash()[0x20000], 0x10);
}

TEST(SimulatedPanel, StatusRequestWhileErasingIsAnsweredAfterwardsAndMoreBytesAreLost) {
    TSimOptions Options;
    // BusyScale is left at its default, so erasing the 64K block at 0xB0000 takes the full 200 ms.
    Options.EraseTimePer64K = 200ms;
    TSimulatedPanel Panel(Options);
    Panel.Start();
    THostLine Host(Panel.SlavePath());
    Synchronise(Host);
    // The whole request goes out at once: 70 waits in the UART, the rest overruns it.
    Host.Write({0x50, 0x75, 0x20, 0x00, 0x0B, 0xD0, 0x70, 0x70, 0xFB});
    // The reply to the first 0x70 comes only after the erase, and is 0x80 0x00 because no ID check
    // was sent.
    EXPECT_EQ(Host.Read(2, 1000ms), (Bytes{0x80, 0x00}));
    // The second 0x70 and the 0xFB were lost, are counted in BytesLost, and get nothing.
    EXPECT_TRUE(Host.Read(1, Quiet).empty());
    TSimCounters Counters = Panel.Counters();
    EXPECT_EQ(Counters.BytesLost, 2u);
    ASSERT_GE(Counters.Commands.size(), 2u);
    const TCommandRecord& Erase = Counters.Commands[Counters.Commands.size() - 2];
    const TCommandRecord& Status = Counters.Commands.back();
    EXPECT_EQ(Erase.Code, 0x20);
    EXPECT_EQ(Status.Code, 0x70);
    // Taken when the erase was over, not when it arrived.
    EXPECT_GE(Status.Time - Erase.Time, 200ms);
}

TEST(SimulatedPanel, ClosingThePortDoesNotHangUpTheLine) {
    TSimulatedPanel Panel;
    Panel.Start();
    {
        THostLine Host(Panel.SlavePath());
        ASSERT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});
    }
    // The panel kept its state when the first host closed: the status is answered without a new
    // 0xB0.
    THostLine Again(Panel.SlavePath());
    EXPECT_EQ(Again.Exchange({0x70}, 2), (Bytes{0x80, 0x00}));
    EXPECT_FALSE(Panel.HungUp());
}

TEST(SimulatedPanel, ResetRestartsAtNineThousandSixHundred) {
    TSimulatedPanel Panel;
    Panel.Start();
    THostLine Host(Panel.SlavePath());
    Synchronise(Host);
    // The panel stays at 57600, so a 0xB0 sent at 9600 goes unanswered until Reset brings it back
    // to 9600.
    Host.SetSpeed(9600);
    EXPECT_TRUE(Host.Exchange({0xB0}, 1, Quiet).empty());
    Panel.Reset();
    EXPECT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});
}

TEST(SimulatedPanel, RestartDropsTheBytesInFlightBothWays) {
    TSimOptions Options;
    // Pace makes each byte take its time on the line, which leaves bytes in flight when Reset
    // comes.
    Options.Pace = true;
    Options.BusyScale = 0;
    TSimulatedPanel Panel(Options);
    Panel.Start();
    THostLine Host(Panel.SlavePath());
    ASSERT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});

    // Three page programs take 0.8 s to cross the line at 9600 bit/s: most of them are still
    // on their way when the CPU restarts, and nothing of them reaches the restarted CPU.
    Bytes Programs;
    // 3 × 259 = 777 bytes, or 7770 bits, about 0.81 s at 9600.
    for (std::uint32_t Page : {0xA0000, 0xA0100, 0xA0200}) {
        Bytes Command = PageProgram(Page, Bytes(256, 0x5A));
        Programs.insert(Programs.end(), Command.begin(), Command.end());
    }
    Host.Write(Programs);
    Panel.Reset();
    EXPECT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});
    // Only a small part of the 777 bytes may have been received, and no page program completed.
    EXPECT_LT(Panel.Counters().BytesReceived, 200u);
    EXPECT_TRUE(Panel.Counters().PagePrograms.empty());

    // Two page reads: 512 reply bytes that take 0.53 s; the restart cuts them off.
    Bytes Reads = PageRead(0xA0000);
    Bytes Second = PageRead(0xA0100);
    Reads.insert(Reads.end(), Second.begin(), Second.end());
    // Waiting for the first reply byte, the erased flash's 0xFF, makes sure the reply is under way
    // before Reset.
    ASSERT_EQ(Host.Exchange(Reads, 1), Bytes{0xFF});
    Panel.Reset();
    // Whatever of the 512 bytes had already been sent may still arrive, but most must be cut off.
    EXPECT_LT(Host.Read(512, Quiet).size(), 200u);
    EXPECT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});
    // No stale reply bytes follow the new echo.
    EXPECT_TRUE(Host.Read(1, Quiet).empty());
}

// One fault each: what the host sends and what it must (not) get back.
TEST(SimulatedPanel, Faults) {
    // The captureless lambdas in the table convert to these plain function pointers.
    struct TCase {
        const char* Name;
        void (*Configure)(TSimOptions&);
        void (*Check)(THostLine&);
    };
    const TCase Cases[] = {
        {"silent from the start", [](TSimOptions& O) { O.SilentFromStart = true; },
         [](THostLine& Host) {
             EXPECT_TRUE(Host.Exchange({0xB0}, 1, Quiet).empty());
             EXPECT_TRUE(Host.Exchange(Bytes(16, 0x00), 1, Quiet).empty());
         }},
        {"needs sixteen zeros", [](TSimOptions& O) { O.NeedZeroBytes = true; },
         [](THostLine& Host) {
             EXPECT_TRUE(Host.Exchange({0xB0}, 1, Quiet).empty());
             EXPECT_TRUE(Host.Exchange(Bytes(15, 0x00), 1, Quiet).empty());
             // Only the sixteenth zero gets an answer, 0xB0; after it the baud command 0xB1 is
             // echoed normally.
             EXPECT_EQ(Host.Exchange({0x00}, 1), Bytes{0xB0});
             EXPECT_EQ(Host.Exchange({0xB1}, 1), Bytes{0xB1});
         }},
        {"silent after the zeros", [](TSimOptions& O) { O.SilentAfterZeroBytes = true; },
         [](THostLine& Host) {
             EXPECT_TRUE(Host.Exchange({0xB0}, 1, Quiet).empty());
             EXPECT_TRUE(Host.Exchange(Bytes(16, 0x00), 1, Quiet).empty());
             // Nothing is answered, neither before nor after the sixteen zeros.
             EXPECT_TRUE(Host.Exchange({0xB0}, 1, Quiet).empty());
         }},
        {"wrong baud echo twice", [](TSimOptions& O) { O.WrongBaudEchoes = 2; },
         [](THostLine& Host) {
             ASSERT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});
             for (int i = 0; i < 2; ++i) {
                 // Each wrong echo is a single byte other than 0xB3; the third try is echoed
                 // correctly.
                 Bytes Echo = Host.Exchange({0xB3}, 1);
                 ASSERT_EQ(Echo.size(), 1u);
                 EXPECT_NE(Echo[0], 0xB3);
             }
             EXPECT_EQ(Host.Exchange({0xB3}, 1), Bytes{0xB3});
         }},
        {"short version", [](TSimOptions& O) { O.ShortVersion = true; },
         [](THostLine& Host) {
             Synchronise(Host);
             // Quiet lets the Exchange return with the seven bytes that came instead of eight.
             EXPECT_EQ(Host.Exchange({0xFB}, 8, Quiet).size(), 7u);
         }},
        {"every ID refused", [](TSimOptions& O) { O.RefuseAllIDs = true; },
         [](THostLine& Host) {
             Synchronise(Host);
             Host.Write(ErasedIDCheck);
             // Even the check that an unprogrammed panel accepts is refused, leaving 0x04.
             EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x04}));
         }},
        {"erase error", [](TSimOptions& O) { O.EraseError = true; },
         [](THostLine& Host) {
             Synchronise(Host);
             Host.Write(ErasedIDCheck);
             Host.Write({0x50, 0x75, 0x20, 0x00, 0x0A, 0xD0});
             // The first status byte 0xA0 marks the failed erase; 0x50 clears it back to 0x80.
             EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0xA0, 0x0C}));
             Host.Write({0x50});
             EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x0C}));
         }},
        {"program error on one page", [](TSimOptions& O) { O.ProgramErrorPage = 0xA0100; },
         [](THostLine& Host) {
             Synchronise(Host);
             Host.Write(ErasedIDCheck);
             // Page 0xA0000 programs normally; only the page set in ProgramErrorPage yields 0x90.
             Host.Write(PageProgram(0xA0000, Pattern(2)));
             EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x0C}));
             Host.Write(PageProgram(0xA0100, Pattern(2)));
             EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x90, 0x0C}));
         }},
        {"bad read-back twice",
         [](TSimOptions& O) {
             // Page 0xFFF00 goes out as address bytes 0xFF, 0x0F.
             O.BadReadPage = 0xFFF00;
             O.BadReadCount = 2;
             O.BadReadOffset = 100;
         },
         [](THostLine& Host) {
             Synchronise(Host);
             Host.Write(ErasedIDCheck);
             for (int i = 0; i < 2; ++i) {
                 Bytes Page = Host.Exchange(PageRead(0xFFF00), 256);
                 ASSERT_EQ(Page.size(), 256u);
                 // The byte at BadReadOffset reads 0x00 while its neighbour keeps the erased 0xFF.
                 // After BadReadCount bad reads, the page reads correctly.
                 EXPECT_EQ(Page[100], 0x00);
                 EXPECT_EQ(Page[99], 0xFF);
             }
             EXPECT_EQ(Host.Exchange(PageRead(0xFFF00), 256), Bytes(256, 0xFF));
         }},
        {"status withheld twice after one",
         [](TSimOptions& O) {
             O.WithholdStatusAfter = 1;
             O.WithholdStatus = 2;
         },
         [](THostLine& Host) {
             Synchronise(Host);
             // The first status is answered, the next two are withheld, and the fourth is answered
             // again.
             EXPECT_EQ(Host.Exchange({0x70}, 2).size(), 2u);
             EXPECT_TRUE(Host.Exchange({0x70}, 1, Quiet).empty());
             EXPECT_TRUE(Host.Exchange({0x70}, 1, Quiet).empty());
             EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x00}));
         }},
    };
    // Each case gets a fresh panel and host, built from FastOptions plus that case's own change.
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSimOptions Options = FastOptions();
        Case.Configure(Options);
        TSimulatedPanel Panel(Options);
        Panel.Start();
        THostLine Host(Panel.SlavePath());
        Case.Check(Host);
    }
}

TEST(SimulatedPanel, LineHungUpAfterKBytes) {
    TSimOptions Options;
    // The line dies once the panel has received two bytes.
    Options.HangUpAfterBytes = 2;
    TSimulatedPanel Panel(Options);
    Panel.Start();
    THostLine Host(Panel.SlavePath());
    ASSERT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});
    // The second byte is still answered, then the line goes dead.
    EXPECT_EQ(Host.Exchange({0xB2}, 1), Bytes{0xB2});
    Host.SetSpeed(38400);
    // This 0xFB is never received: BytesReceived stays at 2, and the host's read ends on the
    // hang-up with nothing.
    Host.Write({0xFB});
    EXPECT_TRUE(Host.Read(8, 1000ms).empty());
    EXPECT_TRUE(Host.HungUp());
    EXPECT_TRUE(Panel.HungUp());
    EXPECT_EQ(Panel.Counters().BytesReceived, 2u);
}

TEST(SimulatedPanel, LinkPointsAtTheTerminalUntilStop) {
    TTempDir Dir;
    std::string Link = Dir.Path() + "/COM1";
    TSimOptions Options;
    Options.LinkPath = Link;
    TSimulatedPanel Panel(Options);
    Panel.Start();
    // readlink adds no terminating zero, so the buffer starts zeroed and at most its size minus
    // one bytes are read.
    char Target[256] = {};
    ASSERT_GT(::readlink(Link.c_str(), Target, sizeof(Target) - 1), 0);
    EXPECT_EQ(std::string(Target), Panel.SlavePath());
    {
        THostLine Host(Link);
        EXPECT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});
    }
    Panel.Stop();
    struct stat Info {};
    // Stop removed the link, so lstat fails.
    EXPECT_NE(::lstat(Link.c_str(), &Info), 0);
}

TEST(SimulatedPanel, TranscriptAndLogHoldEveryByteEachWay) {
    TTempDir Dir;
    TSimOptions Options;
    Options.LogFile = Dir.Path() + "/line.log";
    // KeepTranscript keeps each byte in memory, and LogFile writes the bytes out as text.
    Options.KeepTranscript = true;
    TSimulatedPanel Panel(Options);
    Panel.Start();
    {
        THostLine Host(Panel.SlavePath());
        Synchronise(Host, 0xB1, 19200);
        // The host drops back to 9600 while the panel runs at 19200, so the 0x70 arrives garbled
        // and gets no reply.
        Host.SetSpeed(9600);
        Host.Exchange({0x70}, 2, Quiet);
    }
    // Taken before Stop.
    std::vector<TTranscriptEntry> Transcript = Panel.Transcript();
    Panel.Stop();
    // Five entries: 0xB0 and its echo, 0xB1 and its echo (sent before the switch and so not
    // garbled), and the garbled 0x70, which keeps the value the host sent.
    ASSERT_EQ(Transcript.size(), 5u);
    EXPECT_TRUE(Transcript[0].FromHost);
    EXPECT_EQ(Transcript[0].Value, 0xB0);
    EXPECT_FALSE(Transcript[1].FromHost);
    EXPECT_EQ(Transcript[3].Value, 0xB1);
    EXPECT_FALSE(Transcript[3].Garbled);
    EXPECT_EQ(Transcript[4].Value, 0x70);
    EXPECT_TRUE(Transcript[4].Garbled);
    for (std::size_t i = 1; i < Transcript.size(); ++i)
        EXPECT_GE(Transcript[i].Time, Transcript[i - 1].Time);

    std::ifstream File(Options.LogFile);
    std::stringstream Text;
    Text << File.rdbuf();
    // Log lines show the direction and the byte in upper-case hex, with "garbled" after a byte
    // that arrived at the wrong speed.
    EXPECT_NE(Text.str().find("host->panel B0"), std::string::npos);
    EXPECT_NE(Text.str().find("panel->host B1"), std::string::npos);
    EXPECT_NE(Text.str().find("host->panel 70 garbled"), std::string::npos);
}

TEST(SimulatedPanel, PacedLineTakesTenBitTimesPerByte) {
    TSimOptions Options;
    Options.Pace = true;
    TSimulatedPanel Panel(Options);
    Panel.Start();
    THostLine Host(Panel.SlavePath());
    ASSERT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});
    // The clock starts after synchronising, so only the read is timed.
    auto Start = TSimClock::now();
    // 256 bytes back at 9600 bit/s cannot arrive in less than 266 ms.
    EXPECT_EQ(Host.Exchange(PageRead(0xA0000), 256).size(), 256u);
    // 256 bytes at ten bits each is 2560 bits, or 266.7 ms at 9600; the 250 ms bound leaves a
    // margin.
    EXPECT_GE(TSimClock::now() - Start, 250ms);
}

TEST(SimulatedPanel, StartsWithImageFileAndSavesFlashAsHex) {
    TTempDir Dir;
    std::string Input = Dir.Path() + "/in.hex";
    {
        std::ofstream File(Input);
        // Intel HEX whose records, as the checks below read back, put 01 02 03 04 at 0xA0000 and
        // 0xA3 at 0xFFFDF.
        File << ":02000004000AF0\n"
                ":0400000001020304F2\n"
                ":02000004000FEB\n"
                ":01FFDF00A37E\n"
                ":00000001FF\n";
    }
    TSimOptions Options;
    Options.ImageFile = Input;
    TSimulatedPanel Panel(Options);
    Panel.Start();
    Bytes Flash = Panel.Flash();
    // The byte after the four written ones keeps the erased 0xFF.
    EXPECT_EQ(Bytes(Flash.begin(), Flash.begin() + 5), (Bytes{1, 2, 3, 4, 0xFF}));
    // A Flash() index is the address minus 0xA0000.
    EXPECT_EQ(Flash[0xFFFDF - 0xA0000], 0xA3);

    Panel.WriteFlash(0xD0010, Pattern(9));
    std::string Output = Dir.Path() + "/out.hex";
    Panel.SaveFlash(Output);
    // The image covers the panel's flash, from 0xA0000 up to 0x100000.
    TBinaryImage Saved(0xA0000, 0x60000);
    Saved.LoadFromHexFile(Output);
    Bytes Round(0x60000);
    for (std::uint32_t i = 0; i < Round.size(); ++i)
        Round[i] = Saved.ByteAt(0xA0000 + i);
    // The saved file reproduces the whole flash, including the page written after Start.
    EXPECT_EQ(Round, Panel.Flash());
    // All-FF stretches are left out.
    EXPECT_EQ(Saved.Cell(0xB0000), TBinaryImage::UnwrittenCell);
}

TEST(SimulatedPanel, MissingImageFileFailsToStart) {
    TSimOptions Options;
    Options.ImageFile = "/nonexistent/panel.hex";
    TSimulatedPanel Panel(Options);
    // Start throws for the missing file and leaves the panel not running.
    EXPECT_THROW(Panel.Start(), Exception);
    EXPECT_FALSE(Panel.Running());
}

} // namespace
