// The boot-loader exchanges byte for byte, against a scripted far end on a pseudo-terminal.

#include "FlashTestSupport.h"

#include "core/Exception.h"
#include "tests/support/Pty.h"

#include <atomic>
#include <poll.h>

using namespace flashtest;
using namespace std::chrono_literals;

namespace {

using TBytes = std::vector<std::uint8_t>;

// The far end: every byte the engine sends is logged and handed to a responder, which may
// answer with bytes of its own.
class TScriptedPeer {
public:
    // Called with everything received so far (the newest byte last).
    using TResponder = std::function<TBytes(const TBytes& Received)>;

    // FThread is declared last, so FPty, FResponder, the lock and the log all exist before Serve
    // starts on the new thread.
    explicit TScriptedPeer(TResponder Responder) : FResponder(std::move(Responder)) {
        FThread = std::thread([this] { Serve(); });
    }
    // Serve checks FStop at least every 5 ms, when its poll times out, so the join returns soon
    // after; the thread has to end before the pty and the log it uses are destroyed.
    ~TScriptedPeer() {
        FStop = true;
        FThread.join();
    }
    const std::string& SlavePath() const { return FPty.SlavePath(); }
    // Returns a copy taken under the lock, so the test can inspect it while the serving thread
    // keeps appending.
    TBytes Received() const {
        std::lock_guard Lock(FLock);
        return FReceived;
    }
    // Counts the byte anywhere in the log, command or data alike; the tests use it with values
    // that no other byte sent in that exchange contains.
    std::size_t Count(std::uint8_t Byte) const {
        TBytes R = Received();
        return static_cast<std::size_t>(std::count(R.begin(), R.end(), Byte));
    }

private:
    void Serve() {
        while (!FStop) {
            // The 5 ms poll keeps the loop waking up to see FStop; a timeout or a poll error just
            // goes round again.
            pollfd Poll{FPty.MasterFd(), POLLIN, 0};
            if (::poll(&Poll, 1, 5) <= 0)
                continue;
            std::uint8_t Buffer[512];
            // A failed read returns -1, so the loop below runs zero times.
            ssize_t N = ::read(FPty.MasterFd(), Buffer, sizeof Buffer);
            // The responder is called once per byte, with the log up to and including that byte,
            // which lets scripts answer at exact positions such as the 17th byte.
            for (ssize_t I = 0; I < N; ++I) {
                TBytes Reply;
                {
                    // The responder runs while FLock is held, so it must not call Received or
                    // Count, which lock the same non-recursive mutex.
                    std::lock_guard Lock(FLock);
                    FReceived.push_back(Buffer[I]);
                    Reply = FResponder(FReceived);
                }
                // An empty reply writes nothing; replies are written after the lock is released.
                if (!Reply.empty())
                    FPty.Write(std::string(Reply.begin(), Reply.end()));
            }
        }
    }

    // Constructed first and destroyed last among these members, so the master side is open for the
    // whole life of the serving thread.
    TPty FPty;
    TResponder FResponder;
    mutable std::mutex FLock;
    TBytes FReceived;
    // Atomic because the destructor sets it on the test thread while Serve reads it on its own.
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A controller whose worker stays idle: the test calls the exchanges itself, on its port.
class TCommandRig {
public:
    // Peer is declared before Flash, so the pty exists before spCOM1 is pointed at its slave path
    // and the flash object is made. Pauses run at 0.01 of their length; tests expecting silence
    // pass a small TimeoutScale so their waits end quickly.
    explicit TCommandRig(TScriptedPeer::TResponder Responder, double TimeoutScale = 0.5)
        : Peer(std::move(Responder)) {
        TSerialComms::SetDevicePath(spCOM1, Peer.SlavePath());
        Flash = std::make_unique<TM16CFlash>(&Host);
        Worker = Flash->Thread();
        Worker->Pacing().SetScales(0.01, TimeoutScale);
        Worker->Comms()->Open();
    }
    // The flash object goes first, while the device path still names the pty and the peer is still
    // serving; the peer is destroyed afterwards with the other members.
    ~TCommandRig() {
        Flash.reset();
        TSerialComms::ResetDevicePaths();
    }
    // The failure code an exchange ends with; -1 when it returns normally.
    static int CodeOf(const std::function<void()>& Exchange) {
        // The failure code travels as the exception's message text, e.g. "6" gives 6; an empty
        // message gives -2, and exceptions of other types pass through.
        try {
            Exchange();
        } catch (const Exception& E) {
            return E.Message().empty() ? -2 : std::stoi(E.Message());
        }
        return -1;
    }

