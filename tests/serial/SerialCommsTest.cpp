/*
 * Tests the component's synchronous side against a pseudo-terminal. It covers the owner-chain rule
 * at construction, the baud table and the static port-to-device-path map. It also covers the raw
 * 8N1 settings and exclusive flock that Open applies, all-or-nothing Read and Write with timeouts,
 * purge, close, hang-up and injected line errors. Message turns a thrown Exception into its text,
 * WriteLater and WaitQueued time the far end against the near end, and the fixture maps spCOM1 to
 * the slave end for each test. Several tests depend on the component holding bytes of its own
 * apart from the kernel queue, as GetAvailableByteCount, Purge and Close show.
 */
#include "serial/SerialComms.h"

#include "core/Exception.h"
#include "serial/EventLoopMessageClient.h"
#include "tests/support/Pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {

// Returns the what() text of an Exception thrown by Action, or "(no exception)" if it returns
// normally; any other exception type passes through to the test.
std::string Message(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const Exception& E) {
        return E.what();
    }
    return "(no exception)";
}

// Writes Bytes to the far end after Delay, from a thread of its own.
std::thread WriteLater(TPty& Pty, std::string Bytes, std::chrono::milliseconds Delay) {
    // Bytes is moved into the thread, but Pty is captured by reference, so the caller must join
    // the thread while Pty still exists.
    return std::thread([&Pty, Bytes = std::move(Bytes), Delay] {
        std::this_thread::sleep_for(Delay);
        Pty.Write(Bytes);
    });
}

// Waits until the near end has Count bytes queued (the pty hands bytes over asynchronously).
bool WaitQueued(TSerialComms& Comms, int Count) {
    // Polls GetAvailableByteCount once a millisecond and gives up after 2 s.
    auto Deadline = TClock::now() + 2s;
    while (Comms.GetAvailableByteCount() < Count) {
        if (TClock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class SerialCommsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TSerialComms::SetDevicePath(spCOM1, Pty.SlavePath());
        Comms = new TSerialComms(&Host);
    }
    void TearDown() override { TSerialComms::ResetDevicePaths(); }

    TPty Pty;
    TMessageHost Host;
    // Tests that delete it early rely on deleting through this pointer.
    TSerialComms* Comms = nullptr; // owned by Host
};

} // namespace

// Construction needs a TMessageHost somewhere up the owner chain: a null owner, or a plain
// TComponent with no host above it, throws.
TEST(SerialCommsConstructionTest, NeedsAHostUpTheOwnerChain) {
    EXPECT_EQ(Message([] { TSerialComms Comms(nullptr); }), "Unable to hook windowed control");
    TComponent Plain(nullptr);
    EXPECT_EQ(Message([&] { new TSerialComms(&Plain); }), "Unable to hook windowed control");
    // The failed construction left no child registered with Plain.
    EXPECT_EQ(Plain.ComponentCount(), 0);

    TMessageHost Host;
    auto* Controller = new TComponent(&Host); // not windowed, like the flash controller
    auto* Comms = new TSerialComms(Controller);
    // A component two levels below the host is accepted and registered as a child of its direct
    // owner.
    EXPECT_EQ(Controller->ComponentCount(), 1);
    EXPECT_FALSE(Comms->IsOpen());
    EXPECT_EQ(Comms->CommPort(), spCOM1);
    EXPECT_EQ(Comms->Baud(), cb9600);
    // A new component is closed, on COM1 at 9600, with no data handler.
    EXPECT_FALSE(Comms->OnDataRxd());
}

TEST(SerialCommsConstructionTest, BaudRateTable) {
    TMessageHost Host;
    auto* Comms = new TSerialComms(&Host);
    const std::pair<int, int> Cases[] = {{cb9600, 9600},   {cb19200, 19200},   {cb38400, 38400},
                                         {cb57600, 57600}, {cb115200, 115200}, {5, 9600},
                                         {200, 9600}};
    for (auto [Ordinal, Rate] : Cases) {
        Comms->SetBaud(static_cast<TCommBaud>(Ordinal));
        EXPECT_EQ(Comms->GetBaudRate(), Rate) << "ordinal " << Ordinal;
    }
}

