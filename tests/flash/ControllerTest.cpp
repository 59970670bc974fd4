// The controller's properties, lifecycle and threading.

#include "FlashTestSupport.h"

#include "core/Exception.h"

#include <atomic>

using namespace flashtest;
using namespace std::chrono_literals;

TEST(FlashController, InitialValues) {
    TMessageHost Host;
    TM16CFlash Flash(&Host);
    EXPECT_FALSE(Flash.InProgress());
    EXPECT_EQ(Flash.BootVersion(), "");
    EXPECT_EQ(Flash.CommPort(), spCOM1);
    EXPECT_EQ(Flash.Baud(), cb9600);
    EXPECT_EQ(Flash.FlashOptions().ToByte(), 0x0E);
    EXPECT_EQ(Flash.Filename(), "");
    EXPECT_EQ(Flash.FlashStart(), 0xA0000u);
    EXPECT_EQ(Flash.FlashEnd(), 0xFFFFFu);
    EXPECT_EQ(Flash.M16CFlashStart(), 0xA0000u);
    EXPECT_EQ(Flash.M16CFlashEnd(), 0xFFFFFu);
    EXPECT_EQ(Flash.SoftwareIDs(), std::vector<std::string>{"FF-FF-FF-FF-FF-FF-FF"});
    EXPECT_EQ(Flash.Interval(), 5);
    EXPECT_EQ(Flash.ProgressBar(), nullptr);
    EXPECT_FALSE(Flash.OnDownloadComplete());
    EXPECT_FALSE(Flash.OnFlashProgressEvent());
    EXPECT_FALSE(Flash.OnFlashErrorEvent());
    // The serial object belongs to the controller.
    ASSERT_EQ(Flash.ComponentCount(), 1);
    EXPECT_EQ(Flash.Components(0), Flash.Thread()->Comms());
    EXPECT_EQ(Flash.Thread()->Pacing().PauseScale(), 1.0);
    EXPECT_EQ(Flash.Thread()->Pacing().TimeoutScale(), 1.0);
}

TEST(FlashController, PropertiesAreStoredUnchecked) {
    TMessageHost Host;
    TM16CFlash Flash(&Host);
    TRecordingBar Bar;
    Flash.SetCommPort(spCOM8);
    Flash.SetBaud(cb115200);
    Flash.SetFlashOptions({ofSynched, ofLoadAfterIDCheck});
    Flash.SetFilename("x.hex");
    Flash.SetFlashStart(0xFFFFF);
    Flash.SetFlashEnd(0);
    Flash.SetM16CFlashStart(1);
    Flash.SetM16CFlashEnd(2);
    Flash.SetInterval(-3);
    Flash.SetProgressBar(&Bar);
    EXPECT_EQ(Flash.CommPort(), spCOM8);
    EXPECT_EQ(Flash.Baud(), cb115200);
    EXPECT_EQ(Flash.FlashOptions().ToByte(), 0x11);
    EXPECT_EQ(Flash.Filename(), "x.hex");
    EXPECT_EQ(Flash.FlashStart(), 0xFFFFFu);
    EXPECT_EQ(Flash.FlashEnd(), 0u);
    EXPECT_EQ(Flash.M16CFlashStart(), 1u);
    EXPECT_EQ(Flash.M16CFlashEnd(), 2u);
    EXPECT_EQ(Flash.Interval(), -3);
    EXPECT_EQ(Flash.ProgressBar(), &Bar);

    Flash.SoftwareIDs().push_back("01-02-03-04-05-06-07");
    EXPECT_EQ(Flash.SoftwareIDs().size(), 2u);
    Flash.SetSoftwareIDs({"A", "A"});
    EXPECT_EQ(Flash.SoftwareIDs(), (std::vector<std::string>{"A", "A"}));
    Flash.SetSoftwareIDs({});
    EXPECT_TRUE(Flash.SoftwareIDs().empty());
}

TEST(FlashController, NeedsAMessageHostUpTheOwnerChain) {
    try {
        TM16CFlash Flash(nullptr);
        FAIL() << "constructed without a host";
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "Unable to hook windowed control");
    }
}

TEST(FlashController, AbortWhileIdleChangesNothing) {
    TSimRig Rig;
    Rig.Flash->AbortFlash();
    EXPECT_FALSE(Rig.Flash->InProgress());
    auto Image = PatternImage(0xFA000, 0xFBFFF, 1);
    Rig.Run(Image.get());
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
    EXPECT_EQ(Rig.Flash->Thread()->HeldImage(), Image.get());
}

TEST(FlashController, AbortRightAfterTheStartIsNotLost) {
    // Production pacing: the session needs well over a few milliseconds to reach the erase.
    TSimRig Rig(TSimOptions{}, 1.0, 1.0);
    auto Image = PatternImage(0xFA000, 0xFBFFF, 1);
    Rig.Flash->FlashDevice(Image.get());
    Rig.Flash->AbortFlash();
    ASSERT_TRUE(Rig.Flash->WaitIdle(30000));
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
    EXPECT_TRUE(Rig.Panel->Counters().ErasedBlocks.empty());
    EXPECT_LE(Rig.Reports.StagesCopy().size(), 3u);
}

