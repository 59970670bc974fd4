#include "window/MainWindow.h"

#include "flash/M16CFlashThread.h"
#include "image/SoftwareIds.h"
#include "line/PanelDownload.h"
#include "window/OpenDialog.h"

#include <chrono>
#include <thread>

void TMainWindow::TInfoBoxLog::Clear() {
    FWindow.FView.ClearLog();
}

void TMainWindow::TInfoBoxLog::Append(const std::string& Line) {
    FWindow.AppendLine(Line);
}

void TMainWindow::TProgressBarView::SetPosition(int Position) {
    // A session sets the bar for every page while it moves a percent at a time: only a change
    // is worth the call to the GUI thread, which the worker waits for.
    if (FPosition.exchange(Position) == Position)
        return;
    FView.RunOnGuiThread([this, Position] { FView.SetProgress(Position); });
}

// ---------------------------------------------------------------------------------------------

TMainWindow::TMainWindow(TMainView& View)
    : TComponent(nullptr), SupportedSwIDs(SupportedSoftwareIDs), FView(View) {}

TMainWindow::~TMainWindow() {
    // Destroy normally ran while the view stood; a window torn down without it still stops
    // the worker before anything it uses goes.
    if (M16CFlash1) {
        M16CFlash1->AbortFlash();
        while (M16CFlash1->InProgress())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        M16CFlash1->SetProgressBar(nullptr);
        delete M16CFlash1;
        M16CFlash1 = nullptr;
    }
}

void TMainWindow::Create(const std::string& SettingsFile) {
    // The controller finds the message window through us, its owner.
    M16CFlash1 = new TM16CFlash(this);
    // At the process's session pacing, as every other session of the program: the boot
    // loader's own, unless a test build of the program has cut its pauses short.
    if (SessionPauseScale() != 1.0 || SessionTimeoutScale() != 1.0)
        M16CFlash1->Thread()->Pacing().SetScales(SessionPauseScale(), SessionTimeoutScale());
    M16CFlash1->SetFlashOptions({ofErase, ofProgram, ofVerify});
    M16CFlash1->SetSoftwareIDs({ErasedDeviceID});
    FProgressBar = std::make_unique<TProgressBarView>(FView);
    M16CFlash1->SetProgressBar(FProgressBar.get());
    ConnectController();
    FSettingsFile = SettingsFile;
    Guarded([this] { FormCreate(); });
}

void TMainWindow::Destroy() {
    if (!M16CFlash1)
        return;
    M16CFlash1->AbortFlash();
    while (M16CFlash1->InProgress())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Guarded([this] { FormDestroy(); });
    M16CFlash1->SetProgressBar(nullptr);
    delete M16CFlash1; // stops and joins the worker, frees the serial port object
    M16CFlash1 = nullptr;
}

void TMainWindow::Guarded(const std::function<void()>& Handler) {
    try {
        Handler();
    } catch (const std::exception& E) {
        FView.ShowException(E.what());
    }
}

// ----- menus ----------------------------------------------------------------------------------

TMenuItem TMainWindow::PortItem(int Tag) {
    return static_cast<TMenuItem>(miCOM1 + Tag);
}

TMenuItem TMainWindow::SpeedItem(TCommBaud Baud) {
    switch (Baud) {
    case cb9600:
        return miSpd9600;
    case cb19200:
        return miSpd19200;
    case cb38400:
        return miSpd38400;
    case cb57600:
        return miSpd57600;
    default:
        return miNone;
    }
}

TCommBaud TMainWindow::ItemBaud(TMenuItem Item) {
    switch (Item) {
    case miSpd9600:
        return cb9600;
    case miSpd19200:
        return cb19200;
    case miSpd57600:
        return cb57600;
    default:
        return cb38400;
    }
}

bool TMainWindow::UpdateActions() {
    if (!M16CFlash1)
        return false;
    const bool RunningBefore = M16CFlash1->InProgress();
    FlashInProgressUpdate(miFileOpen);
    FlashStartUpdate(miFlashStart);
    FlashInProgressUpdate(miFlashOptions);
    FlashStopUpdate(miFlashStop);
    FlashOptionsProgramUpdate(miFlashOptionsProgram);
    FlashOptionsVerifyUpdate(miFlashOptionsVerify);
    FlashInProgressUpdate(miComms);
    JobUpdate();
    // The worker counts as finished only after its last call to the window, so an update just
    // after that call can still see it running: look again until a whole update saw none.
    return RunningBefore || M16CFlash1->InProgress();
}

