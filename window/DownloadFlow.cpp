// A download's flow in the main window: Start and Stop, the controller's reports on its worker
// thread, and the close request while a session runs.
#include "window/MainWindow.h"

#include "window/WindowTexts.h"

void TMainWindow::ConnectController() {
    M16CFlash1->SetOnFlashProgressEvent([this](TComponent* Sender, TFlashProgress Progress) {
        FRecords.Progress(Progress);
        FView.RunOnGuiThread(
            [this, Sender, Progress] { M16CFlash1FlashProgressEvent(Sender, Progress); });
    });
    M16CFlash1->SetErrorBox([this](const std::string& Text, const std::string& Caption) {
        FRecords.Failed(Text);
        FView.RunOnGuiThread([this, &Text, &Caption] { FView.MessageBox(Text, Caption); });
    });
    // The record is on the disk before the session counts as ended; a record that cannot be
    // written is reported like any failed command, and the operator closes that box first.
    M16CFlash1->SetOnDownloadComplete([this](TComponent*) {
        try {
            FRecords.Finish(*M16CFlash1);
        } catch (const std::exception& E) {
            const std::string Message = E.what();
            FView.RunOnGuiThread([this, &Message] { FView.ShowException(Message); });
        }
    });
}

void TMainWindow::FlashStartExecute() {
    // The database is tried before any port opens: a bad value or a database that refuses
    // stops the download here, in the error box; one that does not answer is told once. The
    // writer is never changed under a session that may be writing with it.
    if (!M16CFlash1->InProgress())
        if (const std::optional<std::string> Warning = FRecords.OpenDatabase())
            AppendLine(*Warning);
    FRecords.Start(*M16CFlash1, LoadedImage.get());
    M16CFlash1->FlashDevice(LoadedImage.get());
}

void TMainWindow::FlashStopExecute() {
    if (FView.Confirm(AbortQuestion))
        M16CFlash1->AbortFlash();
}

void TMainWindow::FormCloseQuery(bool& CanClose) {
    if (M16CFlash1->InProgress()) {
        CanClose = false;
        FlashStopExecute();
    }
}

std::string TMainWindow::DownloadDevice() const {
    if (!M16CFlash1 || !M16CFlash1->InProgress())
        return {};
    const std::string Device = M16CFlash1->PortDevice();
    return Device.empty() ? TSerialComms::DevicePath(M16CFlash1->CommPort()) : Device;
}

void TMainWindow::M16CFlash1FlashProgressEvent(TComponent*, TFlashProgress Progress) {
    TFlashOptions Options = M16CFlash1->FlashOptions();
    switch (Progress) {
    case fpStarted:
        break;
    case fpImageReady:
        AppendLine(InitialisingLine);
        break;
    case fpSynchronised:
        ExtendLastLine(SynchronisedEnding);
        AppendLine(VersionLine);
        break;
    case fpVersionRead:
        // Eight raw bytes from the device, one character each: never decoded as UTF-8.
        ExtendLastLine(Latin1ToUtf8(M16CFlash1->BootVersion()));
        AppendLine(VerifyingIDLine);
        break;
    case fpIDChecked:
        ExtendLastLine(IDMatchedEnding);
        AppendLine(ErasingLine);
        break;
    case fpErased:
        ExtendLastLine(ErasedEnding);
        if (Options.Contains(ofProgram))
            AppendLine(ProgrammingLine);
        break;
    case fpProgrammed:
        if (Options.Contains(ofProgram))
            ExtendLastLine(ProgrammedEnding);
        if (Options.Contains(ofVerify))
            AppendLine(VerifyingLine);
        break;
    case fpVerified:
        if (Options.Contains(ofVerify))
            ExtendLastLine(VerifiedEnding);
        break;
    default:
        break;
    }
    FView.Repaint();
}