    // Declared before Flash, which is given its address.
    TMessageHost Host;
    TScriptedPeer Peer;
    std::unique_ptr<TM16CFlash> Flash;
    // Not owned: it points at Flash's worker object and is valid only while Flash lives.
    TM16CFlashThread* Worker = nullptr;
};

// Answers a status request (70) with the two given bytes.
TBytes StatusReply(const TBytes& R, std::uint8_t Low, std::uint8_t High) {
    // R is never empty here, because the peer appends each byte before calling the responder.
    if (R.back() == 0x70)
        return {Low, High};
    return {};
}

TBytes Concat(std::initializer_list<TBytes> Parts) {
    TBytes All;
    for (const TBytes& P : Parts)
        All.insert(All.end(), P.begin(), P.end());
    return All;
}

// Page-read responder: answers FF mid high with the page from Source; Cut(n) may shorten
// the n-th answer (0-based) to a number of bytes.
struct TPageServer {
    // Not owned; the image must outlive the server.
    const TBinaryImage* Source;
    // Given the answer's index, returns how many bytes of the page to send; fewer than 256 leave
    // the host waiting for the rest.
    std::function<int(int)> Cut = [](int) { return 256; };
    // Garble(n) is XORed into byte 7 of the n-th answer (0-based).
    std::function<std::uint8_t(int)> Garble = [](int) { return 0; };
    // Index of the next answer, counted over all read commands; Cut and Garble receive it.
    int Reads = 0;
    // Where scanning of the log resumes, so each command is answered once although the whole log
    // is passed in at every byte.
    std::size_t Pos = 0;
    TBytes operator()(const TBytes& R) {
        // Look for complete FF mid high commands from where we left off.
        TBytes Reply;
        // With fewer than three bytes left, a partial command waits, and the next call starts
        // again at the same Pos.
        while (Pos + 3 <= R.size()) {
            if (R[Pos] != 0xFF) {
                ++Pos;
                continue;
            }
            // The low address byte is taken as zero: FF 01 0C gives 0xC0100.
            const std::uint32_t Page = (R[Pos + 1] << 8) | (R[Pos + 2] << 16);
            Pos += 3;
            const int Read = Reads++;
            const int Count = Cut(Read);
            for (int I = 0; I < Count; ++I) {
                // Addresses outside Source are answered as FF.
                std::uint8_t Byte = Source->Contains(Page + I) ? Source->ByteAt(Page + I) : 0xFF;
                Reply.push_back(I == 7 ? static_cast<std::uint8_t>(Byte ^ Garble(Read)) : Byte);
            }
        }
        return Reply;
    }
};

} // namespace

// One page in the image gives exactly one read command, middle 00 and high 0A for 0xA0000, and
// nothing else.
TEST(FlashCommands, PageReadSendsFFMiddleHigh) {
    auto Image = PatternImage(0xA0000, 0xA00FF, 1);
    auto Server = std::make_shared<TPageServer>(TPageServer{Image.get()});
    TCommandRig Rig([Server](const TBytes& R) { return (*Server)(R); });
    Rig.Worker->VerifyImage(Image.get());
    EXPECT_EQ(Rig.Peer.Received(), (TBytes{0xFF, 0x00, 0x0A}));
}

// For 0xFFF00 the middle byte is FF and the high byte 0F; the 256 data bytes follow the header,
// then one status request.
TEST(FlashCommands, PageProgramSends41MiddleHighAndThePage) {
    TCommandRig Rig([](const TBytes& R) { return StatusReply(R, 0x80, 0x00); });
    auto Image = PatternImage(0xFFF00, 0xFFFFF, 2);
    Rig.Worker->ProgramImage(Image.get());
    TBytes Data;
    for (std::uint32_t A = 0xFFF00; A <= 0xFFFFF; ++A)
        Data.push_back(Image->ByteAt(A));
    EXPECT_EQ(Rig.Peer.Received(), Concat({{0x50, 0x41, 0xFF, 0x0F}, Data, {0x70}}));
}

// Three unwritten pages: one leading byte, then for each page 3 header bytes, 256 data bytes and a
// status request, 781 bytes in all. The headers sit at offsets 1, 261 and 521, highest page first.
// No header contains FF, so the FF count shows that all 768 data bytes went out as FF.
TEST(FlashCommands, ProgramGoesTopDownAndSendsUnwrittenCellsAsFF) {
    TCommandRig Rig([](const TBytes& R) { return StatusReply(R, 0x80, 0x00); });
    TBinaryImage Image(0xC0000, 0x300);
    Rig.Worker->ProgramImage(&Image);
    const TBytes R = Rig.Peer.Received();
    ASSERT_EQ(R.size(), 1u + 3 * (3 + 256 + 1));
    EXPECT_EQ((TBytes{R[1], R[2], R[3]}), (TBytes{0x41, 0x02, 0x0C}));
    EXPECT_EQ((TBytes{R[261], R[262], R[263]}), (TBytes{0x41, 0x01, 0x0C}));
    EXPECT_EQ((TBytes{R[521], R[522], R[523]}), (TBytes{0x41, 0x00, 0x0C}));
    EXPECT_EQ(std::count(R.begin(), R.end(), 0xFF), 3 * 256);
}

// Block 0xF8000 goes out as middle 80 and high 0F between 20 and D0; the whole-chip erase sends A7
// D0 with no address. Each ends with one status request, answered ready.
TEST(FlashCommands, EraseSequences) {
    {
        TCommandRig Rig([](const TBytes& R) { return StatusReply(R, 0x80, 0x00); });
        Rig.Worker->EraseBlock(0xF8000);
        EXPECT_EQ(Rig.Peer.Received(), (TBytes{0x50, 0x75, 0x20, 0x80, 0x0F, 0xD0, 0x70}));
    }
    {
        TCommandRig Rig([](const TBytes& R) { return StatusReply(R, 0x80, 0x00); });
        Rig.Worker->EraseAllBlocks();
        EXPECT_EQ(Rig.Peer.Received(), (TBytes{0x50, 0x75, 0xA7, 0xD0, 0x70}));
    }
}

TEST(FlashCommands, StatusBitsDecideEraseAndProgram) {
    // Only a ready status (bit 7 of the first byte) decides; a busy one, whatever its other
    // bits, never does, and a device that stays busy is given up.
    struct TCase {
        std::uint8_t Low;
        // Expected CodeOf results: -1 for success, 6 for a failed erase, 7 for a failed program.
        int EraseCode, ProgramCode;
    } Cases[] = {
        {0x80, -1, -1}, {0xA0, 6, -1}, {0x90, -1, 7}, {0xB0, 6, 7}, {0x00, 6, 7}, {0x30, 6, 7},
    };
    // E.g. A0 is ready with bit 5 set, failing the erase but not the program; 00 and 30 lack bit
    // 7, so both calls poll until they give up.
    for (const TCase& Case : Cases) {
        // Case is captured by reference; it outlives the rig, whose peer thread ends at the end of
        // each iteration. The 0.01 timeout scale keeps the busy cases short.
        TCommandRig Rig([&](const TBytes& R) { return StatusReply(R, Case.Low, 0x00); }, 0.01);
        EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->EraseBlock(0xA0000); }), Case.EraseCode)
            << int(Case.Low);
        TBinaryImage Page(0xA0000, 0x100);
        EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->ProgramImage(&Page); }), Case.ProgramCode)
            << int(Case.Low);
    }
}

