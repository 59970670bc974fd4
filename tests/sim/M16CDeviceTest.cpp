// The device model on its own, driven byte by byte with a made-up clock.

#include "sim/M16CDevice.h"
#include "core/Exception.h"
#include "image/BinaryImage.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const TSoftwareIDBytes PanelID{0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x00};

// Drives one device as a host at the device's speed would, with time advancing by hand.
class TDriver {
public:
    explicit TDriver(TDeviceOptions Options = {}) : Device(std::move(Options)) {}

    // Sends the bytes at the line speed given (default: the device's), returns the reply.
    Bytes Send(std::initializer_list<std::uint8_t> Data, std::uint32_t LineBaud = 0) {
        return Send(Bytes(Data), LineBaud);
    }
    Bytes Send(const Bytes& Data, std::uint32_t LineBaud = 0) {
        std::vector<TLineByte> Out;
        for (std::uint8_t Byte : Data) {
            Now += 1ms;
            Device.Receive(Byte, LineBaud ? LineBaud : Device.Baud(), Now, Out);
        }
        Last = Out;
        Bytes Values;
        for (const TLineByte& Line : Out)
            Values.push_back(Line.Value);
        return Values;
    }
    // Lets the device finish whatever it is busy with; returns what it sends meanwhile.
    Bytes Finish() {
        std::vector<TLineByte> Out;
        if (Device.BusyUntil())
            Now = *Device.BusyUntil();
        Device.Advance(Now, Out);
        Bytes Values;
        for (const TLineByte& Line : Out)
            Values.push_back(Line.Value);
        return Values;
    }
    Bytes Status() {
        Finish();
        return Send({0x70});
    }
    void Synchronise() { ASSERT_EQ(Send({0xB0}), Bytes{0xB0}); }
    void CheckID(const TSoftwareIDBytes& ID) {
        Bytes Command{0xF5, 0xDF, 0xFF, 0x0F, 0x07};
        Command.insert(Command.end(), ID.begin(), ID.end());
        Send(Command);
    }
    void ProgramPage(std::uint32_t Page, const Bytes& Data) {
        Bytes Command{0x41, static_cast<std::uint8_t>(Page >> 8),
                      static_cast<std::uint8_t>(Page >> 16)};
        Command.insert(Command.end(), Data.begin(), Data.end());
        Send(Command);
        Finish();
    }
    Bytes ReadPage(std::uint32_t Page) {
        return Send(
            {0xFF, static_cast<std::uint8_t>(Page >> 8), static_cast<std::uint8_t>(Page >> 16)});
    }
    std::uint8_t FlashAt(std::uint32_t Address) const {
        return Device.Flash()[Address - TM16CDevice::FlashStart];
    }

    TM16CDevice Device;
    TSimTime Now{};
    std::vector<TLineByte> Last;
};

Bytes Pattern(std::uint8_t Seed) {
    Bytes Data(256);
    for (std::size_t i = 0; i < Data.size(); ++i)
        Data[i] = static_cast<std::uint8_t>(Seed + i * 7);
    return Data;
}

// A device holding a program whose ID is PanelID.
TDeviceOptions Fast() {
    TDeviceOptions Options;
    Options.BusyScale = 0;
    return Options;
}

void Program(TM16CDevice& Device) {
    Device.WriteFlash(0xA0000, Pattern(1));
    Device.SetStoredID(PanelID);
}

TEST(M16CDevice, StartsAsAfterReset) {
    TM16CDevice Device;
    EXPECT_EQ(Device.SRD(), 0x80);
    EXPECT_EQ(Device.SRD1(), 0x00);
    EXPECT_EQ(Device.Baud(), 9600u);
    EXPECT_FALSE(Device.Synchronised());
    EXPECT_FALSE(Device.Busy());
    EXPECT_TRUE(Device.Blank());
    EXPECT_EQ(Device.Flash().size(), 0x60000u);
}

TEST(M16CDevice, BeforeSynchronisationOnlyZerosAndB0Count) {
    TDriver Host;
    EXPECT_TRUE(Host.Send({0xFB, 0x70, 0x00, 0x00, 0xB1}).empty());
    EXPECT_FALSE(Host.Device.Synchronised());
    EXPECT_EQ(Host.Send({0xB0}), Bytes{0xB0});
    EXPECT_TRUE(Host.Device.Synchronised());
    EXPECT_EQ(Host.Last[0].Baud, 9600u);
}

TEST(M16CDevice, BaudCommandEchoesAtOldSpeedThenSwitches) {
    struct TCase {
        std::uint8_t Command;
        std::uint32_t Baud;
    };
    for (TCase Case : {TCase{0xB0, 9600}, TCase{0xB1, 19200}, TCase{0xB2, 38400},
                       TCase{0xB3, 57600}, TCase{0xB4, 115200}}) {
        SCOPED_TRACE(Case.Baud);
        TDriver Host;
        Host.Synchronise();
        ASSERT_EQ(Host.Send({Case.Command}), Bytes{Case.Command});
        EXPECT_EQ(Host.Last[0].Baud, 9600u);
        EXPECT_EQ(Host.Device.Baud(), Case.Baud);
        EXPECT_EQ(Host.Device.Counters().DeviceSpeeds.back(), Case.Baud);
        // The next exchange only works at the new speed.
        EXPECT_EQ(Host.Send({0x70}, Case.Baud), (Bytes{0x80, 0x00}));
        EXPECT_EQ(Host.Last[0].Baud, Case.Baud);
    }
}

