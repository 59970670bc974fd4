/*
 * Checks how a message client routes WM_TIMER and WM_DATA_RXD to its two handler slots, how posted
 * messages and tasks are queued and then delivered, either on the caller's thread inside
 * ProcessMessages and its variants or on a delivery thread of the client's own, and how timers
 * repeat, get distinct ids and stop once killed. TRecorder collects what handlers receive under a
 * lock, because in OwnThread mode the handler runs on another thread than the test that reads it.
 * The last test frees a component tree whose member uses the host's client from its destructor.
 */
#include "serial/EventLoopMessageClient.h"

#include "core/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Records each delivered message and the thread that delivered it; Count takes the lock, so the
// test thread can poll while the delivery thread is still writing.
struct TRecorder {
    std::mutex Lock;
    std::vector<unsigned> Messages;
    std::vector<std::thread::id> Threads;

    // Each call gives a new handler bound to the same recorder, so one recorder can fill both
    // slots at once.
    TMessageClient::TMessageHandler Handler() {
        return [this](unsigned Message) {
            std::lock_guard Guard(Lock);
            Messages.push_back(Message);
            Threads.push_back(std::this_thread::get_id());
        };
    }
    std::size_t Count() {
        std::lock_guard Guard(Lock);
        return Messages.size();
    }
};

} // namespace

TEST(MessageClientTest, DispatchRoutesEachMessageToItsSlotAndDropsTheRest) {
    struct TCase {
        unsigned Message;
        bool WithTimer;
        bool WithData;
        int TimerCalls;
        int DataCalls;
    };
    // Each case names the message, which slots are set and how many calls each must get: WM_TIMER
    // reaches only the timer slot, WM_DATA_RXD only the data slot, and an empty slot, WM_DATA_RXD
    // + 1 or 0 reach nothing.
    const TCase Cases[] = {
        {WM_TIMER, true, true, 1, 0},        {WM_DATA_RXD, true, true, 0, 1},
        {WM_TIMER, false, true, 0, 0},       {WM_DATA_RXD, true, false, 0, 0},
        {WM_DATA_RXD + 1, true, true, 0, 0}, {0, true, true, 0, 0},
    };
    for (const TCase& Case : Cases) {
        TEventLoopMessageClient Client;
        int TimerCalls = 0, DataCalls = 0;
        Client.SetMessageHandlers(
            Case.WithTimer ? TMessageClient::TMessageHandler([&](unsigned) { ++TimerCalls; })
                           : nullptr,
            Case.WithData ? TMessageClient::TMessageHandler([&](unsigned) { ++DataCalls; })
                          : nullptr);
        Client.Dispatch(Case.Message);
        EXPECT_EQ(TimerCalls, Case.TimerCalls) << "message " << Case.Message;
        EXPECT_EQ(DataCalls, Case.DataCalls) << "message " << Case.Message;
        // Both slots cleared, the same message is dispatched again; the totals must not move, so a
        // cleared handler is never called.
        Client.ClearMessageHandlers();
        Client.Dispatch(Case.Message);
        EXPECT_EQ(TimerCalls + DataCalls, Case.TimerCalls + Case.DataCalls);
    }
}

TEST(MessageClientTest, HandlerMayClearItsOwnSlot) {
    TEventLoopMessageClient Client;
    int Calls = 0;
    // The data handler clears the slots while it runs; the second dispatch finds no handler, so
    // Calls stays at 1.
    Client.SetMessageHandlers(nullptr, [&](unsigned) {
        ++Calls;
        Client.ClearMessageHandlers();
    });
    Client.Dispatch(WM_DATA_RXD);
    Client.Dispatch(WM_DATA_RXD);
    EXPECT_EQ(Calls, 1);
}