TEST(FlashCommands, BusyRepliesDoNotUseUpAttempts) {
    // Busy for 100 status reads, then ready: more reads than the 79 attempts, and success.
    {
        TCommandRig Rig(
            [](const TBytes& R) {
                if (R.back() != 0x70)
                    return TBytes{};
                const auto Polls = std::count(R.begin(), R.end(), 0x70);
                return Polls <= 100 ? TBytes{0x00, 0x00} : TBytes{0x80, 0x00};
            },
            1.0);
        // Replaces the rig's scales with a far shorter pause between polls and full-length
        // timeouts.
        Rig.Worker->Pacing().SetScales(0.001, 1.0);
        EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->EraseBlock(0xF8000); }), -1);
        // 100 busy replies plus the ready one: busy answers did not count against the 79 attempts.
        EXPECT_EQ(Rig.Peer.Count(0x70), 101u);
    }
    // Busy for ever: given up once the time of 79 unanswered attempts has passed, not before.
    {
        TCommandRig Rig([](const TBytes& R) { return StatusReply(R, 0x00, 0x00); }, 0.01);
        // Read before the erase, with the rig's 0.01 timeout scale already applied.
        const auto Allowed = Rig.Worker->Pacing().StatusPollTime();
        const auto Start = std::chrono::steady_clock::now();
        EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->EraseBlock(0xF8000); }), 6);
        // The busy replies keep the polling going until the whole allowed time has passed.
        EXPECT_GE(std::chrono::steady_clock::now() - Start, Allowed);
        EXPECT_GT(Rig.Peer.Count(0x70), 79u);
        // The failure comes from the poll time running out, not from a stop request.
        EXPECT_FALSE(Rig.Worker->FailureCausedByAbort());
    }
}

