/*
 * Hands one TDownload to a panel's controller: ApplyDownload sets options, IDs and backup, and
 * BeginDownload starts the flash, so ApplyDownload comes first.
 */
#include "line/DownloadJob.h"

void ApplyDownload(TM16CFlash& Flash, const TDownload& Download, TBlockBackup* Backup) {
    Flash.SetFlashOptions(Download.Options);
    Flash.SetFastMode(Download.Fast);
    Flash.SetSpeedFallback(Download.SpeedFallback);
    Flash.SetSoftwareIDs(Download.IDs);
    Flash.SetBlockBackup(Backup);
    // With a shared image, the file name and window are not passed, since FlashDevice gets that
    // image instead.
    if (Download.Ranged && !Download.Image) {
        // The controller builds its own image from the file over the window.
        Flash.SetFilename(Download.FileName);
        Flash.SetFlashStart(Download.Start);
        Flash.SetFlashEnd(Download.End);
    }
}

void BeginDownload(TM16CFlash& Flash, const TDownload& Download) {
    if (Download.Image)
        Flash.FlashDevice(Download.Image);
    else
        Flash.FlashDevice();
}