TEST(SerialCommsConstructionTest, DevicePathMapping) {
    // Each default is /dev/ttyS plus the port ordinal: spCOM3, ordinal 2, maps to /dev/ttyS2.
    for (int I = 0; I < CommPortCount; ++I)
        EXPECT_EQ(TSerialComms::DevicePath(static_cast<TCommPort>(I)),
                  "/dev/ttyS" + std::to_string(I));
    TSerialComms::SetDevicePath(spCOM3, "/dev/ttyUSB0");
    TSerialComms::SetDevicePath(spCOM8, "/dev/serial/by-id/usb-FTDI-if00-port0");
    EXPECT_EQ(TSerialComms::DevicePath(spCOM3), "/dev/ttyUSB0");
    EXPECT_EQ(TSerialComms::DevicePath(spCOM8), "/dev/serial/by-id/usb-FTDI-if00-port0");
    EXPECT_EQ(TSerialComms::DevicePath(spCOM1), "/dev/ttyS0");
    TSerialComms::SetDevicePath(spCOM3, ""); // empty restores the default
    EXPECT_EQ(TSerialComms::DevicePath(spCOM3), "/dev/ttyS2");
    // ResetDevicePaths drops every override at once.
    TSerialComms::ResetDevicePaths();
    EXPECT_EQ(TSerialComms::DevicePath(spCOM8), "/dev/ttyS7");
    // An ordinal past COM8 maps nothing and changes no other port.
    auto Ninth = static_cast<TCommPort>(8);
    TSerialComms::SetDevicePath(Ninth, "/dev/ttyUSB9");
    EXPECT_EQ(TSerialComms::DevicePath(Ninth), "/dev/ttyS8");
    for (int I = 0; I < CommPortCount; ++I)
        EXPECT_EQ(TSerialComms::DevicePath(static_cast<TCommPort>(I)),
                  "/dev/ttyS" + std::to_string(I));
}

TEST(SerialCommsConstructionTest, DevicePathMappingIsSafeAcrossThreads) {
    std::atomic<bool> Bad{false};
    std::vector<std::thread> Threads;
    // Threads 0 to 3 each write their own port while reading port 7 - T, which no thread writes,
    // so a lost or torn update to the shared map sets Bad.
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([T, &Bad] {
            auto Port = static_cast<TCommPort>(T);
            std::string Mine = "/dev/ttyUSB" + std::to_string(T);
            for (int I = 0; I < 2000; ++I) {
                TSerialComms::SetDevicePath(Port, Mine);
                if (TSerialComms::DevicePath(Port) != Mine)
                    Bad = true;
                TSerialComms::DevicePath(static_cast<TCommPort>(7 - T));
            }
        });
    for (auto& Thread : Threads)
        Thread.join();
    EXPECT_FALSE(Bad);
    TSerialComms::ResetDevicePaths();
}

TEST_F(SerialCommsTest, OpenFailsOnAMissingPathOrAFileThatIsNoTerminal) {
    // The pid and a random number make the directory name unique to this run.
    auto Dir = std::filesystem::temp_directory_path() /
               ("px80-serial-" + std::to_string(getpid()) + "-" + std::to_string(rand()));
    std::filesystem::create_directories(Dir);
    auto Plain = Dir / "not-a-tty";
    std::fclose(std::fopen(Plain.c_str(), "w"));
    // A missing path and a regular file that is not a terminal must both fail with the same
    // message and leave the port closed.
    for (std::string Path : {(Dir / "missing").string(), Plain.string()}) {
        TSerialComms::SetDevicePath(spCOM2, Path);
        Comms->SetCommPort(spCOM2);
        EXPECT_EQ(Message([&] { Comms->Open(); }), "Unable to open communications port") << Path;
        EXPECT_FALSE(Comms->IsOpen());
    }
    std::filesystem::remove_all(Dir);
}