TEST(M16CDevice, ByteAtWrongSpeedArrivesAsGarbage) {
    TDriver Host;
    EXPECT_TRUE(Host.Send({0xB0}, 19200).empty());
    EXPECT_EQ(Host.Device.Counters().BytesGarbled, 1u);
    Host.Synchronise();
    Host.Send({0xB3});
    EXPECT_TRUE(Host.Send({0xFB}, 9600).empty()); // host forgot to switch
    EXPECT_EQ(Host.Device.Counters().Commands.back().Code, TM16CDevice::GarbageByte);
    EXPECT_EQ(Host.Send({0xFB}, 57600).size(), 8u);
}

TEST(M16CDevice, VersionReplyIsEightBytesPaddedWithZeros) {
    struct TCase {
        std::string Version;
        bool Short;
        Bytes Reply;
    };
    const TCase Cases[] = {
        {"VER.1.00", false, {'V', 'E', 'R', '.', '1', '.', '0', '0'}},
        {"V1", false, {'V', '1', 0, 0, 0, 0, 0, 0}},
        {"VERSION.2.5", false, {'V', 'E', 'R', 'S', 'I', 'O', 'N', '.'}},
        {std::string("ABC\0EFGH", 8), false, {'A', 'B', 'C', 0, 'E', 'F', 'G', 'H'}},
        {"VER.1.00", true, {'V', 'E', 'R', '.', '1', '.', '0'}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Version);
        TDeviceOptions Options;
        Options.Version = Case.Version;
        Options.ShortVersion = Case.Short;
        TDriver Host(Options);
        Host.Synchronise();
        EXPECT_EQ(Host.Send({0xFB}), Case.Reply);
    }
}