void TMainWindow::NullActionExecute() {}

void TMainWindow::FlashInProgressUpdate(TMenuItem Item) {
    FView.SetMenuEnabled(Item, !M16CFlash1->InProgress());
}

void TMainWindow::FlashStartUpdate(TMenuItem Item) {
    FView.SetMenuEnabled(Item, LoadedImage != nullptr);
    FView.SetMenuVisible(Item, !M16CFlash1->InProgress());
}

void TMainWindow::FlashStopUpdate(TMenuItem Item) {
    FView.SetMenuVisible(Item, M16CFlash1->InProgress());
}

void TMainWindow::FlashOptionsProgramUpdate(TMenuItem Item) {
    FView.SetMenuChecked(Item, M16CFlash1->FlashOptions().Contains(ofProgram));
}

void TMainWindow::FlashOptionsVerifyUpdate(TMenuItem Item) {
    FView.SetMenuChecked(Item, M16CFlash1->FlashOptions().Contains(ofVerify));
}

void TMainWindow::FlashOptionsProgramExecute() {
    if (FJob)
        return;
    TFlashOptions Options = M16CFlash1->FlashOptions();
    if (!Options.Contains(ofVerify))
        return;
    if (Options.Contains(ofProgram))
        Options.Exclude(ofProgram);
    else
        Options.Include(ofProgram);
    M16CFlash1->SetFlashOptions(Options);
}

void TMainWindow::FlashOptionsVerifyExecute() {
    if (FJob)
        return;
    TFlashOptions Options = M16CFlash1->FlashOptions();
    if (!Options.Contains(ofProgram))
        return;
    if (Options.Contains(ofVerify))
        Options.Exclude(ofVerify);
    else
        Options.Include(ofVerify);
    M16CFlash1->SetFlashOptions(Options);
}

void TMainWindow::CommsSelectClick(TMenuItem Item) {
    if (!IsPortItem(Item) || FJob) {
        CheckPortAndSpeed();
        return;
    }
    FView.CheckRadioItem(mgPort, Item);
    M16CFlash1->SetCommPort(static_cast<TCommPort>(Item - miCOM1));
}

void TMainWindow::CommSpeedSelectClick(TMenuItem Item) {
    if (!IsSpeedItem(Item) || FJob) {
        CheckPortAndSpeed();
        return;
    }
    FView.CheckRadioItem(mgSpeed, Item);
    M16CFlash1->SetBaud(ItemBaud(Item));
}

void TMainWindow::CheckPortAndSpeed() {
    const bool OwnDevice = !M16CFlash1->PortDevice().empty();
    FView.CheckRadioItem(mgPort, OwnDevice ? miNone : PortItem(M16CFlash1->CommPort()));
    FView.CheckRadioItem(mgSpeed, SpeedItem(M16CFlash1->Baud()));
}

void TMainWindow::HelpAboutExecute() {
    FView.ShowAbout();
}

void TMainWindow::HelpCheckPortsExecute() {
    FView.ShowCheckPorts();
}

void TMainWindow::ViewHistoryExecute() {
    FView.ShowHistory();
}

// ----- File > Open ----------------------------------------------------------------------------

void TMainWindow::FileOpenExecute() {
    if (FJob)
        return;
    if (FOpenDialog) {
        FView.CentreOpenDialog();
        if (FOpenDialog->Execute(&LoadedImage) && LoadedImage)
            FRecords.ImageOpened(FOpenDialog->ProgramFileName(), FOpenDialog->Languages());
    }
    SelectSoftwareIDs();
}

void TMainWindow::SelectSoftwareIDs() {
    if (!LoadedImage)
        return;
    TSoftwareIDMatch Match = FindSoftwareIDs(ImageID(*LoadedImage), SupportedSwIDs);
    // Each line tried replaces the controller's list; an empty table tries none.
    if (!SupportedSwIDs.empty())
        M16CFlash1->SetSoftwareIDs(Match.IDs);
    if (!Match.Found()) {
        LoadedImage.reset();
        FView.MessageBox(UnknownSoftwareIDMessage, UnknownSoftwareIDTitle);
    }
}

// ----- log ------------------------------------------------------------------------------------

void TMainWindow::AppendLine(const std::string& Line) {
    FView.AppendLogLine(Line);
}

void TMainWindow::ExtendLastLine(const std::string& Text) {
    FView.ExtendLogLine(Text);
}
