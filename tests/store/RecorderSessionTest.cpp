// The recorder hooked to a controller as the window and the command line hook it, against the
// simulated panel: one line per session, on the disk before the session counts as ended, with
// the result the session came to.

#include "RecordTestSupport.h"

#include "flash/M16CFlash.h"
#include "flash/M16CFlashThread.h"
#include "image/BinaryImage.h"
#include "serial/EventLoopMessageClient.h"
#include "serial/LineSequence.h"
#include "serial/SerialComms.h"
#include "sim/SimulatedPanel.h"
#include "store/DownloadRecorder.h"
#include "store/RecordAppend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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
        Flash->SetErrorBox([this](const std::string& Text, const std::string&) {
            Recorder.Failed(Text);
            Boxes.push_back(Text);
        });
        Flash->SetOnDownloadComplete([this](TComponent*) {
            AppendDownloadRecord(File, Recorder.Finish(Flash.get()));
            LinesAtEnd = FileLines(File).size();
        });
    }
    ~TRecordRig() {
        Flash.reset();
        TSerialComms::ResetDevicePaths();
    }

    // Waits until the host has sent Bytes in a row; false after ten seconds without.
    bool HostSent(const std::vector<std::uint8_t>& Bytes) const {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < Deadline) {
            std::vector<std::uint8_t> Sent;
            for (const TTranscriptEntry& Entry : Panel.Transcript())
                if (Entry.FromHost)
                    Sent.push_back(Entry.Value);
            if (std::search(Sent.begin(), Sent.end(), Bytes.begin(), Bytes.end()) != Sent.end())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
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
    std::vector<std::string> Boxes; // written by the worker, read once it has ended
    std::atomic<std::size_t> LinesAtEnd{0};
};

TSimOptions FastPanel() {
    TSimOptions Options;
    Options.BusyScale = 0.01;
    Options.KeepTranscript = true;
    return Options;
}

} // namespace