TEST(FlashCommands, StatusPollTimeIsThatOf79UnansweredAttempts) {
    TPacing Pacing;
    // At default scales: 79 times 540 ms, 42.66 s.
    EXPECT_EQ(Pacing.StatusPollTime(), std::chrono::microseconds(79 * 540'000));
    Pacing.SetScales(0.1, 0.01);
    // With pauses at 0.1 and timeouts at 0.01, each attempt counts 4 ms plus 5 ms, so 79 × 9 ms =
    // 711 ms.
    EXPECT_EQ(Pacing.StatusPollTime(), std::chrono::microseconds(79 * (4'000 + 5'000)));
}

TEST(FlashCommands, SilentDeviceAfterEraseIsPolled79Times) {
    // No reply at all: each unanswered request uses up an attempt, so exactly 79 status requests
    // go out before code 6, unlike the busy case above.
    TCommandRig Rig([](const TBytes&) { return TBytes{}; }, 0.01);
    EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->EraseBlock(0xF8000); }), 6);
    EXPECT_EQ(Rig.Peer.Count(0x70), 79u);
}

// Two replies to the one status request of an erase: the second must not be taken for the
// answer to the next request, or the failure of the last page would be hidden.
TEST(FlashCommands, StaleStatusReplyIsDiscardedBeforeEachRequest) {
    TCommandRig Rig([](const TBytes& R) {
        if (R.back() != 0x70)
            return TBytes{};
        // Counts every 70 the host has sent; the pages are unwritten and their data all FF, so
        // only status requests add to it.
        const auto Polls = std::count(R.begin(), R.end(), 0x70);
        if (Polls == 1)
            return TBytes{0x80, 0x00, 0x80, 0x00}; // the erase's, twice
        // The lowest page is the second one programmed (top down): it fails.
        return Polls == 3 ? TBytes{0x90, 0x00} : TBytes{0x80, 0x00};
    });
    // The erase succeeds on the first 80 00; the second 80 00 is left on the line.
    EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->EraseBlock(0xC0000); }), -1);
    TBinaryImage TwoPages(0xC0000, 0x200);
    // Pages go 0xC0100 then 0xC0000: the second poll is answered ready, the third 90, so
    // programming fails with 7 after one page counted.
    EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->ProgramImage(&TwoPages); }), 7);
    EXPECT_EQ(Rig.Worker->PagesProgrammed(), 1u);
}

TEST(FlashCommands, IDCheckSendsHeaderAndIDBytes) {
    TCommandRig Rig([](const TBytes& R) { return StatusReply(R, 0x80, 0x0C); });
    // With no IDs set, one ID goes out as seven FF bytes after the five header bytes, and the 0C
    // reply accepts it.
    Rig.Worker->CheckSoftwareIDs();
    EXPECT_EQ(Rig.Peer.Received(), (TBytes{0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0x70}));
}

TEST(FlashCommands, IDCheckTriesEachIDInOrder) {
    // Only the second byte's bits 2 and 3 count; the first byte is ignored.
    TCommandRig Rig([](const TBytes& R) {
        if (R.back() != 0x70)
            return TBytes{};
        // The first status request is byte 8 and gets 00 08, which refuses the first ID; the
        // second is byte 21 and gets FF 0C, accepted despite the FF first byte.
        return R.size() < 20 ? TBytes{0x00, 0x08} : TBytes{0xFF, 0x0C};
    });
    // Hex pairs in either case; an ID shorter than seven pairs sends only its own bytes, while the
    // header still carries 07.
    Rig.Worker->SetSoftwareIDs({"12-34", "a3-5C-19-2E-00-07-01", "00-00-00-00-00-00-00"});
    Rig.Worker->CheckSoftwareIDs();
    EXPECT_EQ(Rig.Peer.Received(),
              (TBytes{0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0x12, 0x34, 0x70, 0xF5, 0xDF, 0xFF,
                      0x0F, 0x07, 0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x01, 0x70}));
    // AcceptedID returns the text as it was given, lower case included; the third ID is never
    // tried.
    EXPECT_EQ(Rig.Worker->AcceptedID(), "a3-5C-19-2E-00-07-01");
}

