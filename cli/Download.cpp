#include "cli/GangCommands.h"

#include "cli/CommandSupport.h"

int RunGangDownload(const std::vector<TGangPort>& Ports, TCommBaud Baud,
                    const TGangDownload& Download) {
    TBinaryImage* Image = Download.Image;
    const bool Ranged = !Download.FileName.empty();
    TStopSignals Signals;
    TGangSessions Gang(Ports, Baud, TPanelWork::Download, StderrIsTerminal());
    for (std::size_t i = 0; i < Gang.Size(); ++i) {
        TPanelSession& Session = Gang.Session(i);
        TM16CFlash& Flash = Session.Flash();
        Flash.SetFlashOptions(Download.Options);
        Flash.SetSoftwareIDs(Download.IDs);
        if (Download.Recorder)
            Session.SetRecord(Download.RecordFile, *Download.Recorder);
        if (!Ranged) {
            Session.SetBarTotal(Image->Size());
            continue;
        }
        Session.SetBarTotal(DownloadBarTotal(Download.Start, Download.End));
        if (!Image) {
            Flash.SetFilename(Download.FileName);
            Flash.SetFlashStart(Download.Start);
            Flash.SetFlashEnd(Download.End);
        }
    }
    // The sessions only read the shared image.
    return Gang.Run(Signals, [Image](std::size_t, TM16CFlash& Flash) {
        if (Image)
            Flash.FlashDevice(Image);
        else
            Flash.FlashDevice();
    });
}
