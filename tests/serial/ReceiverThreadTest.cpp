/*
 * Tests the component's receive path. Once a data handler is set and the port is open, a
 * background thread watches the pseudo-terminal and posts WM_DATA_RXD messages to the owning host.
 * With the default host, the handler runs only when the test pumps that host's loop. The fixture
 * points spCOM1 at the pty's slave end, builds the component under a TMessageHost, and gathers
 * delivered bytes into Received along with a call count. The tests cover the order of SetDataRxd
 * against Open and Close, handler replacement and removal, Close from a handler and from a
 * hang-up, injected line errors, and the one-shot timeout timer that shares the same loop.
 */
#include "serial/EventLoopMessageClient.h"
#include "serial/SerialComms.h"
#include "tests/support/Pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {

class ReceiverThreadTest : public ::testing::Test {
protected:
    // The component starts on spCOM1, so mapping that port to the slave path before construction
    // makes every plain Open reach this test's pty.
    void SetUp() override {
        TSerialComms::SetDevicePath(spCOM1, Pty.SlavePath());
        Comms = new TSerialComms(&Host);
    }
    // The device-path map is shared by all components, so it is restored here to keep later tests
    // on the /dev/ttySn defaults.
    void TearDown() override { TSerialComms::ResetDevicePaths(); }

    // The returned handler checks that every call comes from the fixture's component and appends
    // one byte per call, so Calls can show whether any byte was delivered twice or skipped.
    TSerialComms::TDataRxdEvent Collect() {
        return [this](TSerialComms* Sender, char& Data) {
            EXPECT_EQ(Sender, Comms);
            Received.push_back(Data);
            ++Calls;
        };
    }
    // The loop runs until Received holds at least as many bytes as Expected or Timeout passes, and
    // then the match must be exact, so extra bytes fail too. For Expected "late", the loop stops
    // at 4 bytes and returns true only if they read "late".
    bool ReceiveUntil(const std::string& Expected, std::chrono::milliseconds Timeout = 2s) {
        return Loop().ProcessMessagesUntil([&] { return Received.size() >= Expected.size(); },
                                           Timeout) &&
               Received == Expected;
    }
    TEventLoopMessageClient& Loop() { return Host.MessageLoop(); }

    // Pty is declared before Host, so Host and the components it holds are destroyed first, while
    // the pty still exists.
    TPty Pty;
    TMessageHost Host; // messages delivered when the test runs the loop
    // The fixture never deletes this; the one test that deletes it sets it back to null.
    TSerialComms* Comms = nullptr;
    // This is written only by handler calls, which run on the test thread while Loop() is pumped.
    std::string Received;
    int Calls = 0;
};

// Returns the CPU time used so far by all threads of the process, in milliseconds. For example, 1
// s and 500000000 ns give 1500. Comparing two readings shows whether a background thread was
// busy-waiting.
double ProcessCpuMs() {
    timespec Now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
    return Now.tv_sec * 1e3 + Now.tv_nsec / 1e6;
}

} // namespace