TEST(FlashController, SecondStartWhileRunningOnlyAborts) {
    TSimRig Rig;
    auto First = PatternImage(0xFA000, 0xFBFFF, 1);
    auto Second = PatternImage(0xF8000, 0xF9FFF, 2);
    std::mutex Lock;
    std::condition_variable Cv;
    bool Release = false;
    bool Started = false;
    Rig.Flash->SetOnFlashProgressEvent([&](TComponent*, TFlashProgress P) {
        if (P != fpStarted)
            return;
        std::unique_lock Guard(Lock);
        Started = true;
        Cv.notify_all();
        Cv.wait(Guard, [&] { return Release; });
    });
    Rig.Flash->FlashDevice(First.get());
    {
        std::unique_lock Guard(Lock);
        ASSERT_TRUE(Cv.wait_for(Guard, 10s, [&] { return Started; }));
    }
    EXPECT_TRUE(Rig.Flash->InProgress());
    Rig.Flash->FlashDevice(Second.get());
    EXPECT_EQ(Rig.Flash->Thread()->HeldImage(), First.get());
    {
        std::lock_guard Guard(Lock);
        Release = true;
        Cv.notify_all();
    }
    ASSERT_TRUE(Rig.Flash->WaitIdle(10000));
    EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    EXPECT_TRUE(Rig.Panel->Counters().Commands.empty()) << "aborted before the port was used";
    EXPECT_EQ(Rig.Flash->Thread()->HeldImage(), First.get());
}

TEST(FlashController, InProgressStaysTrueWhileTheErrorBoxIsOpen) {
    TSimRig Rig;
    std::mutex Lock;
    std::condition_variable Cv;
    bool BoxOpen = false;
    bool Closed = false;
    Rig.Flash->SetErrorBox([&](const std::string&, const std::string&) {
        std::unique_lock Guard(Lock);
        BoxOpen = true;
        Cv.notify_all();
        Cv.wait(Guard, [&] { return Closed; });
    });
    TBinaryImage Outside(0xFFF00, 0x200);
    Rig.Flash->FlashDevice(&Outside);
    {
        std::unique_lock Guard(Lock);
        ASSERT_TRUE(Cv.wait_for(Guard, 10s, [&] { return BoxOpen; }));
    }
    EXPECT_TRUE(Rig.Flash->InProgress());
    EXPECT_FALSE(Rig.Flash->WaitIdle(50));
    {
        std::lock_guard Guard(Lock);
        Closed = true;
        Cv.notify_all();
    }
    EXPECT_TRUE(Rig.Flash->WaitIdle(10000));
    EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
}

TEST(FlashController, DestroyingDuringASessionWhoseHandlerWaitsOnThisThreadDoesNotHang) {
    // A handler that hands its work to the "GUI" thread (this one) and waits for it, as a
    // window's would; the GUI thread meanwhile destroys the controller.
    TSimRig Rig;
    std::mutex Lock;
    std::condition_variable Cv;
    bool Cancelled = false;
    bool Waiting = false;
    int Completed = 0;
    Rig.Flash->SetOnAbortRequest([&](TComponent*) {
        std::lock_guard Guard(Lock);
        Cancelled = true;
        Cv.notify_all();
    });
    Rig.Flash->SetOnFlashProgressEvent([&](TComponent*, TFlashProgress P) {
        std::unique_lock Guard(Lock);
        if (P != fpErased || Cancelled)
            return;
        Waiting = true;
        Cv.notify_all();
        Cv.wait(Guard, [&] { return Cancelled; }); // the GUI thread never serves it
    });
    Rig.Flash->SetOnDownloadComplete([&](TComponent*) {
        std::lock_guard Guard(Lock);
        ++Completed;
    });
    auto Image = PatternImage(0xFA000, 0xFBFFF, 1);
    Rig.Flash->FlashDevice(Image.get());
    {
        std::unique_lock Guard(Lock);
        ASSERT_TRUE(Cv.wait_for(Guard, 20s, [&] { return Waiting; }));
    }
    Rig.Flash.reset(); // returns: the abort signal released the handler
    EXPECT_EQ(Completed, 1);
    // The report had passed its abort check: at most the page under way goes out.
    EXPECT_LE(Rig.Panel->Counters().PagePrograms.size(), 1u);
}

TEST(FlashController, DestroyingDuringASessionAborts) {
    TSimRig Rig;
    auto Image = PatternImage(0xF0000, 0xF7FFF, 1);
    Rig.Flash->FlashDevice(Image.get());
    ASSERT_TRUE(Rig.Reports.WaitForStage(fpErased, 20s));
    Rig.Flash.reset();
    EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    EXPECT_LT(Rig.Panel->Counters().PagePrograms.size(), 128u);
}