TEST(M16CDevice, IDCheckComparesWithStoredIDAndHeader) {
    struct TCase {
        const char* Name;
        Bytes Command;
        bool RefuseAll;
        std::uint8_t Srd1;
    };
    const TCase Cases[] = {
        {"right",
         {0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x00},
         false,
         0x0C},
        {"one byte off",
         {0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x01},
         false,
         0x04},
        {"erased ID",
         {0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         false,
         0x04},
        {"wrong address",
         {0xF5, 0xDE, 0xFF, 0x0F, 0x07, 0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x00},
         false,
         0x04},
        {"wrong length",
         {0xF5, 0xDF, 0xFF, 0x0F, 0x06, 0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x00},
         false,
         0x04},
        {"every ID refused",
         {0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x00},
         true,
         0x04},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TDeviceOptions Options;
        Options.RefuseAllIDs = Case.RefuseAll;
        TDriver Host(Options);
        Program(Host.Device);
        Host.Synchronise();
        EXPECT_TRUE(Host.Send(Case.Command).empty());
        EXPECT_EQ(Host.Status(), (Bytes{0x80, Case.Srd1}));
    }
}

TEST(M16CDevice, LaterIDCheckReplacesTheResult) {
    TDriver Host;
    Program(Host.Device);
    Host.Synchronise();
    Host.CheckID({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Host.Device.SRD1(), 0x04);
    Host.CheckID(PanelID);
    EXPECT_EQ(Host.Device.SRD1(), 0x0C);
    EXPECT_TRUE(Host.Device.IDVerified());
}

TEST(M16CDevice, BlankDeviceIsVerifiedByErasedID) {
    TDriver Host;
    Host.Synchronise();
    Host.CheckID({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Host.Status(), (Bytes{0x80, 0x0C}));
}

TEST(M16CDevice, NonBlankDeviceRefusesUntilIDCheckPassed) {
    TDriver Host(Fast());
    Program(Host.Device);
    const Bytes Before = Host.Device.Flash();
    Host.Synchronise();

    EXPECT_TRUE(Host.ReadPage(0xA0000).empty());
    Host.ProgramPage(0xA0100, Bytes(256, 0x00));
    EXPECT_TRUE(Host.Send({0x50, 0x75, 0x20, 0x00, 0x0A, 0xD0}).empty());
    EXPECT_TRUE(Host.Send({0xA7, 0xD0}).empty());
    EXPECT_EQ(Host.Device.Flash(), Before);
    EXPECT_TRUE(Host.Device.Counters().ErasedBlocks.empty());
    EXPECT_EQ(Host.Status(), (Bytes{0x80, 0x00}));
    int Refused = 0;
    for (const TCommandRecord& Command : Host.Device.Counters().Commands)
        Refused += Command.Refused;
    EXPECT_EQ(Refused, 4);
    // The refused program took all its bytes: the next command is understood.
    EXPECT_EQ(Host.Send({0xFB}).size(), 8u);

    Host.CheckID(PanelID);
    EXPECT_EQ(Host.ReadPage(0xA0000), Pattern(1));
    Host.Send({0x20, 0x00, 0x0A, 0xD0});
    EXPECT_EQ(Host.FlashAt(0xA0000), 0xFF);
}

TEST(M16CDevice, BlankDeviceAcceptsEverythingWithoutIDCheck) {
    TDriver Host(Fast());
    Host.Synchronise();
    Host.ProgramPage(0xC0000, Pattern(3));
    EXPECT_EQ(Host.ReadPage(0xC0000), Pattern(3));
    EXPECT_EQ(Host.Status(), (Bytes{0x80, 0x00}));
    EXPECT_FALSE(Host.Device.NeedsIDCheck());
    // The boot program judged the flash when it started; after a restart it is locked.
    Host.Device.Reset();
    EXPECT_TRUE(Host.Device.NeedsIDCheck());
    Host.Synchronise();
    EXPECT_TRUE(Host.ReadPage(0xC0000).empty());
}

TEST(M16CDevice, ProgrammingCanOnlyClearBits) {
    struct TCase {
        std::uint8_t Old;
        std::uint8_t Data;
        std::uint8_t Result;
        bool Error;
    };
    const TCase Cases[] = {
        {0xFF, 0x5A, 0x5A, false}, {0xF0, 0x30, 0x30, false}, {0x0F, 0xF0, 0x00, true},
        {0x00, 0xFF, 0x00, true},  {0xAA, 0xAA, 0xAA, false}, {0x55, 0xFF, 0x55, true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(int(Case.Old) * 256 + Case.Data);
        TDriver Host(Fast());
        Host.Device.WriteFlash(0xE1200, Bytes(256, Case.Old));
        Host.Device.SetStoredID(PanelID);
        Host.Synchronise();
        Host.CheckID(PanelID);
        Host.ProgramPage(0xE1200, Bytes(256, Case.Data));
        EXPECT_EQ(Host.FlashAt(0xE1200), Case.Result);
        EXPECT_EQ(Host.FlashAt(0xE12FF), Case.Result);
        EXPECT_EQ(Host.Status()[0], Case.Error ? 0x90 : 0x80);
    }
}

TEST(M16CDevice, ClearStatusKeepsIDResult) {
    TDriver Host(Fast());
    Host.Synchronise();
    Host.CheckID({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    Host.ProgramPage(0xA0000, Bytes(256, 0x00));
    Host.ProgramPage(0xA0000, Bytes(256, 0x01));
    EXPECT_EQ(Host.Status(), (Bytes{0x90, 0x0C}));
    Host.ProgramPage(0xA0100, Bytes(256, 0x01)); // a good page does not clear the bit
    EXPECT_EQ(Host.Status(), (Bytes{0x90, 0x0C}));
    Host.Send({0x50});
    EXPECT_EQ(Host.Status(), (Bytes{0x80, 0x0C}));
}

TEST(M16CDevice, BlockEraseErasesTheBlockHoldingTheAddress) {
    struct TCase {
        std::uint8_t Middle, High;
        std::uint32_t First, Last;
    };
    const TCase Cases[] = {
        {0x00, 0x0A, 0xA0000, 0xAFFFF}, {0x80, 0x0F, 0xF8000, 0xF9FFF},
        {0x55, 0x0E, 0xE0000, 0xEFFFF}, {0xA0, 0x0F, 0xFA000, 0xFBFFF},
        {0xFF, 0x0F, 0xFC000, 0xFFFFF}, {0x00, 0x0F, 0xF0000, 0xF7FFF},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.First);
        TDriver Host(Fast());
        Host.Device.SetFlash(Bytes(TM16CDevice::FlashSize, 0x00));
        Host.Synchronise();
        Host.CheckID({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        EXPECT_TRUE(Host.Send({0x50, 0x75, 0x20, Case.Middle, Case.High, 0xD0}).empty());
        EXPECT_EQ(Host.Device.Counters().ErasedBlocks, std::vector<std::uint32_t>{Case.First});
        if (Case.First > TM16CDevice::FlashStart) {
            EXPECT_EQ(Host.FlashAt(Case.First - 1), 0x00);
        }
        EXPECT_EQ(Host.FlashAt(Case.First), 0xFF);
        EXPECT_EQ(Host.FlashAt(Case.Last), 0xFF);
        if (Case.Last < TM16CDevice::FlashEnd) {
            EXPECT_EQ(Host.FlashAt(Case.Last + 1), 0x00);
        }
        EXPECT_EQ(Host.Status(), (Bytes{0x80, 0x0C}));
    }
}

TEST(M16CDevice, TopBlockEraseOnEitherLayout) {
    struct TCase {
        TFlashLayout Layout;
        std::uint32_t Address;
        std::uint32_t First, Last;
        std::chrono::microseconds Busy;
    };
    const TCase Cases[] = {
        {TFlashLayout::Classic, 0xFC000, 0xFC000, 0xFFFFF, 75000us},
        {TFlashLayout::Classic, 0xFE000, 0xFC000, 0xFFFFF, 75000us},
        {TFlashLayout::Classic, 0xFF000, 0xFC000, 0xFFFFF, 75000us},
        {TFlashLayout::SplitTop, 0xFC000, 0xFC000, 0xFDFFF, 37500us},
        {TFlashLayout::SplitTop, 0xFDF00, 0xFC000, 0xFDFFF, 37500us},
        {TFlashLayout::SplitTop, 0xFE000, 0xFE000, 0xFEFFF, 18750us},
        {TFlashLayout::SplitTop, 0xFEF00, 0xFE000, 0xFEFFF, 18750us},
        {TFlashLayout::SplitTop, 0xFF000, 0xFF000, 0xFFFFF, 18750us},
        {TFlashLayout::SplitTop, 0xFFF00, 0xFF000, 0xFFFFF, 18750us},
        {TFlashLayout::SplitTop, 0xFA000, 0xFA000, 0xFBFFF, 37500us},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Address);
        TDeviceOptions Options;
        Options.Layout = Case.Layout;
        TDriver Host(Options);
        Host.Device.SetFlash(Bytes(TM16CDevice::FlashSize, 0x00));
        Host.Synchronise();
        Host.CheckID({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        Host.Send({0x50, 0x75, 0x20, static_cast<std::uint8_t>(Case.Address >> 8),
                   static_cast<std::uint8_t>(Case.Address >> 16), 0xD0});
        ASSERT_TRUE(Host.Device.BusyUntil());
        EXPECT_EQ(*Host.Device.BusyUntil() - Host.Now, Case.Busy);
        EXPECT_EQ(Host.Device.Counters().ErasedBlocks, std::vector<std::uint32_t>{Case.First});
        EXPECT_EQ(Host.FlashAt(Case.First - 1), 0x00);
        EXPECT_EQ(Host.FlashAt(Case.First), 0xFF);
        EXPECT_EQ(Host.FlashAt(Case.Last), 0xFF);
        if (Case.Last < TM16CDevice::FlashEnd) {
            EXPECT_EQ(Host.FlashAt(Case.Last + 1), 0x00);
        }
        EXPECT_EQ(Host.Status(), (Bytes{0x80, 0x0C}));
    }
}

TEST(M16CDevice, EraseAllOnSplitTopErasesEveryBlockInTheSameTime) {
    TDeviceOptions Options;
    Options.Layout = TFlashLayout::SplitTop;
    TDriver Host(Options);
    Host.Device.SetFlash(Bytes(TM16CDevice::FlashSize, 0x12));
    Host.Synchronise();
    Host.CheckID({0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12});
    Host.Send({0x50, 0x75, 0xA7, 0xD0});
    ASSERT_TRUE(Host.Device.BusyUntil());
    EXPECT_EQ(*Host.Device.BusyUntil() - Host.Now, 1800ms);
    EXPECT_TRUE(Host.Device.Blank());
    EXPECT_EQ(Host.Device.Counters().ErasedBlocks,
              (std::vector<std::uint32_t>{0xA0000, 0xB0000, 0xC0000, 0xD0000, 0xE0000, 0xF0000,
                                          0xF8000, 0xFA000, 0xFC000, 0xFE000, 0xFF000}));
}

TEST(M16CDevice, EraseWithoutConfirmationDoesNothing) {
    TDriver Host(Fast());
    Host.Device.SetFlash(Bytes(TM16CDevice::FlashSize, 0x00));
    Host.Synchronise();
    Host.CheckID({0, 0, 0, 0, 0, 0, 0});
    Host.Send({0x20, 0x00, 0x0A, 0x00, 0xA7, 0x00});
    EXPECT_TRUE(Host.Device.Counters().ErasedBlocks.empty());
    EXPECT_EQ(Host.FlashAt(0xA0000), 0x00);
}

TEST(M16CDevice, EraseAllErasesEveryBlockAndTakesTheSumOfTheirTimes) {
    TDriver Host;
    Host.Device.SetFlash(Bytes(TM16CDevice::FlashSize, 0x12));
    Host.Synchronise();
    Host.CheckID({0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12});
    Host.Send({0x50, 0x75, 0xA7, 0xD0});
    ASSERT_TRUE(Host.Device.BusyUntil());
    // Five 64 KB blocks, 32 KB, 2 x 8 KB and 16 KB at 300 ms per 64 KB: 1.8 s.
    EXPECT_EQ(*Host.Device.BusyUntil() - Host.Now, 1800ms);
    EXPECT_TRUE(Host.Device.Blank());
    EXPECT_EQ(Host.Device.Counters().ErasedBlocks,
              (std::vector<std::uint32_t>{0xA0000, 0xB0000, 0xC0000, 0xD0000, 0xE0000, 0xF0000,
                                          0xF8000, 0xFA000, 0xFC000}));
}

TEST(M16CDevice, BusyTimesFollowBlockSizeAndScale) {
    struct TCase {
        std::uint8_t Middle, High;
        double Scale;
        std::chrono::microseconds Busy;
    };
    const TCase Cases[] = {
        {0x00, 0x0A, 1.0, 300000us}, {0x80, 0x0F, 1.0, 37500us}, {0xC0, 0x0F, 1.0, 75000us},
        {0x00, 0x0F, 1.0, 150000us}, {0x00, 0x0A, 0.1, 30000us},
    };
    for (const TCase& Case : Cases) {
        TDeviceOptions Options;
        Options.BusyScale = Case.Scale;
        TDriver Host(Options);
        Host.Synchronise();
        Host.Send({0x20, Case.Middle, Case.High, 0xD0});
        ASSERT_TRUE(Host.Device.BusyUntil());
        EXPECT_EQ(*Host.Device.BusyUntil() - Host.Now, Case.Busy);
    }
    TDriver Host;
    Host.Synchronise();
    Host.Send(Bytes{0x41, 0x00, 0x0A});
    Host.Send(Bytes(256, 0x00));
    ASSERT_TRUE(Host.Device.BusyUntil());
    EXPECT_EQ(*Host.Device.BusyUntil() - Host.Now, 3ms);
}

TEST(M16CDevice, StatusRequestWhileBusyIsAnsweredWhenTheWorkEnds) {
    TDriver Host;
    Host.Synchronise();
    Host.Send({0x20, 0x00, 0x0B, 0xD0});
    TSimTime End = *Host.Device.BusyUntil();
    EXPECT_TRUE(Host.Send({0x70}).empty());
    EXPECT_TRUE(Host.Send({0x70, 0xFB, 0x50}).empty()); // lost: one byte is already waiting
    EXPECT_EQ(Host.Device.Counters().BytesLost, 3u);
    std::vector<TLineByte> Out;
    Host.Device.Advance(End - 1us, Out);
    EXPECT_TRUE(Out.empty());
    Host.Device.Advance(End, Out);
    ASSERT_EQ(Out.size(), 2u);
    EXPECT_EQ(Out[0].Value, 0x80);
    EXPECT_EQ(Out[1].Value, 0x00);
    EXPECT_EQ(Host.Device.Counters().Commands.back().Time, End);
    EXPECT_FALSE(Host.Device.Busy());
}

TEST(M16CDevice, StatusRequestWhileBusyHeldOrAnsweredAtOnce) {
    const Bytes Erase{0x50, 0x75, 0x20, 0x00, 0x0B, 0xD0};
    Bytes Program{0x50, 0x41, 0x00, 0x0B};
    Program.resize(4 + 256, 0x00);
    struct TCase {
        const char* Name;
        TBusyStatus Mode;
        const Bytes& Work;
        bool Fault;
        Bytes WhileBusy; // replies to two 70s sent while the work runs
        Bytes AtEnd;     // sent when the work ends
        Bytes After;     // reply to a 70 afterwards
    };
    const TCase Cases[] = {
        {"hold, erase", TBusyStatus::Hold, Erase, false, {}, {0x80, 0x0C}, {0x80, 0x0C}},
        {"hold, failed erase", TBusyStatus::Hold, Erase, true, {}, {0xA0, 0x0C}, {0xA0, 0x0C}},
        {"answer, erase",
         TBusyStatus::Answer,
         Erase,
         false,
         {0x00, 0x0C, 0x00, 0x0C},
         {},
         {0x80, 0x0C}},
        {"answer, failed erase",
         TBusyStatus::Answer,
         Erase,
         true,
         {0x00, 0x0C, 0x00, 0x0C},
         {},
         {0xA0, 0x0C}},
        {"answer, program",
         TBusyStatus::Answer,
         Program,
         false,
         {0x00, 0x0C, 0x00, 0x0C},
         {},
         {0x80, 0x0C}},
        {"answer, failed program",
         TBusyStatus::Answer,
         Program,
         true,
         {0x00, 0x0C, 0x00, 0x0C},
         {},
         {0x90, 0x0C}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TDeviceOptions Options;
        Options.BusyStatus = Case.Mode;
        Options.EraseError = Case.Fault;
        if (Case.Fault)
            Options.ProgramErrorPage = 0xB0000;
        TDriver Host(Options);
        Host.Synchronise();
        Host.CheckID({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        Host.Send(Case.Work);
        ASSERT_TRUE(Host.Device.Busy());
        EXPECT_EQ(Host.Send({0x70, 0x70}), Case.WhileBusy);
        EXPECT_TRUE(Host.Device.Busy());
        EXPECT_EQ(Host.Finish(), Case.AtEnd);
        EXPECT_EQ(Host.Send({0x70}), Case.After);
    }
}

TEST(M16CDevice, CommandWhileBusyIsNotCarriedOut) {
    TDriver Host;
    Host.Synchronise();
    Host.Send({0x20, 0x00, 0x0B, 0xD0});
    Host.Send({0xFF, 0x00, 0x0B}); // FF waits; its address bytes are lost
    EXPECT_EQ(Host.Device.Counters().PageReads.size(), 0u);
    Host.Finish();
    // The waiting FF then takes the next two bytes as its address.
    EXPECT_EQ(Host.Send({0x00, 0x0C}).size(), 256u);
    EXPECT_EQ(Host.Device.Counters().PageReads.count(0xC0000), 1u);
}

TEST(M16CDevice, BusyInputDropLosesAllButStatusRequests) {
    for (TBusyStatus Mode : {TBusyStatus::Hold, TBusyStatus::Answer}) {
        SCOPED_TRACE(Mode == TBusyStatus::Hold ? "hold" : "answer");
        TDeviceOptions Options;
        Options.BusyStatus = Mode;
        Options.BusyInput = TBusyInput::Drop;
        TDriver Host(Options);
        Host.Synchronise();
        Host.Send({0x20, 0x00, 0x0B, 0xD0});
        Host.Send({0xFF, 0x00, 0x0B}); // all three lost, none waits
        EXPECT_EQ(Host.Device.Counters().BytesLost, 3u);
        const Bytes Reply = Host.Send({0x70});
        // Answered at once as busy, or held and answered when the work ends.
        const Bytes Later = Host.Finish();
        EXPECT_EQ(Reply, Mode == TBusyStatus::Answer ? (Bytes{0x00, 0x00}) : Bytes{});
        EXPECT_EQ(Later, Mode == TBusyStatus::Hold ? (Bytes{0x80, 0x00}) : Bytes{});
        EXPECT_EQ(Host.Device.Counters().PageReads.size(), 0u);
        // Idle again: the next command is carried out from its first byte.
        EXPECT_EQ(Host.Send({0xFF, 0x00, 0x0C}).size(), 256u);
    }
}

TEST(M16CDevice, LoaderWithout115200IgnoresB4) {
    TDeviceOptions Options;
    Options.Knows115200 = false;
    TDriver Host(Options);
    Host.Synchronise();
    EXPECT_EQ(Host.Send({0xB4}), Bytes{});
    EXPECT_EQ(Host.Device.Baud(), 9600u);
    ASSERT_EQ(Host.Send({0xB3}), Bytes{0xB3});
    EXPECT_EQ(Host.Device.Baud(), 57600u);
}

TEST(M16CDevice, NeedsSixteenZerosThenSendsB0ByItself) {
    TDeviceOptions Options;
    Options.NeedZeroBytes = true;
    TDriver Host(Options);
    EXPECT_TRUE(Host.Send({0xB0}).empty());
    EXPECT_TRUE(Host.Send(Bytes(15, 0x00)).empty());
    EXPECT_EQ(Host.Send({0x00}), Bytes{0xB0});
    EXPECT_TRUE(Host.Device.Synchronised());
    EXPECT_EQ(Host.Send({0xB2}), Bytes{0xB2});
}

// The programmer's way in: B0; if nothing came, sixteen 00; if still nothing, B0 again.
TEST(M16CDevice, SynchronisationModes) {
    struct TCase {
        const char* Name;
        void (*Configure)(TDeviceOptions&);
        Bytes ToB0, ToZeros, ToSecondB0;
        bool Synchronised;
    };
    const TCase Cases[] = {
        {"healthy", [](TDeviceOptions&) {}, {0xB0}, {}, {0xB0}, true},
        {"needs zeros, then volunteers B0",
         [](TDeviceOptions& O) { O.NeedZeroBytes = true; },
         {},
         {0xB0},
         {0xB0},
         true},
        {"fresh from reset", [](TDeviceOptions& O) { O.FreshReset = true; }, {}, {}, {0xB0}, true},
        {"silent after the zeros",
         [](TDeviceOptions& O) { O.SilentAfterZeroBytes = true; },
         {},
         {},
         {},
         false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TDeviceOptions Options;
        Case.Configure(Options);
        TDriver Host(Options);
        EXPECT_EQ(Host.Send({0xB0}), Case.ToB0);
        EXPECT_EQ(Host.Send(Bytes(16, 0x00)), Case.ToZeros);
        EXPECT_EQ(Host.Send({0xB0}), Case.ToSecondB0);
        EXPECT_EQ(Host.Device.Synchronised(), Case.Synchronised);
    }
}

TEST(M16CDevice, FreshResetWantsAllSixteenZerosAgainAfterARestart) {
    TDeviceOptions Options;
    Options.FreshReset = true;
    TDriver Host(Options);
    EXPECT_TRUE(Host.Send(Bytes(15, 0x00)).empty());
    EXPECT_TRUE(Host.Send({0xB0}).empty());
    EXPECT_TRUE(Host.Send({0x00, 0x00}).empty());
    EXPECT_EQ(Host.Send({0xB0}), Bytes{0xB0});
    EXPECT_EQ(Host.Send({0xB2}), Bytes{0xB2});
    Host.Device.Reset();
    EXPECT_TRUE(Host.Send({0xB0}).empty());
    EXPECT_TRUE(Host.Send(Bytes(16, 0x00)).empty());
    EXPECT_EQ(Host.Send({0xB0}), Bytes{0xB0});
}

TEST(M16CDevice, HealthyDeviceAlsoAnswersTheSixteenthZero) {
    TDriver Host;
    Bytes Reply = Host.Send(Bytes(16, 0x00));
    EXPECT_EQ(Reply, Bytes{0xB0});
}

TEST(M16CDevice, SilentFaultsNeverAnswer) {
    struct TCase {
        const char* Name;
        bool SilentFromStart;
        bool SilentAfterZeros;
    };
    for (TCase Case : {TCase{"silent from the start", true, false},
                       TCase{"silent after the zeros", false, true}}) {
        SCOPED_TRACE(Case.Name);
        TDeviceOptions Options;
        Options.SilentFromStart = Case.SilentFromStart;
        Options.SilentAfterZeroBytes = Case.SilentAfterZeros;
        TDriver Host(Options);
        EXPECT_TRUE(Host.Send({0xB0}).empty());
        EXPECT_TRUE(Host.Send(Bytes(16, 0x00)).empty());
        EXPECT_TRUE(Host.Send({0xB0, 0xB2, 0xFB, 0x70}).empty());
        EXPECT_EQ(Host.Device.Counters().BytesSent, 0u);
    }
}

TEST(M16CDevice, WrongBaudEchoesThenRightOne) {
    TDeviceOptions Options;
    Options.WrongBaudEchoes = 2;
    TDriver Host(Options);
    Host.Synchronise();
    for (int i = 0; i < 2; ++i) {
        Bytes Reply = Host.Send({0xB3});
        ASSERT_EQ(Reply.size(), 1u);
        EXPECT_NE(Reply[0], 0xB3);
        EXPECT_EQ(Host.Device.Baud(), 9600u);
    }
    EXPECT_EQ(Host.Send({0xB3}), Bytes{0xB3});
    EXPECT_EQ(Host.Device.Baud(), 57600u);
}

TEST(M16CDevice, EraseErrorFault) {
    TDeviceOptions Options = Fast();
    Options.EraseError = true;
    TDriver Host(Options);
    Host.Synchronise();
    Host.ProgramPage(0xB0000, Bytes(256, 0x00));
    Host.Device.SetStoredID({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    Host.CheckID({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    for (Bytes Erase : {Bytes{0x20, 0x00, 0x0B, 0xD0}, Bytes{0xA7, 0xD0}}) {
        Host.Send({0x50, 0x75});
        Host.Send(Erase);
        EXPECT_EQ(Host.Status(), (Bytes{0xA0, 0x0C}));
        EXPECT_EQ(Host.FlashAt(0xB0000), 0x00);
    }
}

TEST(M16CDevice, ProgramErrorFaultOnOnePage) {
    TDeviceOptions Options = Fast();
    Options.ProgramErrorPage = 0xFFF00;
    TDriver Host(Options);
    Host.Synchronise();
    Host.ProgramPage(0xFFE00, Bytes(256, 0x11));
    EXPECT_EQ(Host.Status()[0], 0x80);
    Host.ProgramPage(0xFFF00, Bytes(256, 0x11));
    EXPECT_EQ(Host.Status()[0], 0x90);
    EXPECT_EQ(Host.FlashAt(0xFFF00), 0xFF);
}

// A weak page: its first program leaves the high bits of each byte 1, the next one finishes it.
TEST(M16CDevice, HalfProgramFaultProgramsOnlySomeBitsOnce) {
    TDeviceOptions Options = Fast();
    Options.HalfProgramPage = 0xFFF00;
    TDriver Host(Options);
    Host.Synchronise();
    Host.ProgramPage(0xFFF00, Bytes(256, 0x21));
    EXPECT_EQ(Host.Status()[0], 0x90);
    EXPECT_EQ(Host.FlashAt(0xFFF00), 0xF1);
    EXPECT_EQ(Host.FlashAt(0xFFFFF), 0xF1);
    Host.ProgramPage(0xFFF00, Bytes(256, 0x21));
    EXPECT_EQ(Host.FlashAt(0xFFF00), 0x21);
}

TEST(M16CDevice, BadReadFaultForNextNReads) {
    TDeviceOptions Options = Fast();
    Options.BadReadPage = 0xA0100;
    Options.BadReadCount = 2;
    Options.BadReadOffset = 100;
    TDriver Host(Options);
    Host.Synchronise();
    Host.ProgramPage(0xA0100, Pattern(5));
    Host.Device.SetStoredID({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    Host.CheckID({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Host.ReadPage(0xA0000), Bytes(256, 0xFF)); // other pages are not touched
    for (int i = 0; i < 2; ++i) {
        Bytes Read = Host.ReadPage(0xA0100);
        ASSERT_EQ(Read.size(), 256u);
        EXPECT_NE(Read[100], Pattern(5)[100]);
        Read[100] = Pattern(5)[100];
        EXPECT_EQ(Read, Pattern(5));
    }
    EXPECT_EQ(Host.ReadPage(0xA0100), Pattern(5));
    EXPECT_EQ(Host.Device.Counters().PageReads.at(0xA0100), 3);
}

TEST(M16CDevice, StatusRepliesWithheld) {
    TDeviceOptions Options;
    Options.WithholdStatusAfter = 1;
    Options.WithholdStatus = 2;
    TDriver Host(Options);
    Host.Synchronise();
    EXPECT_EQ(Host.Send({0x70}).size(), 2u);
    EXPECT_TRUE(Host.Send({0x70}).empty());
    EXPECT_TRUE(Host.Send({0x70}).empty());
    EXPECT_EQ(Host.Send({0x70}).size(), 2u);
    EXPECT_EQ(Host.Send({0x70}).size(), 2u);
}

TEST(M16CDevice, LineHungUpAfterKBytes) {
    TDeviceOptions Options;
    Options.HangUpAfterBytes = 2;
    TDriver Host(Options);
    EXPECT_EQ(Host.Send({0xB0}), Bytes{0xB0});
    EXPECT_FALSE(Host.Device.HungUp());
    EXPECT_EQ(Host.Send({0xB1}), Bytes{0xB1}); // the K-th byte is still answered
    EXPECT_TRUE(Host.Device.HungUp());
    EXPECT_TRUE(Host.Send({0x70}).empty());
    EXPECT_EQ(Host.Device.Counters().BytesReceived, 2u);
}

TEST(M16CDevice, ResetReturnsToNineThousandSixHundredUnsynchronised) {
    TDriver Host(Fast());
    Host.Synchronise();
    Host.Send({0xB4});
    Host.ProgramPage(0xA0000, Bytes(256, 0x00));
    Host.Device.Reset();
    EXPECT_EQ(Host.Device.Baud(), 9600u);
    EXPECT_FALSE(Host.Device.Synchronised());
    EXPECT_EQ(Host.Device.SRD(), 0x80);
    EXPECT_EQ(Host.FlashAt(0xA0000), 0x00);
}

TEST(M16CDevice, LoadImageTakesWrittenCellsAndUnwrittenAsFF) {
    TBinaryImage Image(0xA0000, 0x60000);
    Image.Cell(0xA0000) = 0x12;
    Image.Cell(0xFFFDF) = 0x34;
    TM16CDevice Device;
    Device.SetFlash(Bytes(TM16CDevice::FlashSize, 0x00));
    Device.LoadImage(Image);
    EXPECT_EQ(Device.Flash()[0], 0x12);
    EXPECT_EQ(Device.Flash()[1], 0xFF);
    EXPECT_EQ(Device.StoredID()[0], 0x34);
    EXPECT_EQ(Device.StoredID()[1], 0xFF);
}

TEST(M16CDevice, ParseSoftwareIDBytes) {
    EXPECT_EQ(ParseSoftwareIDBytes("A3-5C-19-2E-00-07-00"), PanelID);
    EXPECT_EQ(ParseSoftwareIDBytes("a3-5c-19-2e-00-07-00"), PanelID);
    for (const char* Bad : {"", "A3-5C-19-2E-00-07", "A3-5C-19-2E-00-07-0G", "A3 5C 19 2E 00 07 00",
                            "A3-5C-19-2E-00-07-000"}) {
        SCOPED_TRACE(Bad);
        EXPECT_THROW(ParseSoftwareIDBytes(Bad), Exception);
    }
}

TEST(M16CDevice, WriteFlashOutsideRangeRaises) {
    TM16CDevice Device;
    EXPECT_THROW(Device.WriteFlash(0x9FFFF, Bytes(1, 0)), Exception);
    EXPECT_THROW(Device.WriteFlash(0xFFFFF, Bytes(2, 0)), Exception);
    EXPECT_THROW(Device.SetFlash(Bytes(10, 0)), Exception);
}

TEST(M16CDevice, WithoutFaultsKeepsWhatThePanelIs) {
    TDeviceOptions Options;
    Options.Version = "PX80";
    Options.BusyStatus = TBusyStatus::Answer;
    Options.BusyInput = TBusyInput::Drop;
    Options.Knows115200 = false;
    Options.Layout = TFlashLayout::SplitTop;
    Options.PageProgramTime = 1234us;
    Options.EraseTimePer64K = 5678us;
    Options.BusyScale = 0.5;
    Options.SilentFromStart = Options.NeedZeroBytes = Options.FreshReset = true;
    Options.SilentAfterZeroBytes = Options.ShortVersion = Options.RefuseAllIDs = true;
    Options.EraseError = true;
    Options.WrongBaudEchoes = 3;
    Options.ProgramErrorPage = Options.BadReadPage = 0xA0000;
    Options.BadReadCount = Options.BadReadOffset = Options.WithholdStatus = 4;
    Options.WithholdStatusAfter = 5;
    Options.HangUpAfterBytes = 6;

    TDeviceOptions Expected;
    Expected.Version = "PX80";
    Expected.BusyStatus = TBusyStatus::Answer;
    Expected.BusyInput = TBusyInput::Drop;
    Expected.Knows115200 = false;
    Expected.Layout = TFlashLayout::SplitTop;
    Expected.PageProgramTime = 1234us;
    Expected.EraseTimePer64K = 5678us;
    Expected.BusyScale = 0.5;
    TDeviceOptions Healthy = WithoutFaults(Options);
    auto Fields = [](const TDeviceOptions& O) {
        return std::tuple(O.Version, O.BusyStatus, O.BusyInput, O.Knows115200, O.Layout,
                          O.PageProgramTime, O.EraseTimePer64K, O.BusyScale, O.SilentFromStart,
                          O.NeedZeroBytes, O.FreshReset, O.SilentAfterZeroBytes, O.WrongBaudEchoes,
                          O.ShortVersion, O.RefuseAllIDs, O.EraseError, O.ProgramErrorPage,
                          O.BadReadPage, O.BadReadCount, O.BadReadOffset, O.WithholdStatusAfter,
                          O.WithholdStatus, O.HangUpAfterBytes);
    };
    EXPECT_TRUE(Fields(Healthy) == Fields(Expected));
}

} // namespace