TEST(FlashCommands, ForcedEraseIDIsNeverSent) {
    // Compared as the bytes that would be sent: any case, any ending after the seventh pair.
    const std::pair<const char*, bool> Cases[] = {
        {"41-4C-65-52-41-53-45", true},    {"41-4c-65-52-41-53-45", true},
        {"41-4C-65-52-41-53-45-00", true}, {"41-4C-65-52-41-53-45-ZZ", true},
        {"41-4C-65-52-41-53", false},      {"41-4C-65-52-41-53-44", false},
        {"61-4C-65-52-41-53-45", false},   {"FF-FF-FF-FF-FF-FF-FF", false},
        {"41-4C-65-52-41-ZZ-45", false},
    };
    // Forced: the first seven pairs match in any case, whatever follows, even an unparsable pair.
    // Not forced: six pairs, one differing byte, or an unparsable pair among the seven.
    for (const auto& [ID, Forced] : Cases)
        EXPECT_EQ(TM16CFlashThread::IsForcedEraseID(ID), Forced) << ID;

    TCommandRig Rig([](const TBytes& R) { return StatusReply(R, 0x80, 0x04); });
    // Both replies carry 04, which lacks bit 3, so the first ID is refused and the second is
    // reached.
    Rig.Worker->SetSoftwareIDs({"FF-FF-FF-FF-FF-FF-FF", "41-4c-65-52-41-53-45"});
    std::string Message;
    try {
        Rig.Worker->CheckSoftwareIDs();
    } catch (const Exception& E) {
        Message = E.Message();
    }
    EXPECT_EQ(Message, "Software ID 41-4c-65-52-41-53-45 is refused: it spells \"ALeRASE\", "
                       "which makes the boot loader of some M16C parts erase the whole flash");
    // Gives the peer thread time to log any byte still in flight before counting.
    std::this_thread::sleep_for(20ms);
    // The first ID was tried; nothing of the second went out.
    EXPECT_EQ(Rig.Peer.Count(0xF5), 1u);
    // No F5 beyond the first ID's header and no 41: the second ID was refused before its header or
    // any of its bytes went out.
    EXPECT_EQ(Rig.Peer.Count(0x41), 0u);
}

TEST(FlashCommands, IDCheckFailures) {
    {
        TCommandRig Rig([](const TBytes& R) { return StatusReply(R, 0x80, 0x04); });
        // An empty list is a refusal with nothing sent at all.
        Rig.Worker->SetSoftwareIDs({});
        EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->CheckSoftwareIDs(); }), 5);
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(Rig.Peer.Received().empty());
    }
    {
        TCommandRig Rig([](const TBytes& R) { return StatusReply(R, 0x80, 0x04); });
        Rig.Worker->SetSoftwareIDs({"FF-FF-FF-FF-FF-FF-FF", "01-02-03-04-05-06-07"});
        EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->CheckSoftwareIDs(); }), 5);
        // Both IDs are tried, one header each, and both are refused by 04.
        EXPECT_EQ(Rig.Peer.Count(0xF5), 2u);
    }
    {
        // No status at all counts as a refusal.
        TCommandRig Rig([](const TBytes&) { return TBytes{}; }, 0.01);
        EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->CheckSoftwareIDs(); }), 5);
    }
}

TEST(FlashCommands, SynchroniseSendsTheBaudCommandOfEachSpeed) {
    const std::pair<TCommBaud, std::uint8_t> Cases[] = {
        {cb9600, 0xB0}, {cb19200, 0xB1}, {cb38400, 0xB2}, {cb57600, 0xB3}, {cb115200, 0xB4}};
    for (auto [Baud, Command] : Cases) {
        // Echoes every byte, so the first B0 synchronises and the baud command is confirmed by its
        // own echo.
        TCommandRig Rig([](const TBytes& R) { return TBytes{R.back()}; });
        Rig.Worker->Comms()->SetBaud(Baud);
        Rig.Worker->Synchronise();
        EXPECT_EQ(Rig.Peer.Received(), (TBytes{0xB0, Command}));
        // The port ends at the requested speed; at 9600 the baud command is itself B0.
        EXPECT_EQ(Rig.Worker->Comms()->Baud(), Baud);
    }
}

