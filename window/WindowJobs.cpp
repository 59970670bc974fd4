// File > Open Job... and Close Job: a job fixes the image, IDs, port, speed and options in
// place of the menus until it is closed.
#include "window/MainWindow.h"

#include "window/WindowTexts.h"

// A refused job is shown in the job error box, not through Guarded's general box; OpenJob has
// changed nothing by then.
void TMainWindow::FileOpenJobExecute() {
    if (M16CFlash1->InProgress())
        return;
    const std::string FileName = FView.AskJobFile();
    if (FileName.empty())
        return;
    try {
        OpenJob(FileName);
    } catch (const std::exception& E) {
        FView.MessageBox(E.what(), JobErrorCaption);
    }
}

void TMainWindow::FileCloseJobExecute() {
    if (!M16CFlash1->InProgress())
        CloseJob();
}

// Returning during a session keeps the controller's port, speed and IDs from changing under the
// worker.
void TMainWindow::OpenJob(const std::string& FileName) {
    if (M16CFlash1->InProgress())
        return;
    // Checked whole before anything of the window changes.
    std::unique_ptr<TWindowJob> Job = OpenWindowJob(FileName, FInfoBoxLog);
    // Closing the previous job first puts the menus' own settings back, so the snapshot taken next
    // holds the operator's choices and not the earlier job's.
    CloseJob();
    FMenuSettings = {M16CFlash1->FlashOptions(), M16CFlash1->CommPort(), M16CFlash1->Baud(),
                     M16CFlash1->SoftwareIDs()};

    // A job always programs; Verify follows the job, and the other options keep the menus' values.
    TFlashOptions Options = M16CFlash1->FlashOptions();
    Options.Include(ofProgram);
    if (Job->Verify)
        Options.Include(ofVerify);
    else
        Options.Exclude(ofVerify);
    M16CFlash1->SetFlashOptions(Options);
    M16CFlash1->SetCommPort(Job->Port);
    M16CFlash1->SetPortDevice(Job->Device);
    M16CFlash1->SetBaud(Job->Baud);
    M16CFlash1->SetFastMode(Job->Fast);
    M16CFlash1->SetSpeedFallback(Job->SpeedFallback);
    M16CFlash1->SetSoftwareIDs(Job->IDs);
    // The window takes the job's image; Job->Image is empty from here on.
    LoadedImage = std::move(Job->Image);

    const std::vector<std::string>& Files = Job->Program;
    FRecords.SetJob(Job->File.Job.Name, Job->File.Sha256, Job->RecordFile, Job->File.Job.Database,
                    Job->File.Job.Station);
    // Program's first entry is the program file and the rest are its languages.
    FRecords.ImageOpened(Files.front(), std::vector<std::string>(Files.begin() + 1, Files.end()));
    FView.SetTitle(std::string(ApplicationTitle) + " - " + Job->File.Job.Name);
    // FJob is set only once everything is applied; from here the port, speed and option handlers
    // ignore clicks, and CheckPortAndSpeed shows the job's port, or no port when the job names its
    // own device.
    FJob = std::move(Job);
    CheckPortAndSpeed();
    UpdateActions();
}

// The device path, Fast mode and speed fallback have no menu items, so they go back to their
// menu-less defaults rather than to the snapshot.
void TMainWindow::CloseJob() {
    if (!FJob || M16CFlash1->InProgress())
        return;
    FJob.reset();
    LoadedImage.reset();
    M16CFlash1->SetFlashOptions(FMenuSettings.Options);
    M16CFlash1->SetCommPort(FMenuSettings.Port);
    M16CFlash1->SetPortDevice(std::string());
    M16CFlash1->SetBaud(FMenuSettings.Baud);
    M16CFlash1->SetFastMode(false);
    M16CFlash1->SetSpeedFallback(false);
    M16CFlash1->SetSoftwareIDs(FMenuSettings.IDs);
    FRecords.ClearJob();
    FView.SetTitle(ApplicationTitle);
    CheckPortAndSpeed();
    UpdateActions();
}

// Runs last in UpdateActions, so its greying of File > Open, the options and the comms menus while
// a job is open overrides what the in-progress updates set just before.
void TMainWindow::JobUpdate() {
    const bool Idle = !M16CFlash1->InProgress();
    FView.SetMenuEnabled(miFileOpenJob, Idle);
    FView.SetMenuVisible(miFileCloseJob, FJob != nullptr);
    FView.SetMenuEnabled(miFileCloseJob, FJob != nullptr && Idle);
    const bool Free = FJob == nullptr;
    for (int Tag = 0; Tag < CommPortCount; ++Tag)
        FView.SetMenuEnabled(PortItem(Tag), Free);
    for (TMenuItem Item : {miSpd9600, miSpd19200, miSpd38400, miSpd57600})
        FView.SetMenuEnabled(Item, Free);
    FView.SetMenuEnabled(miFlashOptionsProgram, Free);
    FView.SetMenuEnabled(miFlashOptionsVerify, Free);
    if (!Free)
        for (TMenuItem Locked : {miFileOpen, miFlashOptions, miComms})
            FView.SetMenuEnabled(Locked, false);
}