TEST(FlashController, EraseOnlySessionDoesNotReadTheFile) {
    TSimRig Rig;
    Rig.Flash->SetFilename("/nonexistent/program.hex");
    Rig.Flash->SetFlashOptions({ofErase});
    Rig.Panel->WriteFlash(0xC0000, {1, 2, 3});
    Rig.Run();
    EXPECT_TRUE(Rig.Reports.Boxes().empty()) << Rig.Reports.Boxes().front();
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(CommandAddresses(Rig.Panel->Counters(), 0xA7).size(), 1u);
    EXPECT_EQ(FlashAt(Rig.Panel->Flash(), 0xC0000), 0xFF);
    EXPECT_EQ(Rig.Flash->Thread()->HeldImage(), nullptr);
}

TEST(FlashController, MissingProgramFileEndsTheSessionWithItsMessage) {
    TSimRig Rig;
    Rig.Flash->SetFilename("/nonexistent/program.hex");
    Rig.Run();
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0}));
    ASSERT_EQ(Rig.Reports.Boxes().size(), 1u);
    EXPECT_NE(Rig.Reports.Boxes()[0], "");
    EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
    EXPECT_FALSE(Rig.Flash->InProgress());
}

TEST(FlashController, SecondStartUsesTheHeldImageAgain) {
    TSimRig Rig;
    Rig.Flash->SetFilename("/nonexistent/program.hex");
    auto Image = PatternImage(0xFA000, 0xFBFFF, 1);
    Rig.Run(Image.get());
    Rig.Run();
    EXPECT_TRUE(Rig.Reports.Boxes().empty());
    EXPECT_EQ(Rig.Reports.CompletedCount(), 2);
    EXPECT_EQ(Rig.Panel->Counters().PagePrograms.at(0xFA000), 2);
    EXPECT_EQ(Rig.Flash->Thread()->HeldImage(), Image.get());
    EXPECT_EQ(Image->ByteAt(0xFA000), PatternByte(0xFA000, 1)) << "image untouched";
}

TEST(FlashController, HandlersThatThrowDoNotKillTheWorker) {
    TSimRig Rig;
    Rig.Flash->SetOnFlashProgressEvent([](TComponent*, TFlashProgress P) {
        if (P == fpImageReady)
            throw std::runtime_error("handler broke");
    });
    Rig.Flash->SetOnDownloadComplete([](TComponent*) { throw Exception("complete broke"); });
    auto Image = PatternImage(0xFA000, 0xFBFFF, 1);
    ::testing::internal::CaptureStderr();
    Rig.Run(Image.get());
    Rig.Run(Image.get());
    const std::string Err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Rig.Reports.Boxes(), (std::vector<std::string>{"handler broke", "handler broke"}));
    EXPECT_NE(Err.find("complete broke"), std::string::npos);
    EXPECT_TRUE(Rig.Panel->Counters().Commands.empty());
}

TEST(FlashController, WithoutAnErrorBoxTheTextGoesToStderr) {
    TSimRig Rig;
    Rig.Flash->SetErrorBox(nullptr);
    TBinaryImage Outside(0xFFF00, 0x200);
    ::testing::internal::CaptureStderr();
    Rig.Run(&Outside);
    const std::string Err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(Err.find("M16C Flash Error: Data outside M16C flash range"), std::string::npos)
        << Err;
}

TEST(FlashController, DestroyingAnIdleControllerIsPrompt) {
    TMessageHost Host;
    for (int I = 0; I < 20; ++I) {
        TM16CFlash Flash(&Host);
        EXPECT_FALSE(Flash.InProgress());
    }
    EXPECT_EQ(Host.ComponentCount(), 0);
}

TEST(FlashController, ReadDeviceWhileRunningOnlyAborts) {
    TSimRig Rig;
    auto Image = PatternImage(0xF0000, 0xF7FFF, 1);
    TBinaryImage Backup(0xA0000, 0x100);
    Rig.Flash->FlashDevice(Image.get());
    ASSERT_TRUE(Rig.Reports.WaitForStage(fpErased, 20s));
    Rig.Flash->ReadDevice(&Backup);
    ASSERT_TRUE(Rig.Flash->WaitIdle(20000));
    EXPECT_EQ(Rig.Reports.CompletedCount(), 1);
    EXPECT_EQ(Backup.Cell(0xA0000), TBinaryImage::UnwrittenCell);
}

TEST(FlashController, EmptySoftwareIDListFailsTheIDCheckWithoutSendingIt) {
    TSimRig Rig;
    Rig.Flash->SetSoftwareIDs({});
    auto Image = PatternImage(0xFA000, 0xFBFFF, 1);
    Rig.Run(Image.get());
    EXPECT_EQ(Rig.Reports.StagesCopy(), Stages({0, 1, 2, 3}));
    EXPECT_EQ(Rig.Reports.Boxes(), std::vector<std::string>{"Software ID not matched"});
    EXPECT_TRUE(CommandAddresses(Rig.Panel->Counters(), 0xF5).empty());
}