TEST_F(SerialCommsTest, OpenSetsRawEightNoneOneWithoutFlowControl) {
    // Start from a cooked line with flow control, as a terminal leaves it.
    termios Cooked = Pty.SlaveTermios();
    Cooked.c_iflag |= IXON | IXOFF | ICRNL;
    Cooked.c_oflag |= OPOST | ONLCR;
    Cooked.c_lflag |= ICANON | ECHO | ISIG;
    Cooked.c_cflag |= PARENB | CSTOPB | CRTSCTS;
    Cooked.c_cflag &= ~(CLOCAL | CREAD);
    ASSERT_EQ(tcsetattr(Pty.SlaveFd(), TCSANOW, &Cooked), 0);

    Comms->Open();
    ASSERT_TRUE(Comms->IsOpen());
    termios T = Pty.SlaveTermios();
    EXPECT_EQ(T.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(T.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(T.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(T.c_iflag & (IXON | IXOFF | ICRNL | INPCK | ISTRIP), 0u);
    EXPECT_EQ(T.c_oflag & OPOST, 0u);
    EXPECT_EQ(T.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(Pty.SlaveBaudRate(), 9600);

    // Bytes pass unchanged both ways.
    std::string All;
    // All 256 byte values must pass both ways unchanged, which rules out any CR/NL translation or
    // bit stripping.
    for (int I = 0; I < 256; ++I)
        All.push_back(static_cast<char>(I));
    EXPECT_EQ(Comms->Write(All.data(), 256), 256);
    EXPECT_EQ(Pty.ReadExactly(256, 2s), All);
    ASSERT_TRUE(Pty.Write(All));
    std::string Got(256, '\0');
    EXPECT_EQ(Comms->Read(Got.data(), 256, 2000), 256);
    EXPECT_EQ(Got, All);
}

TEST_F(SerialCommsTest, OpenAppliesTheChosenSpeed) {
    const std::pair<TCommBaud, int> Cases[] = {
        {cb9600, 9600}, {cb19200, 19200}, {cb38400, 38400}, {cb57600, 57600}, {cb115200, 115200}};
    for (auto [Baud, Rate] : Cases) {
        Comms->SetBaud(Baud);
        Comms->Open();
        EXPECT_EQ(Pty.SlaveBaudRate(), Rate);
        // Each speed is checked on a fresh Open, so the port is closed before the next pass, which
        // would otherwise fail as already open.
        Comms->Close();
    }
}

TEST_F(SerialCommsTest, OpenTwiceRaisesAndKeepsTheFirstOpening) {
    Comms->Open();
    // A second Open throws but keeps the first opening usable, as the write that follows shows.
    EXPECT_EQ(Message([&] { Comms->Open(); }), "Communications port already open");
    EXPECT_TRUE(Comms->IsOpen());
    EXPECT_EQ(Comms->Write('A'), 1);
    EXPECT_EQ(Pty.ReadExactly(1, 2s), "A");
}

TEST_F(SerialCommsTest, OpenIsRefusedWhileAnotherOpeningHoldsTheLock) {
    // flock belongs to the open file description, so a second open in this process conflicts.
    int Other = ::open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(Other, 0);
    // Holding an exclusive lock on another descriptor of the same slave makes Open refuse; closing
    // that descriptor frees the lock, so the retry succeeds.
    ASSERT_EQ(flock(Other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Message([&] { Comms->Open(); }), "Unable to open communications port");
    EXPECT_FALSE(Comms->IsOpen());
    ::close(Other);
    Comms->Open();
    EXPECT_TRUE(Comms->IsOpen());
}

TEST_F(SerialCommsTest, OpenIsRefusedWhileAnotherProcessHoldsThePort) {
    // Ready carries the child's result of taking the lock to the parent, and Release keeps the
    // child holding the lock until the parent closes its write end.
    int Ready[2];
    int Release[2];
    ASSERT_EQ(pipe(Ready), 0);
    ASSERT_EQ(pipe(Release), 0);
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        ::close(Release[1]); // so that the parent's close ends the wait below
        ::close(Ready[0]);
        int Fd = ::open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        char Ok = (Fd >= 0 && flock(Fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
        // The byte is 1 only if the child both opened the slave and took the lock.
        [[maybe_unused]] auto W = ::write(Ready[1], &Ok, 1);
        char Byte;
        [[maybe_unused]] auto R = ::read(Release[0], &Byte, 1);
        // _exit ends the forked child without running the process's exit handlers or flushing
        // stdio buffers it copied from the parent.
        _exit(0);
    }
    char Ok = 0;
    ASSERT_EQ(::read(Ready[0], &Ok, 1), 1);
    ASSERT_EQ(Ok, 1);
    EXPECT_EQ(Message([&] { Comms->Open(); }), "Unable to open communications port");
    EXPECT_FALSE(Comms->IsOpen());
    ::close(Release[1]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    Comms->Open();
    EXPECT_TRUE(Comms->IsOpen());
    // Release[1] was closed above, so only the other three ends remain.
    for (int Fd : {Ready[0], Ready[1], Release[0]})
        ::close(Fd);
}

TEST_F(SerialCommsTest, AnOpenPortHoldsTheLockUntilClosedOrDestroyed) {
    // Opens a fresh descriptor and tries a non-blocking exclusive flock; true means someone else
    // holds the lock.
    auto Locked = [&] {
        int Fd = ::open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        bool Busy = flock(Fd, LOCK_EX | LOCK_NB) != 0;
        ::close(Fd);
        return Busy;
    };
    Comms->Open();
    EXPECT_TRUE(Locked());
    TMessageHost OtherHost;
    // A component under a separate host still competes for the same device lock.
    auto* Second = new TSerialComms(&OtherHost);
    EXPECT_EQ(Message([&] { Second->Open(); }), "Unable to open communications port");
    Comms->Close();
    EXPECT_FALSE(Locked());
    Second->Open();
    EXPECT_TRUE(Locked());
    delete Second;
    // Destroying an open component releases its lock just as Close does.
    EXPECT_FALSE(Locked());
}

// Every transfer call on a closed port returns 0 and leaves the caller's buffers alone; SetTimeout
// is the one call that throws.
TEST_F(SerialCommsTest, ClosedPortCallsDoNothing) {
    char Buffer[4] = {'x', 'x', 'x', 'x'};
    char One = 'y';
    EXPECT_EQ(Comms->Read(Buffer, 4, 0), 0);
    EXPECT_EQ(Comms->Read(One, 10), 0);
    EXPECT_EQ(Comms->Write('a'), 0);
    EXPECT_EQ(Comms->Write("abc"), 0);
    EXPECT_EQ(Comms->Write(Buffer, 4), 0);
    EXPECT_EQ(Comms->GetAvailableByteCount(), 0);
    EXPECT_FALSE(Comms->TakeLineErrors());
    EXPECT_NO_THROW(Comms->PurgeComms());
    EXPECT_NO_THROW(Comms->CleanUp());
    EXPECT_NO_THROW(Comms->Close());
    EXPECT_EQ(Message([&] { Comms->SetTimeout(); }), "Communications port is not open");
    EXPECT_EQ(std::string(Buffer, 4), "xxxx");
    EXPECT_EQ(One, 'y');
    // Nothing reached the far end either.
    EXPECT_EQ(Pty.ReadAvailable(20ms), "");
}

TEST_F(SerialCommsTest, WriteForms) {
    Comms->Open();
    EXPECT_EQ(Comms->Write('Z'), 1);
    EXPECT_EQ(Comms->Write("hello"), 5);
    // An empty string, a null string, a zero count and a negative count each write nothing, so the
    // far end sees exactly 1 + 5 + 3 = 9 bytes.
    EXPECT_EQ(Comms->Write(""), 0);
    EXPECT_EQ(Comms->Write(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(Comms->Write("abcdef", 3), 3);
    EXPECT_EQ(Comms->Write("abc", 0), 0);
    EXPECT_EQ(Comms->Write("abc", -1), 0);
    EXPECT_EQ(Pty.ReadExactly(9, 2s), "Zhelloabc");
    EXPECT_EQ(Pty.ReadAvailable(20ms), "");
}

// Five bytes arrive within the 500 ms, but 8 were asked for, so Read waits the full timeout and
// returns 0 while the five stay held by the component.
TEST_F(SerialCommsTest, ReadIsAllOrNothingAndKeepsWhatArrivedBeforeATimeOut) {
    Comms->Open();
    auto Writer = WriteLater(Pty, "12345", 50ms);
    char Buffer[8] = {};
    auto Started = TClock::now();
    EXPECT_EQ(Comms->Read(Buffer, 8, 500), 0);
    auto Took = TClock::now() - Started;
    Writer.join();
    EXPECT_GE(Took, 500ms);
    EXPECT_LT(Took, 2s);
    EXPECT_EQ(Comms->GetAvailableByteCount(), 5);
    EXPECT_EQ(Comms->Read(Buffer, 3, 500), 3);
    EXPECT_EQ(std::string(Buffer, 3), "123");
    // With two bytes left, a 3-byte read with no wait returns 0 and consumes nothing, so the
    // 2-byte read still gets "45".
    EXPECT_EQ(Comms->Read(Buffer, 3, 0), 0);
    EXPECT_EQ(Comms->Read(Buffer, 2, 0), 2);
    EXPECT_EQ(std::string(Buffer, 2), "45");
}

TEST_F(SerialCommsTest, ReadWaitsForBytesThatArriveInPieces) {
    Comms->Open();
    std::thread Writer([&] {
        for (const char* Piece : {"ab", "cde", "f", "gh"}) {
            std::this_thread::sleep_for(20ms);
            Pty.Write(Piece);
        }
    });
    char Buffer[8] = {};
    // Read keeps waiting across the four pieces until all 8 bytes are there, well inside the
    // timeout.
    EXPECT_EQ(Comms->Read(Buffer, 8, 2000), 8);
    Writer.join();
    EXPECT_EQ(std::string(Buffer, 8), "abcdefgh");
    char One = 0;
    auto Later = WriteLater(Pty, "!", 30ms);
    // The single-char form waits for one byte the same way.
    EXPECT_EQ(Comms->Read(One, 2000), 1);
    Later.join();
    EXPECT_EQ(One, '!');
}

// A zero timeout makes one check and returns promptly, whether the bytes are missing or already
// queued.
TEST_F(SerialCommsTest, ZeroTimeOutPollsOnce) {
    Comms->Open();
    char Buffer[4] = {};
    auto Started = TClock::now();
    EXPECT_EQ(Comms->Read(Buffer, 4, 0), 0);
    EXPECT_LT(TClock::now() - Started, 100ms);
    ASSERT_TRUE(Pty.Write("wxyz"));
    ASSERT_TRUE(WaitQueued(*Comms, 4));
    Started = TClock::now();
    EXPECT_EQ(Comms->Read(Buffer, 4, 0), 4);
    EXPECT_LT(TClock::now() - Started, 100ms);
    EXPECT_EQ(std::string(Buffer, 4), "wxyz");
}

TEST_F(SerialCommsTest, ReadOfZeroOrNegativeCountOrNoBufferGivesZero) {
    Comms->Open();
    ASSERT_TRUE(Pty.Write("ab"));
    ASSERT_TRUE(WaitQueued(*Comms, 2));
    char Buffer[2];
    EXPECT_EQ(Comms->Read(Buffer, 0, 0), 0);
    EXPECT_EQ(Comms->Read(Buffer, -5, 0), 0);
    // A null buffer gives 0 and leaves the two queued bytes for the real read below.
    EXPECT_EQ(Comms->Read(nullptr, 2, 0), 0);
    EXPECT_EQ(Comms->Read(Buffer, 2, 0), 2);
}

// A count above InputBufferSize can never be satisfied, so the read runs out its timeout and
// returns 0; the bytes stay unread for the next call.
TEST_F(SerialCommsTest, ReadLargerThanTheInputBufferAlwaysTimesOut) {
    Comms->Open();
    ASSERT_TRUE(Pty.Write("abc"));
    std::string Big(TSerialComms::InputBufferSize + 1, '\0');
    auto Started = TClock::now();
    EXPECT_EQ(Comms->Read(Big.data(), static_cast<int>(Big.size()), 100), 0);
    EXPECT_GE(TClock::now() - Started, 100ms);
    char Buffer[3];
    EXPECT_EQ(Comms->Read(Buffer, 3, 500), 3);
}

TEST_F(SerialCommsTest, SpeedChangeOnAnOpenPortKeepsUnreadInput) {
    Comms->Open();
    ASSERT_TRUE(Pty.Write("before"));
    ASSERT_TRUE(WaitQueued(*Comms, 6));
    char Buffer[3];
    // "bef" is taken, and "ore" must survive five speed changes on the open port.
    EXPECT_EQ(Comms->Read(Buffer, 3, 100), 3); // part taken, part left with the component
    const std::pair<TCommBaud, int> Cases[] = {
        {cb57600, 57600}, {cb115200, 115200}, {cb19200, 19200}, {cb38400, 38400}, {cb9600, 9600}};
    for (auto [Baud, Rate] : Cases) {
        Comms->SetBaud(Baud);
        EXPECT_TRUE(Comms->IsOpen());
        EXPECT_EQ(Comms->Baud(), Baud);
        // SetBaud on an open port applies the new speed to the line at once.
        EXPECT_EQ(Pty.SlaveBaudRate(), Rate);
    }
    EXPECT_EQ(Comms->Read(Buffer, 3, 100), 3);
    EXPECT_EQ(std::string(Buffer, 3), "ore");
}

TEST_F(SerialCommsTest, SetCommPortRecordsWhileClosedAndReopensWhileOpen) {
    TPty Second;
    TSerialComms::SetDevicePath(spCOM4, Second.SlavePath());
    Comms->SetCommPort(spCOM4);
    EXPECT_FALSE(Comms->IsOpen());
    EXPECT_EQ(Comms->CommPort(), spCOM4);
    Comms->SetCommPort(spCOM1);
    Comms->Open();
    // SetCommPort while closed only records the port; while open it moves to the new device, so
    // '4' reaches Second and nothing more reaches Pty.
    Comms->Write('1');
    EXPECT_EQ(Pty.ReadExactly(1, 2s), "1");
    Comms->SetCommPort(spCOM4);
    EXPECT_TRUE(Comms->IsOpen());
    Comms->Write('4');
    EXPECT_EQ(Second.ReadExactly(1, 2s), "4");
    EXPECT_EQ(Pty.ReadAvailable(20ms), "");

    TSerialComms::SetDevicePath(spCOM5, "/nonexistent/ttyX");
    // If the reopen fails, the port is left closed but the new port is still recorded.
    EXPECT_EQ(Message([&] { Comms->SetCommPort(spCOM5); }), "Unable to open communications port");
    EXPECT_FALSE(Comms->IsOpen());
    EXPECT_EQ(Comms->CommPort(), spCOM5);
}

TEST_F(SerialCommsTest, PurgeDiscardsUnreadInputIncludingWhatTheComponentHolds) {
    Comms->Open();
    ASSERT_TRUE(Pty.Write("12345"));
    ASSERT_TRUE(WaitQueued(*Comms, 5));
    char Buffer[8];
    // Eight were asked for and only five are there, so the read returns 0, but it leaves those
    // five in the component's own keeping.
    EXPECT_EQ(Comms->Read(Buffer, 8, 0), 0); // pulls the five into the component
    ASSERT_TRUE(Pty.Write("678"));
    std::this_thread::sleep_for(20ms);
    // Purge discards both the five the component holds and the "678" still in the kernel queue.
    Comms->PurgeComms();
    EXPECT_EQ(Comms->GetAvailableByteCount(), 0);
    EXPECT_EQ(Comms->Read(Buffer, 1, 50), 0);
    ASSERT_TRUE(Pty.Write("9"));
    // Input written after the purge still arrives.
    EXPECT_EQ(Comms->Read(Buffer, 1, 1000), 1);
    EXPECT_EQ(Buffer[0], '9');

    ASSERT_TRUE(Pty.Write("ab"));
    ASSERT_TRUE(WaitQueued(*Comms, 2));
    // CleanUp also discards unread input.
    Comms->CleanUp();
    EXPECT_EQ(Comms->GetAvailableByteCount(), 0);
}

TEST_F(SerialCommsTest, CloseDiscardsInputAndReopenStartsClean) {
    Comms->Open();
    ASSERT_TRUE(Pty.Write("stale"));
    ASSERT_TRUE(WaitQueued(*Comms, 5));
    Comms->Close();
    EXPECT_FALSE(Comms->IsOpen());
    Comms->Open();
    char Buffer[5];
    // Close discarded "stale", so the reopened port reads nothing until new bytes come.
    EXPECT_EQ(Comms->Read(Buffer, 5, 50), 0);
    ASSERT_TRUE(Pty.Write("fresh"));
    EXPECT_EQ(Comms->Read(Buffer, 5, 1000), 5);
    EXPECT_EQ(std::string(Buffer, 5), "fresh");
}

TEST_F(SerialCommsTest, OpenDiscardsWhatTheLineQueuedBeforeIt) {
    // The far end answered a programmer that was killed before it read the reply.
    ASSERT_TRUE(Pty.Write("late reply"));
    Comms->Open();
    char Buffer[1];
    // Open discarded "late reply", so only the byte written afterwards is read.
    EXPECT_EQ(Comms->Read(Buffer, 1, 50), 0);
    ASSERT_TRUE(Pty.Write("B"));
    EXPECT_EQ(Comms->Read(Buffer, 1, 1000), 1);
    EXPECT_EQ(Buffer[0], 'B');
}

TEST_F(SerialCommsTest, HangUpMidReadReturnsZeroAtOnce) {
    Comms->Open();
    ASSERT_TRUE(Pty.Write("abc"));
    std::thread HangUp([&] {
        std::this_thread::sleep_for(100ms);
        Pty.CloseMaster();
    });
    char Buffer[8];
    auto Started = TClock::now();
    // "abc" is short of the 8 requested, and the hang-up ends the 10 s wait early with 0, not once
    // the timeout runs out.
    EXPECT_EQ(Comms->Read(Buffer, 8, 10000), 0);
    EXPECT_LT(TClock::now() - Started, 2s);
    HangUp.join();

    // Afterwards every read and write returns 0 promptly.
    Started = TClock::now();
    EXPECT_EQ(Comms->Read(Buffer, 1, 10000), 0);
    EXPECT_EQ(Comms->Write('x'), 0);
    EXPECT_EQ(Comms->Write("hello"), 0);
    EXPECT_EQ(Comms->GetAvailableByteCount(), 0);
    EXPECT_LT(TClock::now() - Started, 2s);
    Comms->Close();
    EXPECT_FALSE(Comms->IsOpen());
}

// The far end never reads, so single-byte writes go through until the line is full and one is
// refused.
TEST_F(SerialCommsTest, WriteGivesUpWhenTheLineTakesNoMoreBytes) {
    Comms->Open();
    // The far end reads nothing: fill the line until a single byte is refused.
    int Accepted = 0;
    auto Deadline = TClock::now() + 5s;
    while (Comms->Write('F') == 1 && TClock::now() < Deadline)
        ++Accepted;
    ASSERT_GT(Accepted, 0);
    ASSERT_LT(TClock::now(), Deadline) << "the line never filled";
    auto Started = TClock::now();
    EXPECT_EQ(Comms->Write('G'), 0);
    auto Took = TClock::now() - Started;
    // The refused write waits at least 45 ms for room before giving up, and still returns within
    // the bound.
    EXPECT_GE(Took, 45ms);
    EXPECT_LT(Took, 2s);
    // Once the far end reads, writes go through again.
    Pty.ReadAvailable(200ms);
    EXPECT_EQ(Comms->Write('H'), 1);
}

namespace {

// Injects line errors: the next Errors polls report one.
class TErrorComms : public TSerialComms {
public:
    using TSerialComms::TSerialComms;
    // The base call still runs, and then the injected count decides the result; Polls counts every
    // call so a test can see how many passes a Read made.
    bool TakeLineErrors() override {
        TSerialComms::TakeLineErrors();
        ++Polls;
        if (Errors > 0) {
            --Errors;
            return true;
        }
        return false;
    }
    std::atomic<int> Errors{0};
    std::atomic<int> Polls{0};
};

} // namespace

TEST_F(SerialCommsTest, APollThatMeetsALineErrorReadsNothingAndTheNextPassDelivers) {
    auto* Faulty = new TErrorComms(&Host);
    Faulty->Open(); // Comms is closed; the port is free
    ASSERT_TRUE(Pty.Write("abc"));
    ASSERT_TRUE(WaitQueued(*Faulty, 3));
    char Buffer[3];
    Faulty->Errors = 1;
    Faulty->Polls = 0;
    // A zero-timeout read polls once, meets the injected error and reads nothing, so all three
    // bytes stay queued.
    EXPECT_EQ(Faulty->Read(Buffer, 3, 0), 0); // one poll, which met the error
    EXPECT_EQ(Faulty->Polls, 1);
    EXPECT_EQ(Faulty->GetAvailableByteCount(), 3);
    Faulty->Errors = 1;
    Faulty->Polls = 0;
    EXPECT_EQ(Faulty->Read(Buffer, 3, 500), 3); // the second pass delivers
    // With a timeout, the first poll meets the error and the second delivers, which makes two
    // polls.
    EXPECT_EQ(Faulty->Polls, 2);
    EXPECT_EQ(std::string(Buffer, 3), "abc");
}

TEST_F(SerialCommsTest, PseudoTerminalsKeepNoErrorCounters) {
    Comms->Open();
    // A pty reports no line errors, and reading still works afterwards.
    EXPECT_FALSE(Comms->TakeLineErrors());
    ASSERT_TRUE(Pty.Write("x"));
    char One;
    EXPECT_EQ(Comms->Read(One, 1000), 1);
}

TEST_F(SerialCommsTest, WaitingReadSleepsInTheKernel) {
    Comms->Open();
    timespec Before{}, After{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Before);
    char Buffer[4];
    EXPECT_EQ(Comms->Read(Buffer, 4, 300), 0);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &After);
    // The result is the CPU time the whole process used during the read, in milliseconds.
    double CpuMs = (After.tv_sec - Before.tv_sec) * 1e3 + (After.tv_nsec - Before.tv_nsec) / 1e6;
    // A busy loop would burn the whole 300 ms.
    EXPECT_LT(CpuMs, 100.0);
}
