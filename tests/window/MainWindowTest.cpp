// The main window's behaviour without any toolkit: a fake view records what a window would
// show while the handlers run the operator's sequences against a simulated panel.

#include "window/MainWindow.h"
#include "FakeViews.h"
#include "TempFolder.h"
#include "core/IniFile.h"
#include "flash/M16CFlashThread.h"
#include "line/PanelDownload.h"
#include "serial/SerialComms.h"
#include "sim/SimulatedPanel.h"
#include "window/OpenDialog.h"
#include "window/WindowTexts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

std::string ExampleFile(const std::string& Name) {
    return std::string(PX80_EXAMPLES_DIR) + "/" + Name;
}

const Lines DefaultSession = {
    "Initialising Communications Interface...Complete",
    "M16C Flash Version String - VER.1.00",
    "Verifying Software ID...matched OK",
    "Erasing flash program area...Erase complete",
    "Programming Flash Device...Programming complete",
    "Verifying Flash Device...OK",
};

// A window's behaviour on a fake view, its settings in a folder of its own (no records
// database unless a test names one), and its program file dialog.
class TWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        TSerialComms::ResetDevicePaths();
        setenv("XDG_CONFIG_HOME", Folder.Path("config").c_str(), 1);
        setenv("XDG_STATE_HOME", Folder.Path("state").c_str(), 1);
    }
    void TearDown() override {
        if (Window)
            Window->Destroy();
        Window.reset();
        TSerialComms::ResetDevicePaths();
    }

    void Create(const std::string& Settings = "[Records]\nDatabase=off\n") {
        std::ofstream(SettingsFile()) << Settings;
        Window = std::make_unique<TMainWindow>(View);
        Window->SetOpenDialog(&Dialog);
        Window->Create(SettingsFile());
        Window->M16CFlash1->Thread()->Pacing().SetScales(0.01, 1.0);
        Window->UpdateActions();
    }
    std::string SettingsFile() const { return Folder.Path("px80flash.ini"); }

    // File > Open with these files, confirmed.
    void Open(const std::string& Program, const Lines& Languages) {
        DialogView.Program = Program;
        DialogView.List.clear();
        for (const std::string& Name : Languages)
            DialogView.List.push_back({Name, false});
        DialogView.Answer = true;
        Window->FileOpenExecute();
        Window->UpdateActions();
    }
    // The update cycle until the session has ended.
    bool WaitIdle() {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (Window->UpdateActions()) {
            if (std::chrono::steady_clock::now() > Deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The dialog writes to the window's log, which exists only once the window does: a log
    // that forwards to it.
    class TForward : public TLogSink {
    public:
        explicit TForward(TWindowTest& Test) : FTest(Test) {}
        void Clear() override { FTest.Window->InfoBoxLog().Clear(); }
        void Append(const std::string& Line) override { FTest.Window->InfoBoxLog().Append(Line); }

    private:
        TWindowTest& FTest;
    };
    TForward FForward{*this};

protected:
    TTempFolder Folder;
    TFakeMainView View;
    TFakeOpenDialogView DialogView;
    TOpenDialog Dialog{DialogView, FForward};
    std::unique_ptr<TMainWindow> Window;
};

struct TPanel {
    explicit TPanel(TSimOptions Options) : Panel(Options) {
        Panel.Start();
        TSerialComms::SetDevicePath(spCOM1, Panel.SlavePath());
    }
    TSimulatedPanel Panel;
};

TSimOptions PanelOptions() {
    TSimOptions Options;
    Options.ImageFile = ExampleFile("old_program.hex");
    Options.BusyScale = 0;
    return Options;
}

} // namespace

TEST_F(TWindowTest, NoSettingsFileGivesTheDefaultsAndWritesThemAtExit) {
    Create("");
    EXPECT_TRUE(View.Item(miCOM1).Checked);
    EXPECT_TRUE(View.Item(miSpd38400).Checked);
    EXPECT_TRUE(View.Item(miFlashOptionsProgram).Checked);
    EXPECT_TRUE(View.Item(miFlashOptionsVerify).Checked);
    EXPECT_EQ(View.Item(miCOM3).Caption, "COM&3");
    // No image: Start greyed, Stop hidden, Open, Options and Comms enabled.
    EXPECT_FALSE(View.Item(miFlashStart).Enabled);
    EXPECT_TRUE(View.Item(miFlashStart).Visible);
    EXPECT_FALSE(View.Item(miFlashStop).Visible);
    for (TMenuItem Item : {miFileOpen, miFlashOptions, miComms})
        EXPECT_TRUE(View.Item(Item).Enabled) << Item;
    Window->Destroy();
    TIniFile Ini(SettingsFile());
    EXPECT_EQ(Ini.ReadInteger("FlashOptions", "Program", -1), 1);
    EXPECT_EQ(Ini.ReadInteger("FlashOptions", "Verify", -1), 1);
    EXPECT_EQ(Ini.ReadInteger("Comms", "Port", -1), 0);
    EXPECT_EQ(Ini.ReadInteger("Comms", "Speed", -1), 38400);
}

TEST_F(TWindowTest, PortAndSpeedFromTheSettingsAndFromTheMenus) {
    struct TCase {
        std::string Settings;
        TMenuItem Port;
        TMenuItem Speed;
    };
    for (const TCase& Case : std::vector<TCase>{
             {"[Comms]\nPort=3\nSpeed=115200\n", miCOM4, miSpd38400},
             {"[Comms]\nPort=9\nSpeed=9600\n", miCOM1, miSpd9600},
             {"[Comms]\nPort=7\nSpeed=57600\n", miCOM8, miSpd57600},
             {"[Comms]\nSpeed=x\n", miCOM1, miSpd38400},
         }) {
        Create(Case.Settings);
        for (int Item = miCOM1; Item <= miSpd57600; ++Item)
            EXPECT_EQ(View.Item(TMenuItem(Item)).Checked, Item == Case.Port || Item == Case.Speed)
                << Case.Settings << " item " << Item;
        Window->Destroy();
        Window.reset();
    }
    // The choice made in one run is the one of the next.
    Create("");
    Window->CommsSelectClick(miCOM6);
    Window->CommSpeedSelectClick(miSpd19200);
    EXPECT_TRUE(View.Item(miCOM6).Checked);
    EXPECT_FALSE(View.Item(miCOM1).Checked);
    EXPECT_TRUE(View.Item(miSpd19200).Checked);
    EXPECT_EQ(Window->M16CFlash1->CommPort(), spCOM6);
    EXPECT_EQ(Window->M16CFlash1->Baud(), cb19200);
    Window->Destroy();
    Window.reset();
    TIniFile Ini(SettingsFile());
    EXPECT_EQ(Ini.ReadInteger("Comms", "Port", -1), 5);
    EXPECT_EQ(Ini.ReadInteger("Comms", "Speed", -1), 19200);
}

TEST_F(TWindowTest, ProgramAndVerifyKeepOneSelected) {
    Create("[FlashOptions]\nProgram=0\nVerify=1\n");
    EXPECT_FALSE(View.Item(miFlashOptionsProgram).Checked);
    EXPECT_TRUE(View.Item(miFlashOptionsVerify).Checked);
    Window->FlashOptionsVerifyExecute(); // locked on
    Window->UpdateActions();
    EXPECT_TRUE(View.Item(miFlashOptionsVerify).Checked);
    Window->FlashOptionsProgramExecute();
    Window->UpdateActions();
    EXPECT_TRUE(View.Item(miFlashOptionsProgram).Checked);
    Window->FlashOptionsVerifyExecute();
    Window->UpdateActions();
    EXPECT_FALSE(View.Item(miFlashOptionsVerify).Checked);
    Window->FlashOptionsProgramExecute(); // locked on now
    Window->UpdateActions();
    EXPECT_TRUE(View.Item(miFlashOptionsProgram).Checked);
}

TEST_F(TWindowTest, OpenStartAndTheSessionsLines) {
    TPanel Panel(PanelOptions());
    Create();
    Open(ExampleFile("program.hex"), {ExampleFile("english.hex"), ExampleFile("german.hex")});
    EXPECT_EQ(View.Centred, 1);
    ASSERT_NE(Window->LoadedImage, nullptr);
    // The dialog's reading lines, one a file.
    ASSERT_EQ(View.LogLines().size(), 3u);
    for (const std::string& Line : View.LogLines())
        EXPECT_EQ(Line.rfind("Reading ", 0), 0u) << Line;
    EXPECT_TRUE(View.Item(miFlashStart).Enabled);

    Window->FlashStartExecute();
    Window->UpdateActions();
    EXPECT_TRUE(View.Item(miFlashStop).Visible);
    EXPECT_FALSE(View.Item(miFlashStart).Visible);
    for (TMenuItem Item : {miFileOpen, miFlashOptions, miComms, miFileOpenJob})
        EXPECT_FALSE(View.Item(Item).Enabled) << Item;
    ASSERT_TRUE(WaitIdle());

    Lines Log = View.LogLines();
    ASSERT_EQ(Log.size(), 3 + DefaultSession.size());
    EXPECT_EQ(Lines(Log.begin() + 3, Log.end()), DefaultSession);
    EXPECT_TRUE(View.Shown().empty());
    EXPECT_FALSE(View.Progress.empty());
    EXPECT_EQ(View.Progress.back(), 100);
    // The worker waits for each move on the GUI thread: it asks only for a move that changes
    // the bar, not for every page.
    for (std::size_t Index = 1; Index < View.Progress.size(); ++Index)
        EXPECT_NE(View.Progress[Index], View.Progress[Index - 1]) << Index;
    // Idle again, with the same image ready for another download.
    EXPECT_TRUE(View.Item(miFlashStart).Visible);
    EXPECT_TRUE(View.Item(miFlashStart).Enabled);
    EXPECT_FALSE(View.Item(miFlashStop).Visible);
    for (TMenuItem Item : {miFileOpen, miFlashOptions, miComms})
        EXPECT_TRUE(View.Item(Item).Enabled) << Item;
}

TEST_F(TWindowTest, ASilentPanelShowsItsErrorBox) {
    TSimOptions Options = PanelOptions();
    Options.SilentFromStart = true;
    TPanel Panel(Options);
    Create();
    Open(ExampleFile("program.hex"), {});
    Window->FlashStartExecute();
    ASSERT_TRUE(WaitIdle());
    const std::vector<TFakeMainView::TBox> Shown = View.Shown();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Kind, "message");
    EXPECT_EQ(Shown[0].Text, "Failed to synchronise comms - Restart CPU");
    EXPECT_EQ(Shown[0].Caption, "M16C Flash Error");
    // The log keeps the unfinished line; the reason is only in the box.
    EXPECT_EQ(View.LogLines().back(), "Initialising Communications Interface...");
}