TEST(FlashCommands, SynchroniseFallsBackToSixteenZeros) {
    TCommandRig Rig([](const TBytes& R) {
        // Only the 17th byte, the last zero, is answered with B0, and the 18th, the baud command,
        // is echoed; the unanswered first B0 makes the engine send the zeros.
        return R.size() == 17 ? TBytes{0xB0} : (R.size() == 18 ? TBytes{R.back()} : TBytes{});
    });
    Rig.Worker->Comms()->SetBaud(cb38400);
    Rig.Worker->Synchronise();
    TBytes Expected{0xB0};
    Expected.insert(Expected.end(), 16, 0x00);
    Expected.push_back(0xB2);
    EXPECT_EQ(Rig.Peer.Received(), Expected);
}

TEST(FlashCommands, SynchroniseFailures) {
    {
        // Silent: B0, the zeros, B0 once more.
        TCommandRig Rig([](const TBytes&) { return TBytes{}; }, 0.02);
        // Code 2: synchronisation failed.
        EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->Synchronise(); }), 2);
        TBytes Expected{0xB0};
        Expected.insert(Expected.end(), 16, 0x00);
        Expected.push_back(0xB0);
        EXPECT_EQ(Rig.Peer.Received(), Expected);
    }
    {
        // A wrong byte after the zeros fails at once.
        TCommandRig Rig([](const TBytes& R) { return R.size() == 17 ? TBytes{0x33} : TBytes{}; },
                        0.2);
        // After the 33 reply no further B0 is sent.
        EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->Synchronise(); }), 2);
        TBytes Expected{0xB0};
        Expected.insert(Expected.end(), 16, 0x00);
        EXPECT_EQ(Rig.Peer.Received(), Expected);
    }
    {
        // Synchronised, then silent on the baud command.
        TCommandRig Rig([](const TBytes& R) { return R.size() == 1 ? TBytes{0xB0} : TBytes{}; },
                        0.2);
        Rig.Worker->Comms()->SetBaud(cb57600);
        // Code 3: the baud command got no echo.
        EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->Synchronise(); }), 3);
        EXPECT_EQ(Rig.Peer.Received(), (TBytes{0xB0, 0xB3}));
    }
}

TEST(FlashCommands, FreshlyResetChipAnswersTheB0AfterTheZeros) {
    // Nothing volunteered: B0 is answered only when it follows sixteen zeros.
    TCommandRig Rig(
        [](const TBytes& R) {
            // The 18th byte is answered only when it is B0 after the zeros; the 19th, the baud
            // command, is echoed.
            if (R.size() == 18)
                return R.back() == 0xB0 ? TBytes{0xB0} : TBytes{};
            return R.size() == 19 ? TBytes{R.back()} : TBytes{};
        },
        0.2);
    Rig.Worker->Comms()->SetBaud(cb38400);
    EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->Synchronise(); }), -1);
    TBytes Expected{0xB0};
    Expected.insert(Expected.end(), 16, 0x00);
    Expected.push_back(0xB0);
    Expected.push_back(0xB2);
    EXPECT_EQ(Rig.Peer.Received(), Expected);
}

TEST(FlashCommands, WrongBaudEchoRepeatsTheCommand) {
    {
        TCommandRig Rig([](const TBytes& R) {
            if (R.size() == 1)
                return TBytes{0xB0};
            // The first baud command is answered 4D, which is not its echo; the repeat gets the
            // right echo.
            return R.size() == 2 ? TBytes{0x4D} : TBytes{R.back()};
        });
        Rig.Worker->Comms()->SetBaud(cb38400);
        Rig.Worker->Synchronise();
        EXPECT_EQ(Rig.Peer.Received(), (TBytes{0xB0, 0xB2, 0xB2}));
    }
    {
        // Never the right echo: the command and sixteen repeats, then the baud failure.
        TCommandRig Rig([](const TBytes& R) { return R.size() == 1 ? TBytes{0xB0} : TBytes{0}; });
        Rig.Worker->Comms()->SetBaud(cb38400);
        EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->Synchronise(); }), 3);
        // Every byte after the first is answered with one zero byte: B2 goes out 17 times, then
        // code 3.
        EXPECT_EQ(Rig.Peer.Count(0xB2), 17u);
    }
}