TEST(RecorderSession, OneLinePerSessionWithItsResult) {
    // Pages of the 8 KiB image; Verified -1: fewer than all.
    constexpr int All = 32;
    struct TCase {
        const char* Name;
        std::function<void(TSimOptions&)> Fault;
        std::optional<TFlashProgress> StopAt; // the operator's Stop at this report
        bool StopInErase;                     // ... once the erase command has gone out
        std::string Result;
        std::optional<int> Code;
        std::optional<std::string> Text;
        bool VersionRead;
        bool IDAccepted;
        int Programmed;
        int Verified;
    };
    const auto NoFault = [](TSimOptions&) {};
    // clang-format off
    const std::vector<TCase> Cases = {
        {"completed", NoFault, {}, false, "ok", {}, {}, true, true, All, All},
        {"ID refused", [](TSimOptions& O) { O.RefuseAllIDs = true; }, {}, false,
         "failed", 5, "Software ID not matched", true, false, 0, 0},
        {"erase refused", [](TSimOptions& O) { O.EraseError = true; }, {}, false,
         "failed", 6, "Erase Failed", true, true, 0, 0},
        {"stopped", NoFault, fpProgrammed, false, "aborted", {}, {}, true, true, All, -1},
        // The erase's status never comes and Stop ends the poll: its "Erase Failed" is no
        // statement about the panel.
        {"stopped in a status poll",
         [](TSimOptions& O) { O.WithholdStatusAfter = 1; O.WithholdStatus = 1000; },
         fpIDChecked, true, "aborted", {}, {}, true, true, 0, 0},
        {"port missing", NoFault, {}, false,
         "failed", 1, "Failed to open communications port", false, false, 0, 0},
    };
    // clang-format on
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
        // Stop is pressed while the session waits on a report, so the abort is there before
        // the next step begins; or, in the erase, once the panel has its erase command.
        std::thread Stop;
        if (Case.StopAt)
            Rig.OnStage = [&, StopAt = *Case.StopAt](TFlashProgress Stage) {
                if (Stage != StopAt)
                    return;
                if (!Case.StopInErase) {
                    std::thread([&Rig] { Rig.Flash->AbortFlash(); }).join();
                    return;
                }
                Stop = std::thread([&Rig] {
                    EXPECT_TRUE(Rig.HostSent({0x20, 0xA0, 0x0F, 0xD0})); // erase of 0xFA000
                    Rig.Flash->AbortFlash();
                });
            };
        TBinaryImage Image(0xFA000, 0x2000);
        for (std::uint32_t A = 0xFA000; A <= 0xFBFFF; ++A)
            Image.Cell(A) = static_cast<std::uint8_t>(A * 7);
        Rig.Run(Image);
        if (Stop.joinable())
            Stop.join();
        ++Expected;
        // A poll that Stop cut short fails as the panel's own refusal would, in the box; the
        // record still says the download was stopped.
        if (Case.StopInErase) {
            EXPECT_EQ(Rig.Boxes, std::vector<std::string>{"Erase Failed"});
        }

        const std::vector<std::string> Lines = FileLines(File);
        ASSERT_EQ(Lines.size(), Expected);
        // Written before the session counted as ended.
        EXPECT_EQ(Rig.LinesAtEnd.load(), Expected);
        const nlohmann::json O = ParseLine(Lines.back());
        EXPECT_EQ(O.size(), RecordKeys.size());
        EXPECT_EQ(O.at("result"), Case.Result);
        if (Case.Code)
            EXPECT_EQ(O.at("error_code"), *Case.Code);
        else
            EXPECT_TRUE(O.at("error_code").is_null());
        if (Case.Text)
            EXPECT_EQ(O.at("error_text"), *Case.Text);
        else
            EXPECT_TRUE(O.at("error_text").is_null());
        if (Case.VersionRead)
            EXPECT_EQ(O.at("boot_version"), "VER.1.00");
        else
            EXPECT_TRUE(O.at("boot_version").is_null());
        if (Case.IDAccepted)
            EXPECT_EQ(O.at("accepted_id"), "FF-FF-FF-FF-FF-FF-FF");
        else
            EXPECT_TRUE(O.at("accepted_id").is_null());
        EXPECT_EQ(O.at("pages_programmed"), Case.Programmed);
        if (Case.Verified >= 0)
            EXPECT_EQ(O.at("pages_verified"), Case.Verified);
        else
            EXPECT_LT(O.at("pages_verified").get<int>(), All);
        EXPECT_EQ(O.at("port"), "COM1");
        EXPECT_EQ(O.at("speed"), 57600);
        // A window over one block holds neither the checksum word nor the ID.
        EXPECT_TRUE(O.at("checksum").is_null());
        EXPECT_TRUE(O.at("software_id").is_null());
        EXPECT_GE(O.at("duration_seconds").get<double>(), 0.0);
    }
}

// The sequence after the session that cannot set its lines (a pseudo-terminal has none) leaves
// the result as it was and is recorded with its text; a sequence before the session that
// fails is the session's own failure, not the one after; without sequences the field is null.
TEST(RecorderSession, FailedLinesAfterTheSessionAreRecordedBesideTheResult) {
    struct TCase {
        const char* Name;
        const char* Before;
        const char* After;
        std::string Result;
        bool AfterError;
    };
    const std::vector<TCase> Cases = {
        {"none", "", "", "ok", false},
        {"after fails", "", "dtr=0", "ok", true},
        {"before fails", "dtr=1", "dtr=0", "failed", false},
    };
    TTempFolder Folder;
    const std::string File = Folder.Path("records.jsonl");
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TRecordRig Rig(FastPanel(), File);
        if (*Case.Before)
            Rig.Flash->SetBeforeLines(TLineSequence::Parse(Case.Before));
        if (*Case.After)
            Rig.Flash->SetAfterLines(TLineSequence::Parse(Case.After));
        TBinaryImage Image(0xFA000, 0x2000);
        for (std::uint32_t A = 0xFA000; A <= 0xFBFFF; ++A)
            Image.Cell(A) = static_cast<std::uint8_t>(A * 7);
        Rig.Run(Image);
        const nlohmann::json O = ParseLine(FileLines(File).back());
        EXPECT_EQ(O.at("result"), Case.Result);
        if (Case.AfterError) {
            ASSERT_TRUE(O.at("after_lines_error").is_string());
            EXPECT_EQ(O.at("after_lines_error").get<std::string>().rfind("Unable to set DTR", 0),
                      0u)
                << O.dump();
        } else {
            EXPECT_TRUE(O.at("after_lines_error").is_null()) << O.dump();
        }
    }
}