TEST_F(TWindowTest, StopAndCloseWhileRunningAsk) {
    TSimOptions Options = PanelOptions();
    Options.BusyScale = 1.0; // long enough to be stopped
    TPanel Panel(Options);
    Create();
    Open(ExampleFile("program.hex"), {});
    Window->FlashStartExecute();

    // Closing asks, and the window stays whatever the answer.
    View.ConfirmAnswer = false;
    bool CanClose = true;
    Window->FormCloseQuery(CanClose);
    EXPECT_FALSE(CanClose);
    ASSERT_EQ(View.Shown().size(), 1u);
    EXPECT_EQ(View.Shown()[0].Kind, "confirm");
    EXPECT_EQ(View.Shown()[0].Text, "Do you wish to abort the download ?");
    EXPECT_TRUE(Window->M16CFlash1->InProgress());

    // Flash > Stop, answered Yes: the session stops without an error box.
    View.ConfirmAnswer = true;
    Window->FlashStopExecute();
    ASSERT_TRUE(WaitIdle());
    const std::vector<TFakeMainView::TBox> Shown = View.Shown();
    ASSERT_EQ(Shown.size(), 2u);
    EXPECT_EQ(Shown[1].Kind, "confirm");
    CanClose = true;
    Window->FormCloseQuery(CanClose);
    EXPECT_TRUE(CanClose);
    EXPECT_EQ(View.Shown().size(), 2u);
}