TEST(FlashCommands, VersionReply) {
    {
        TCommandRig Rig([](const TBytes& R) {
            return R.back() == 0xFB ? TBytes{'A', 'B', 'C', 0, 'E', 'F', 'G', 'H'} : TBytes{};
        });
        Rig.Worker->ReadBootVersion();
        // The eight bytes are cut at the first zero byte.
        EXPECT_EQ(Rig.Worker->BootVersion(), "ABC");
        EXPECT_EQ(Rig.Peer.Received(), TBytes{0xFB});
    }
    {
        TCommandRig Rig([](const TBytes& R) {
            return R.back() == 0xFB ? TBytes{'1', '2', '3', '4', '5', '6', '7', '8'} : TBytes{};
        });
        Rig.Worker->ReadBootVersion();
        // With no zero byte, all eight characters are kept.
        EXPECT_EQ(Rig.Worker->BootVersion(), "12345678");
    }
    {
        TCommandRig Rig(
            [](const TBytes& R) {
                return R.back() == 0xFB ? TBytes{'1', '2', '3', '4', '5', '6', '7'} : TBytes{};
            },
            0.02);
        // Only seven bytes arrive: the read times out with code 4 and the version stays empty.
        EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->ReadBootVersion(); }), 4);
        EXPECT_EQ(Rig.Worker->BootVersion(), "");
    }
}

TEST(FlashCommands, PageReadTimingOutIsRepeatedFromItsFirstByte) {
    auto Source = PatternImage(0xC0000, 0xC01FF, 3);
    auto Server = std::make_shared<TPageServer>(TPageServer{Source.get()});
    // Set before the rig starts the peer thread, so no lock is needed. Answers 0 and 1 stop after
    // 100 bytes; the page is asked for again from its command until the third answer is whole.
    Server->Cut = [](int N) { return N < 2 ? 100 : 256; }; // byte 100 never comes, twice
    TCommandRig Rig([Server](const TBytes& R) { return (*Server)(R); }, 0.1);
    TBinaryImage Block(0xC0000, 0x200);
    Rig.Worker->ReadBackBlock(&Block, 0xC0000, 0x200);
    // Three reads of 0xC0000, then one of 0xC0100.
    EXPECT_EQ(Rig.Peer.Received(),
              (TBytes{0xFF, 0x00, 0x0C, 0xFF, 0x00, 0x0C, 0xFF, 0x00, 0x0C, 0xFF, 0x01, 0x0C}));
    for (std::uint32_t A = 0xC0000; A < 0xC0200; ++A)
        ASSERT_EQ(Block.Cell(A), Source->ByteAt(A));
}

TEST(FlashCommands, PageReadFailingThreeTimesGivesTheCallersCode) {
    auto Source = PatternImage(0xC0000, 0xC01FF, 3);
    for (bool Verify : {false, true}) {
        auto Server = std::make_shared<TPageServer>(TPageServer{Source.get()});
        // Answer 0 is whole; every later one is a byte short, so page 0xC0100 fails three times.
        Server->Cut = [](int N) { return N == 0 ? 256 : 255; }; // the second page never whole
        TCommandRig Rig([Server](const TBytes& R) { return (*Server)(R); }, 0.1);
        TBinaryImage Block(0xC0000, 0x200);
        const int Code = TCommandRig::CodeOf([&] {
            if (Verify)
                Rig.Worker->VerifyImage(Source.get());
            else
                Rig.Worker->ReadBackBlock(&Block, 0xC0000, 0x200);
        });
        // The same failed read ends with 8 under verify and 6 under read back.
        EXPECT_EQ(Code, Verify ? 8 : 6);
        // 0x01 appears among the host's bytes only as the middle byte of 0xC0100's command.
        EXPECT_EQ(Rig.Peer.Count(0x01), 3u) << "the second page tried three times";
    }
}

