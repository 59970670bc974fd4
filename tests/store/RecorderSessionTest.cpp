// The recorder hooked to a controller as the window and the command line hook it, against the
// simulated panel: one line per session, on the disk before the session counts as ended, with
// the result the session came to.

#include "RecordTestSupport.h"

#include "flash/M16CFlash.h"
#include "flash/M16CFlashThread.h"
#include "image/BinaryImage.h"
#include "serial/EventLoopMessageClient.h"
#include "serial/SerialComms.h"
#include "sim/SimulatedPanel.h"
#include "store/DownloadRecorder.h"
#include "store/RecordAppend.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace recordtest;

namespace {

// A panel on a pseudo-terminal as COM1, and a controller whose handlers feed a recorder that
// appends the record when the session completes.
struct TRecordRig {
    explicit TRecordRig(TSimOptions Options, std::string RecordFile)
        : Panel(std::move(Options)), File(std::move(RecordFile)) {
        Panel.Start();
        TSerialComms::SetDevicePath(spCOM1, Panel.SlavePath());
        Flash = std::make_unique<TM16CFlash>(&Host);
        // Short pauses; reply time-outs halved, still generous on a busy machine.
        Flash->Thread()->Pacing().SetScales(0.001, 0.5);
        Flash->SetBaud(cb57600);
        Flash->SetOnFlashProgressEvent([this](TComponent*, TFlashProgress Stage) {
            Recorder.Progress(Stage);
            if (OnStage)
                OnStage(Stage);
        });
        Flash->SetErrorBox(
            [this](const std::string& Text, const std::string&) { Recorder.Failed(Text); });
        Flash->SetOnDownloadComplete([this](TComponent*) {
            AppendDownloadRecord(File, Recorder.Finish(Flash.get()));
            LinesAtEnd = FileLines(File).size();
        });
    }
    ~TRecordRig() {
        Flash.reset();
        TSerialComms::ResetDevicePaths();
    }

    void Run(TBinaryImage& Image) {
        Recorder.SetImage(&Image);
        Recorder.Start(*Flash);
        Flash->FlashDevice(&Image);
        ASSERT_TRUE(Flash->WaitIdle(60000)) << "session did not end";
    }

    TSimulatedPanel Panel;
    std::string File;
    TMessageHost Host;
    std::unique_ptr<TM16CFlash> Flash;
    TDownloadRecorder Recorder;
    std::function<void(TFlashProgress)> OnStage;
    std::atomic<std::size_t> LinesAtEnd{0};
};

TSimOptions FastPanel() {
    TSimOptions Options;
    Options.BusyScale = 0.01;
    return Options;
}

} // namespace

TEST(RecorderSession, OneLinePerSessionWithItsResult) {
    struct TCase {
        const char* Name;
        std::function<void(TSimOptions&)> Fault;
        std::optional<TFlashProgress> StopAt; // the operator's Stop at this report
        std::string Result;
        std::optional<int> Code;
        std::optional<std::string> Text;
        bool VersionRead;
    };
    const std::vector<TCase> Cases = {
        {"completed", [](TSimOptions&) {}, {}, "ok", {}, {}, true},
        {"ID refused",
         [](TSimOptions& O) { O.RefuseAllIDs = true; },
         {},
         "failed",
         5,
         "Software ID not matched",
         true},
        {"erase refused",
         [](TSimOptions& O) { O.EraseError = true; },
         {},
         "failed",
         6,
         "Erase Failed",
         true},
        {"stopped", [](TSimOptions&) {}, fpProgrammed, "aborted", {}, {}, true},
        // The erase's status never comes and Stop ends the poll: its "Erase Failed" is no
        // statement about the panel.
        {"stopped in a status poll",
         [](TSimOptions& O) {
             O.WithholdStatusAfter = 1;
             O.WithholdStatus = 1000;
         },
         fpIDChecked,
         "aborted",
         {},
         {},
         true},
        {"port missing",
         [](TSimOptions&) {},
         {},
         "failed",
         1,
         "Failed to open communications port",
         false},
    };
    TTempFolder Folder;
    const std::string File = Folder.Path("records.jsonl");
    std::size_t Expected = 0;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSimOptions Options = FastPanel();
        Case.Fault(Options);
        TRecordRig Rig(Options, File);
        if (std::string(Case.Name) == "port missing")
            TSerialComms::SetDevicePath(spCOM1, Folder.Path("no-such-tty"));
        // Stop is pressed while the session waits on a report: the abort is there before the
        // next step begins (after the ID check: the erase, whose status poll gives up at once).
        if (Case.StopAt)
            Rig.OnStage = [&Rig, StopAt = *Case.StopAt](TFlashProgress Stage) {
                if (Stage == StopAt)
                    std::thread([&Rig] { Rig.Flash->AbortFlash(); }).join();
            };
        TBinaryImage Image(0xFA000, 0x2000);
        for (std::uint32_t A = 0xFA000; A <= 0xFBFFF; ++A)
            Image.Cell(A) = static_cast<std::uint8_t>(A * 7);
        Rig.Run(Image);
        ++Expected;

        const std::vector<std::string> Lines = FileLines(File);
        ASSERT_EQ(Lines.size(), Expected);
        // Written before the session counted as ended.
        EXPECT_EQ(Rig.LinesAtEnd.load(), Expected);
        const QJsonObject O = ParseLine(Lines.back());
        EXPECT_EQ(O.size(), qsizetype(RecordKeys.size()));
        EXPECT_EQ(O["result"].toString().toStdString(), Case.Result);
        if (Case.Code)
            EXPECT_EQ(O["error_code"].toInt(-1), *Case.Code);
        else
            EXPECT_TRUE(O["error_code"].isNull());
        if (Case.Text)
            EXPECT_EQ(O["error_text"].toString().toStdString(), *Case.Text);
        else
            EXPECT_TRUE(O["error_text"].isNull());
        if (Case.VersionRead)
            EXPECT_EQ(O["boot_version"].toString(), "VER.1.00");
        else
            EXPECT_TRUE(O["boot_version"].isNull());
        EXPECT_EQ(O["port"].toString(), "COM1");
        EXPECT_EQ(O["speed"].toInt(), 57600);
        // A window over two blocks holds neither the checksum word nor the ID.
        EXPECT_TRUE(O["checksum"].isNull());
        EXPECT_TRUE(O["software_id"].isNull());
        EXPECT_GE(O["duration_seconds"].toDouble(-1), 0.0);
    }
}