TEST_F(TWindowTest, AnUnsupportedIDIsRefused) {
    Create();
    auto Image = std::make_unique<TBinaryImage>(0xA0000, 0x60000);
    Image->Cell(0xFFFDF) = 0xA3;
    Window->LoadedImage = std::move(Image);
    Window->SelectSoftwareIDs();
    EXPECT_EQ(Window->LoadedImage, nullptr);
    ASSERT_EQ(View.Shown().size(), 1u);
    EXPECT_EQ(View.Shown()[0].Text, "Unable to match Software to known ID list");
    EXPECT_EQ(View.Shown()[0].Caption, "Data Error");
}

TEST_F(TWindowTest, ABadProgramFileReachesTheGeneralErrorBox) {
    Create();
    const std::string Missing = Folder.Path("missing.hex");
    DialogView.Program = Missing;
    Window->Guarded([this] { Window->FileOpenExecute(); });
    EXPECT_EQ(Window->LoadedImage, nullptr);
    ASSERT_EQ(View.Shown().size(), 1u);
    EXPECT_EQ(View.Shown()[0].Kind, "exception");
}

// A program whose sessions run at other pacing (the fast test builds of the programs) runs
// the window's download at it too; the window's own pacing is the boot loader's otherwise.
TEST_F(TWindowTest, TheProcesssSessionPacingReachesTheWindowsController) {
    struct TCase {
        double Pause, Timeout;
        unsigned long ReplyTimeout; // ms
    };
    for (const TCase Case : {TCase{1.0, 1.0, 500}, TCase{0.02, 0.2, 100}, TCase{0.5, 1.0, 500}}) {
        SCOPED_TRACE(Case.Pause);
        SetSessionPacing(Case.Pause, Case.Timeout);
        std::ofstream(SettingsFile()) << "[Records]\nDatabase=off\n";
        TMainWindow Paced(View);
        Paced.Create(SettingsFile());
        const TPacing& Pacing = Paced.M16CFlash1->Thread()->Pacing();
        EXPECT_EQ(Pacing.PauseScale(), Case.Pause);
        EXPECT_EQ(Pacing.TimeoutScale(), Case.Timeout);
        EXPECT_EQ(Pacing.ReadTimeout(TPacing::ReplyTimeout), Case.ReplyTimeout);
        Paced.Destroy();
    }
    SetSessionPacing(1.0, 1.0);
}