// A page holding bytes outside the image is read until two reads in a row agree; a read that
// times out agrees with none. Pages inside the image are read once.
TEST(FlashCommands, PreservedPagesAreReadUntilTwoReadsAgree) {
    struct TCase {
        const char* Name;
        std::function<int(int)> Cut;
        std::function<std::uint8_t(int)> Garble;
        int Code;  // -1: read back
        int Reads; // of the preserved page
    };
    // Reads are indexed per answer, and the preserved page's reads come first. E.g. second read
    // garbled: 0 and 1 differ, 1 and 2 differ, 2 and 3 agree, so four reads; in the last case
    // reads 0 and 3 match but never in a row, and code 6 follows the fourth read.
    const TCase Cases[] = {
        {"clean", [](int) { return 256; }, [](int) { return 0; }, -1, 2},
        {"first read garbled", [](int) { return 256; }, [](int N) { return N == 0 ? 1 : 0; }, -1,
         3},
        {"second read garbled", [](int) { return 256; }, [](int N) { return N == 1 ? 1 : 0; }, -1,
         4},
        {"first read timed out", [](int N) { return N == 0 ? 100 : 256; }, [](int) { return 0; },
         -1, 3},
        {"never the same twice", [](int) { return 256; },
         [](int N) { return static_cast<std::uint8_t>(N + 1); }, 6, 4},
        {"timed out between two equal reads", [](int N) { return N == 1 ? 10 : 256; },
         [](int N) { return N == 2 ? 1 : 0; }, 6, 4},
    };
    auto Source = PatternImage(0xC0000, 0xC01FF, 3);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        auto Server =
            std::make_shared<TPageServer>(TPageServer{Source.get(), Case.Cut, Case.Garble});
        TCommandRig Rig([Server](const TBytes& R) { return (*Server)(R); }, 0.1);
        TBinaryImage Block(0xC0000, 0x200);
        // The image starts at the second page: the first one is preserved.
        const int Code = TCommandRig::CodeOf(
            [&] { Rig.Worker->ReadBackPreserved(&Block, 0xC0100, 0xC7FFF, 0xC0000, 0x200); });
        EXPECT_EQ(Code, Case.Code);
        // Its command's middle byte is 00, which no other byte the host sends here contains.
        EXPECT_EQ(Rig.Peer.Count(0x00), static_cast<std::size_t>(Case.Reads))
            << "reads of the first page";
        if (Code == -1) {
            EXPECT_EQ(Rig.Peer.Count(0x01), 1u) << "the page inside the image read once";
            for (std::uint32_t A = 0xC0000; A < 0xC0200; ++A)
                ASSERT_EQ(Block.Cell(A), Source->ByteAt(A)) << std::hex << A;
        }
    }
}

TEST(FlashCommands, VerifyReadsAMismatchedPageToItsEnd) {
    auto Source = PatternImage(0xC0000, 0xC00FF, 3);
    auto Device = PatternImage(0xC0000, 0xC00FF, 3);
    // One byte at 0xC0010, the 17th of the page, differs.
    Device->Cell(0xC0010) ^= 0xFF;
    auto Server = std::make_shared<TPageServer>(TPageServer{Device.get()});
    TCommandRig Rig([Server](const TBytes& R) { return (*Server)(R); });
    EXPECT_EQ(TCommandRig::CodeOf([&] { Rig.Worker->VerifyImage(Source.get()); }), 8);
    // The host sends only read commands here, each with one FF, so this counts the reads of the
    // one page.
    EXPECT_EQ(Rig.Peer.Count(0xFF), 3u);
}

TEST(FlashCommands, ProgressBarArithmetic) {
    // Declared outside the rig's block, so it outlives the worker that holds its address.
    TRecordingBar Bar;
    {
        TCommandRig Rig([](const TBytes& R) { return StatusReply(R, 0x80, 0x00); });
        Rig.Worker->SetProgressBar(&Bar);
        TBinaryImage Image(0xC0000, 0x300);
        Rig.Worker->ProgramImage(&Image);
        // Three pages: 0 before, then 1/3 and 2/3 truncated to 33 and 66, then 100, reported once
        // more at the end.
        EXPECT_EQ(Bar.History(), (std::vector<int>{0, 33, 66, 100, 100}));
    }
    {
        TRecordingBar ReadBar;
        auto Source = PatternImage(0xC0000, 0xC07FF, 1);
        auto Server = std::make_shared<TPageServer>(TPageServer{Source.get()});
        TCommandRig Rig([Server](const TBytes& R) { return (*Server)(R); });
        Rig.Worker->SetProgressBar(&ReadBar);
        TBinaryImage Block(0xC0200, 0x200);
        // Pages 0xC0200 and 0xC0300 are the 3rd and 4th of the 8 from the base: 3/8 truncates to
        // 37 and 4/8 is 50, with no 0 reported first.
        Rig.Worker->ReadBackBlock(&Block, 0xC0000, 0x800); // base: 8 pages
        EXPECT_EQ(ReadBar.History(), (std::vector<int>{37, 50}));
        TRecordingBar VerifyBar;
        Rig.Worker->SetProgressBar(&VerifyBar);
        TBinaryImage Part(0xC0000, 0x300);
        for (std::uint32_t A = 0xC0000; A < 0xC0300; ++A)
            Part.Cell(A) = Source->ByteAt(A);
        Rig.Worker->VerifyImage(&Part);
        // Verify reports like programming: 0, 33, 66, 100, then 100 again.
        EXPECT_EQ(VerifyBar.History(), (std::vector<int>{0, 33, 66, 100, 100}));
    }
}