// A pause after every fifth piece splits the 20 pieces over several wake-ups of the receiver
// thread, and arrival order must still hold across them.
TEST_F(ReceiverThreadTest, DeliversEveryByteOnceInArrivalOrder) {
    Comms->SetDataRxd(Collect());
    Comms->Open();
    std::string Expected;
    for (int Piece = 0; Piece < 20; ++Piece) {
        std::string Bytes = "piece" + std::to_string(Piece) + ";";
        Expected += Bytes;
        ASSERT_TRUE(Pty.Write(Bytes));
        if (Piece % 5 == 0)
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(ReceiveUntil(Expected)) << Received;
    // One handler call per byte, so no byte is delivered twice.
    EXPECT_EQ(Calls, static_cast<int>(Expected.size()));
    // The polling read sees nothing: the thread took it all.
    EXPECT_EQ(Comms->GetAvailableByteCount(), 0);
}

TEST_F(ReceiverThreadTest, BytesArrivingWhileTheOwnerIsBusyComeInOneDrain) {
    Comms->SetDataRxd(Collect());
    Comms->Open();
    for (const char* Piece : {"one ", "two ", "three"}) {
        ASSERT_TRUE(Pty.Write(Piece));
        std::this_thread::sleep_for(20ms); // each piece is a wake-up of its own
    }
    // Let the thread take the last piece too.
    auto Deadline = TClock::now() + 2s;
    // The wait ends once the pty has handed everything to the slave and the component reports
    // nothing unread, which shows the thread has taken the bytes into its own keeping.
    while ((Pty.PendingToSlave() > 0 || Comms->GetAvailableByteCount() > 0) &&
           TClock::now() < Deadline)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    // Nothing is delivered until the owner's loop runs.
    EXPECT_TRUE(Received.empty());
    // The thread has posted at least one message, yet the empty Received above shows that posting
    // does not call the handler.
    ASSERT_GE(Loop().PendingCount(), 1u);
    // The first message drains everything; the rest find the buffer empty.
    Loop().ProcessMessages();
    EXPECT_EQ(Received, "one two three");
    // 13 is 4 + 4 + 5, one call for each byte of the three pieces.
    EXPECT_EQ(Calls, 13);
    EXPECT_EQ(Loop().PendingCount(), 0u);
}

TEST_F(ReceiverThreadTest, DataMessageWithAnEmptyBufferCallsNothing) {
    Comms->SetDataRxd(Collect());
    Comms->Open();
    // One message goes through the queue and one is dispatched directly; neither may reach the
    // handler while nothing has arrived.
    Loop().PostMessage(WM_DATA_RXD);
    Loop().Dispatch(WM_DATA_RXD);
    Loop().ProcessMessages();
    EXPECT_EQ(Calls, 0);
}

// The handler gets a char reference and overwrites it; the later bytes must still arrive as
// written, so the overwrite only touches the handler's own copy.
TEST_F(ReceiverThreadTest, AChangeToTheDataArgumentHasNoLastingEffect) {
    std::string Seen;
    Comms->SetDataRxd([&](TSerialComms*, char& Data) {
        Seen.push_back(Data);
        Data = '#';
    });
    Comms->Open();
    ASSERT_TRUE(Pty.Write("abc"));
    EXPECT_TRUE(Loop().ProcessMessagesUntil([&] { return Seen.size() >= 3; }, 2s));
    EXPECT_EQ(Seen, "abc");
}

TEST_F(ReceiverThreadTest, HandlerSetWhileClosedStartsTheThreadAtOpen) {
    Comms->SetDataRxd(Collect());
    // OnDataRxd reports that a handler is set even while the port is closed.
    EXPECT_TRUE(Comms->OnDataRxd());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Loop().PendingCount(), 0u); // no thread yet
    Comms->Open();
    ASSERT_TRUE(Pty.Write("late"));
    EXPECT_TRUE(ReceiveUntil("late")) << Received;
}

// After the handler is removed, the thread stops taking bytes, so "queued" stays for a blocking
// Read and never reaches the old handler.
TEST_F(ReceiverThreadTest, RemovingTheHandlerStopsTheThreadAndLeavesBytesForRead) {
    Comms->SetDataRxd(Collect());
    Comms->Open();
    ASSERT_TRUE(Pty.Write("x"));
    EXPECT_TRUE(ReceiveUntil("x"));
    Comms->SetDataRxd(nullptr);
    EXPECT_FALSE(Comms->OnDataRxd());
    ASSERT_TRUE(Pty.Write("queued"));
    char Buffer[6];
    EXPECT_EQ(Comms->Read(Buffer, 6, 2000), 6);
    EXPECT_EQ(std::string(Buffer, 6), "queued");
    // Pumping the loop for a while makes sure no stale message delivers "queued" late.
    Loop().ProcessMessagesFor(20ms);
    EXPECT_EQ(Received, "x");
}

// Bytes already delivered stay with the first handler; only bytes written after the swap reach the
// new one.
TEST_F(ReceiverThreadTest, ReplacingTheHandlerOnAnOpenPortRoutesLaterBytesToTheNewOne) {
    std::string Other;
    Comms->SetDataRxd(Collect());
    Comms->Open();
    ASSERT_TRUE(Pty.Write("a"));
    EXPECT_TRUE(ReceiveUntil("a"));
    Comms->SetDataRxd([&](TSerialComms*, char& Data) { Other.push_back(Data); });
    ASSERT_TRUE(Pty.Write("bc"));
    EXPECT_TRUE(Loop().ProcessMessagesUntil([&] { return Other.size() >= 2; }, 2s));
    EXPECT_EQ(Other, "bc");
    EXPECT_EQ(Received, "a");
}

TEST_F(ReceiverThreadTest, CloseStopsTheThreadAndTheHandlerSurvivesForTheNextOpen) {
    Comms->SetDataRxd(Collect());
    Comms->Open();
    ASSERT_TRUE(Pty.Write("first"));
    EXPECT_TRUE(ReceiveUntil("first"));
    auto Started = TClock::now();
    Comms->Close();
    // Close must stop the receiver thread within the bound, not wait out some long read.
    EXPECT_LT(TClock::now() - Started, 2s);
    EXPECT_FALSE(Comms->IsOpen());
    // Close keeps the handler, so the next Open restarts the thread without another SetDataRxd.
    EXPECT_TRUE(Comms->OnDataRxd());
    // Messages that were still queued find no handler attached.
    Loop().ProcessMessages();
    Comms->Open();
    ASSERT_TRUE(Pty.Write("second"));
    // Received holds bytes from both openings because the same handler stays attached.
    EXPECT_TRUE(ReceiveUntil("firstsecond")) << Received;
}