// ----- the program file dialog ----------------------------------------------------------------

TEST(OpenDialog, MovesTheSelectedItemsToTheDropPoint) {
    struct TCase {
        std::string Selected;
        int Drop;
        std::string Expected;
    };
    for (const TCase& Case : std::vector<TCase>{
             {"BD", 4, "A C E B* D* "},
             {"CE", 0, "C* E* A B D "},
             {"AE", 2, "B C E* A* D "},
             {"BC", 5, "A D E B* C* "}, // below the last item: to the end
         }) {
        TFakeOpenDialogView View;
        TLogLines Log;
        TOpenDialog Dialog(View, Log);
        View.Fill("ABCDE", Case.Selected);
        View.Current = 0;
        EXPECT_TRUE(Dialog.LanguageListDragOver(true));
        EXPECT_FALSE(Dialog.LanguageListDragOver(false));
        Dialog.LanguageListEndDrag(true, Case.Drop);
        EXPECT_EQ(View.Items(), Case.Expected) << Case.Selected << " on " << Case.Drop;
    }
}

TEST(OpenDialog, AddRemoveAndTheirGreying) {
    TFakeOpenDialogView View;
    TLogLines Log;
    TOpenDialog Dialog(View, Log);
    Dialog.UpdateActions();
    EXPECT_FALSE(View.ActionEnabled[oaOpenFile]);
    EXPECT_TRUE(View.ActionEnabled[oaAddLanguage]);
    EXPECT_FALSE(View.ActionEnabled[oaRemoveLanguage]);

    View.Chosen.push_back({"program.hex"});
    Dialog.BrowseFileExecute();
    EXPECT_EQ(View.Program, "program.hex");
    // Four listed, five chosen: the first three join.
    View.Fill("ABCD", "");
    View.Chosen.push_back({"1", "2", "3", "4", "5"});
    Dialog.AddLanguageExecute();
    EXPECT_EQ(View.Items(), "A B C D 1 2 3 ");
    EXPECT_EQ(View.Choosers,
              (Lines{"Select Program File (single)", "Add Language File(s)... (multi)"}));
    Dialog.UpdateActions();
    EXPECT_TRUE(View.ActionEnabled[oaOpenFile]);
    EXPECT_FALSE(View.ActionEnabled[oaAddLanguage]);
    EXPECT_TRUE(View.ActionEnabled[oaRemoveLanguage]);

    // The last two of four removed with the focus on one of them: the last one current and
    // selected.
    View.Fill("ABCD", "CD");
    View.Current = 3;
    Dialog.RemoveLanguageExecute();
    EXPECT_EQ(View.Items(), "A B* ");
    EXPECT_EQ(View.Current, 1);
}

TEST(OpenDialog, CancelKeepsTheCallersImage) {
    TFakeOpenDialogView View;
    TLogLines Log;
    TOpenDialog Dialog(View, Log);
    View.Program = "whatever.hex";
    View.Answer = false;
    auto Image = std::make_unique<TBinaryImage>(0xA0000, 0x60000);
    TBinaryImage* Before = Image.get();
    EXPECT_FALSE(Dialog.Execute(&Image));
    EXPECT_EQ(Image.get(), Before);
    EXPECT_TRUE(Log.Lines.empty());
}

TEST(WindowTexts, VersionBytesAreOneCharacterEach) {
    EXPECT_EQ(Latin1ToUtf8("VER\xE9"), "VER\xC3\xA9");
    EXPECT_EQ(PortCaption(2, "/dev/ttyS2", "/dev/ttyS2"), "COM&3");
    EXPECT_EQ(PortCaption(0, "/dev/ttyUSB0", "/dev/ttyS0"), "COM&1  /dev/ttyUSB0");
}