TEST(EventLoopMessageClientTest, CallerLoopDeliversPostedMessagesInOrderOnlyWhenAsked) {
    TEventLoopMessageClient Client;
    TRecorder Recorder;
    Client.SetMessageHandlers(Recorder.Handler(), Recorder.Handler());
    Client.PostMessage(WM_DATA_RXD);
    Client.PostMessage(WM_TIMER);
    Client.PostMessage(WM_DATA_RXD);
    // With the default delivery nothing runs at post time; the three messages wait for
    // ProcessMessages, which returns how many it delivered, in post order, on the calling thread.
    EXPECT_EQ(Recorder.Count(), 0u);
    EXPECT_EQ(Client.PendingCount(), 3u);
    EXPECT_EQ(Client.ProcessMessages(), 3);
    EXPECT_EQ(Recorder.Messages, (std::vector<unsigned>{WM_DATA_RXD, WM_TIMER, WM_DATA_RXD}));
    EXPECT_EQ(Recorder.Threads.front(), std::this_thread::get_id());
    EXPECT_EQ(Client.ProcessMessages(), 0);
}

TEST(EventLoopMessageClientTest, OwnThreadDeliversOnAnotherThreadWithoutBeingAsked) {
    TEventLoopMessageClient Client(TMessageDelivery::OwnThread);
    TRecorder Recorder;
    Client.SetMessageHandlers(nullptr, Recorder.Handler());
    for (int I = 0; I < 100; ++I)
        Client.PostMessage(WM_DATA_RXD);
    // Polls for up to two seconds while the delivery thread handles all 100 posts, with no
    // ProcessMessages called here.
    auto Deadline = std::chrono::steady_clock::now() + 2s;
    while (Recorder.Count() < 100 && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(Recorder.Count(), 100u);
    EXPECT_NE(Recorder.Threads.front(), std::this_thread::get_id());
    // A client with its own delivery thread refuses to be pumped by the caller.
    EXPECT_THROW(Client.ProcessMessages(), Exception);
}

TEST(EventLoopMessageClientTest, TimerRepeatsUntilKilled) {
    TEventLoopMessageClient Client;
    TRecorder Recorder;
    Client.SetMessageHandlers(Recorder.Handler(), nullptr);
    // A 10 ms timer; its id is never 0. ProcessMessagesUntil pumps until three expiries are
    // recorded or two seconds pass.
    unsigned Id = Client.SetTimer(10);
    EXPECT_NE(Id, 0u);
    EXPECT_TRUE(Client.ProcessMessagesUntil([&] { return Recorder.Count() >= 3; }, 2s));
    Client.KillTimer(Id);
    EXPECT_EQ(Client.TimerCount(), 0u);
    std::size_t Seen = Recorder.Count();
    // Pumping 50 ms more after KillTimer must bring no further WM_TIMER.
    Client.ProcessMessagesFor(50ms);
    EXPECT_EQ(Recorder.Count(), Seen);
}

TEST(EventLoopMessageClientTest, TimerIdsAreDistinctAndKillingOneLeavesTheOther) {
    TEventLoopMessageClient Client;
    unsigned A = Client.SetTimer(1000);
    unsigned B = Client.SetTimer(1000);
    EXPECT_NE(A, B);
    Client.KillTimer(A);
    EXPECT_EQ(Client.TimerCount(), 1u);
    Client.KillTimer(A); // twice is harmless
    Client.KillTimer(B);
    EXPECT_EQ(Client.TimerCount(), 0u);
}

TEST(EventLoopMessageClientTest, NoExpiryIsDeliveredAfterKillTimerFromAnotherThread) {
    TEventLoopMessageClient Client(TMessageDelivery::OwnThread);
    std::atomic<int> Calls{0};
    Client.SetMessageHandlers(
        [&](unsigned) {
            ++Calls;
            std::this_thread::sleep_for(2ms); // widen the window for a race
        },
        nullptr);
    // Each round a 0 ms timer expires on the delivery thread while this thread kills it; the 2 ms
    // sleep in the handler makes a kill likely to land while an expiry is handled. Once KillTimer
    // returns, Calls must not rise over the next 5 ms.
    for (int Round = 0; Round < 20; ++Round) {
        unsigned Id = Client.SetTimer(0);
        std::this_thread::sleep_for(3ms);
        Client.KillTimer(Id);
        int After = Calls.load();
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(Calls.load(), After) << "round " << Round;
    }
}

TEST(EventLoopMessageClientTest, InvokeRunsOnTheDeliveryThreadAndPassesFailuresOn) {
    TEventLoopMessageClient Client(TMessageDelivery::OwnThread);
    std::thread::id Ran;
    bool Inside = false;
    // Invoke runs the task on the delivery thread and returns only after it, which is why Ran and
    // Inside are already set on the next line.
    Client.Invoke([&] {
        Ran = std::this_thread::get_id();
        Inside = Client.IsDeliveryThread();
    });
    EXPECT_NE(Ran, std::this_thread::get_id());
    EXPECT_TRUE(Inside);
    EXPECT_FALSE(Client.IsDeliveryThread());
    // A task's exception comes out of Invoke on the calling thread, and the next Invoke still
    // runs.
    EXPECT_THROW(Client.Invoke([] { throw Exception("boom"); }), Exception);
    // The loop survives a failing task.
    int Value = 0;
    Client.Invoke([&] { Value = 7; });
    EXPECT_EQ(Value, 7);
}

TEST(EventLoopMessageClientTest, PostedTasksRunInOrderWithMessages) {
    TEventLoopMessageClient Client;
    std::vector<int> Order;
    Client.SetMessageHandlers(nullptr, [&](unsigned) { Order.push_back(2); });
    // Tasks and messages share one queue: ProcessMessages counts both, 3 here, and runs them in
    // post order.
    Client.Post([&] { Order.push_back(1); });
    Client.PostMessage(WM_DATA_RXD);
    Client.Post([&] { Order.push_back(3); });
    EXPECT_EQ(Client.ProcessMessages(), 3);
    EXPECT_EQ(Order, (std::vector<int>{1, 2, 3}));
}

// The destructor must return within two seconds while a 1 ms timer runs and a thousand messages
// are queued.
TEST(EventLoopMessageClientTest, DestructionWithPendingWorkReturns) {
    auto Started = std::chrono::steady_clock::now();
    {
        TEventLoopMessageClient Client(TMessageDelivery::OwnThread);
        Client.SetTimer(1);
        for (int I = 0; I < 1000; ++I)
            Client.PostMessage(WM_DATA_RXD);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - Started, 2s);
}

TEST(MessageHostTest, HostsItsClientAndFreesOwnedComponentsBeforeIt) {
    struct TUser : TComponent {
        // The user finds its client by walking up its owners until one hosts a message client;
        // here the chain is TUser, Middle, Host.
        explicit TUser(TComponent* AOwner, bool* Freed) : TComponent(AOwner), FFreed(Freed) {
            Client = nullptr;
            for (TComponent* C = Owner(); C && !Client; C = C->Owner())
                Client = C->HostedMessageClient();
        }
        // Uses the client while being freed, which only works if the host frees its owned
        // components before its loop; Freed shows this destructor ran.
        ~TUser() override {
            // Uses the host's message window while being freed.
            Client->KillTimer(Client->SetTimer(1));
            *FFreed = true;
        }
        TMessageClient* Client;
        bool* FFreed;
    };
    bool Freed = false;
    {
        TMessageHost Host;
        ASSERT_NE(Host.HostedMessageClient(), nullptr);
        EXPECT_EQ(Host.HostedMessageClient(), &Host.MessageLoop());
        // Middle and the user are given owners and not deleted here; leaving the scope frees them
        // through Host.
        auto* Middle = new TComponent(&Host);
        new TUser(Middle, &Freed);
    }
    EXPECT_TRUE(Freed);
}