TEST_F(ReceiverThreadTest, OwnThreadDeliveryWithCloseFromAnotherThread) {
    // With OwnThread delivery, the host calls the handler on a thread of its own, so everything
    // the handler touches is guarded by Lock.
    TMessageHost ThreadHost(nullptr, TMessageDelivery::OwnThread);
    auto* Threaded = new TSerialComms(&ThreadHost);
    std::mutex Lock;
    std::string Got;
    std::thread::id DeliveredOn;
    Threaded->SetDataRxd([&](TSerialComms*, char& Data) {
        std::lock_guard Guard(Lock);
        Got.push_back(Data);
        DeliveredOn = std::this_thread::get_id();
    });
    Threaded->Open();
    std::string Expected(1000, '\0');
    // The letters cycle through the alphabet: I = 27 gives 'b'.
    for (int I = 0; I < 1000; ++I)
        Expected[I] = static_cast<char>('a' + I % 26);
    ASSERT_TRUE(Pty.Write(Expected));
    auto Deadline = TClock::now() + 2s;
    // The lock is held only while checking, so the handler's thread can keep appending between 1
    // ms sleeps. The break leaves the loop once all bytes are in or the deadline has passed.
    for (;;) {
        {
            std::lock_guard Guard(Lock);
            if (Got.size() >= Expected.size() || TClock::now() > Deadline)
                break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // The lock is held for the final comparison so the handler cannot append while Got is read.
    std::lock_guard Guard(Lock);
    EXPECT_EQ(Got, Expected);
    EXPECT_NE(DeliveredOn, std::this_thread::get_id());
    // Pty outlives ThreadHost; closing while the loop may still run is safe.
}

// Close called from inside the handler must neither deadlock nor hang the loop; the time bound and
// the closed state check both.
TEST_F(ReceiverThreadTest, HandlerMayCloseThePort) {
    Comms->SetDataRxd([&](TSerialComms* Sender, char& Data) {
        Received.push_back(Data);
        Sender->Close();
    });
    Comms->Open();
    ASSERT_TRUE(Pty.Write("zz"));
    auto Started = TClock::now();
    EXPECT_TRUE(Loop().ProcessMessagesUntil([&] { return !Received.empty(); }, 2s));
    EXPECT_LT(TClock::now() - Started, 2s);
    EXPECT_FALSE(Comms->IsOpen());
}

TEST_F(ReceiverThreadTest, HangUpStopsWatchingThePortWithoutSpinning) {
    Comms->SetDataRxd(Collect());
    Comms->Open();
    ASSERT_TRUE(Pty.Write("bye"));
    EXPECT_TRUE(ReceiveUntil("bye"));
    Pty.CloseMaster();
    // The pause lets the receiver thread see the hang-up before CPU time is measured.
    std::this_thread::sleep_for(50ms);
    double Before = ProcessCpuMs();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(ProcessCpuMs() - Before, 100.0); // a spinning thread would burn the 300 ms
    auto Started = TClock::now();
    Comms->Close();
    EXPECT_LT(TClock::now() - Started, 2s);
}

// The timeout callback runs from the host's loop, never from StartTimeout itself, so Fired is
// still 0 right after arming.
TEST_F(ReceiverThreadTest, TimeOutFiresOnceOnTheOwnersLoop) {
    Comms->Open();
    int Fired = 0;
    Comms->StartTimeout(
        [&](TSerialComms* Sender) {
            EXPECT_EQ(Sender, Comms);
            ++Fired;
        },
        20);
    EXPECT_EQ(Fired, 0);
    EXPECT_TRUE(Loop().ProcessMessagesUntil([&] { return Fired > 0; }, 2s));
    // Another 100 ms of pumping shows the timer is one-shot, and TimerCount shows it was removed
    // after firing.
    Loop().ProcessMessagesFor(100ms);
    EXPECT_EQ(Fired, 1);
    EXPECT_EQ(Loop().TimerCount(), 0u);
}

TEST_F(ReceiverThreadTest, RestartingTheTimeOutReplacesTheOldOne) {
    Comms->Open();
    int Old = 0, New = 0;
    Comms->StartTimeout([&](TSerialComms*) { ++Old; }, 20);
    Comms->StartTimeout([&](TSerialComms*) { ++New; }, 60);
    // Restarting replaces the timer rather than adding one, and the 200 ms of pumping covers both
    // deadlines.
    EXPECT_EQ(Loop().TimerCount(), 1u);
    Loop().ProcessMessagesFor(200ms);
    EXPECT_EQ(Old, 0);
    EXPECT_EQ(New, 1);
}

TEST_F(ReceiverThreadTest, ClearedTimeOutNeverFires) {
    Comms->Open();
    int Fired = 0;
    Comms->StartTimeout([&](TSerialComms*) { ++Fired; }, 20);
    Comms->ClearTimeout();
    // The second clear finds no timer and must not fail.
    Comms->ClearTimeout(); // twice is harmless
    Loop().ProcessMessagesFor(80ms);
    EXPECT_EQ(Fired, 0);
    EXPECT_EQ(Loop().TimerCount(), 0u);
}

TEST_F(ReceiverThreadTest, CloseKeepsTheTimeOutArmedAndItFiresAfterTheNextOpen) {
    Comms->Open();
    int Fired = 0;
    Comms->StartTimeout([&](TSerialComms*) { ++Fired; }, 20);
    Comms->Close();
    Loop().ProcessMessagesFor(80ms);
    // The timer stays in the host while the port is closed; only its delivery waits until the next
    // Open attaches the handlers again.
    EXPECT_EQ(Fired, 0); // no handlers attached while closed
    EXPECT_EQ(Loop().TimerCount(), 1u);
    Comms->Open();
    EXPECT_TRUE(Loop().ProcessMessagesUntil([&] { return Fired > 0; }, 2s));
    EXPECT_EQ(Fired, 1);
}

TEST_F(ReceiverThreadTest, DestroyingTheComponentDisarmsItsTimeOut) {
    // Mapping spCOM2 to a missing path makes Open throw, which gives a component that holds
    // attached handlers without being open.
    TSerialComms::SetDevicePath(spCOM2, "/nonexistent/tty");
    Comms->SetCommPort(spCOM2);
    // A failed Open leaves the handlers attached; they must not outlive the component.
    EXPECT_THROW(Comms->Open(), std::exception);
    int Fired = 0;
    Comms->StartTimeout([&](TSerialComms*) { ++Fired; }, 10);
    delete Comms;
    Comms = nullptr;
    EXPECT_EQ(Loop().TimerCount(), 0u);
    // A data message posted after the delete must find nothing of the component left to call.
    Loop().PostMessage(WM_DATA_RXD);
    Loop().ProcessMessagesFor(50ms);
    EXPECT_EQ(Fired, 0);
}

TEST_F(ReceiverThreadTest, BytesHeldBackByALineErrorAreDeliveredLater) {
    struct TErrorComms : TSerialComms {
        using TSerialComms::TSerialComms;
        // The receiver thread calls TakeLineErrors until the port closes: close it while this
        // override still exists, not later in the base destructor.
        ~TErrorComms() override { Close(); }
        bool TakeLineErrors() override {
            // The base call still runs, so the real error clearing happens, and then the injected
            // count decides the result; Errors is atomic because the receiver thread calls this.
            TSerialComms::TakeLineErrors();
            if (Errors > 0) {
                --Errors;
                return true;
            }
            return false;
        }
        std::atomic<int> Errors{0};
    };
    auto* Faulty = new TErrorComms(&Host);
    std::string Got;
    Faulty->SetDataRxd([&](TSerialComms*, char& Data) { Got.push_back(Data); });
    // The thread's first look (before any byte) takes one; the first wake-up's count and read
    // take the other two, so those bytes stay behind for a later pass.
    Faulty->Errors = 3;
    Faulty->Open();
    ASSERT_TRUE(Pty.Write("held"));
    EXPECT_TRUE(Loop().ProcessMessagesUntil([&] { return Got.size() >= 4; }, 2s));
    EXPECT_EQ(Got, "held");
    // All three injected errors were used up, yet the bytes they held back were still delivered in
    // order.
    EXPECT_EQ(Faulty->Errors, 0);
}

// The second component shares Host, and its destructor must detach only its own handlers, so the
// first component keeps receiving.
TEST_F(ReceiverThreadTest, FreeingAClosedComponentLeavesAnotherOnesHandlersAttached) {
    Comms->SetDataRxd(Collect());
    Comms->Open();
    delete new TSerialComms(&Host); // never opened
    ASSERT_TRUE(Pty.Write("still"));
    EXPECT_TRUE(ReceiveUntil("still")) << Received;
}
