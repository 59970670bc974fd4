#include "cli/GangCommands.h"

#include "cli/CommandSupport.h"
#include "cli/FileHint.h"

#include "flash/M16CFlashThread.h"

#include <memory>

int RunGangDownload(const std::vector<TGangPort>& Ports, TCommBaud Baud,
                    const TGangDownload& Download, TConsole& Console) {
    TBinaryImage* Image = Download.Image;
    const bool Ranged = Image == nullptr;
    std::unique_ptr<TBinaryImage> RangeImage;
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    if (Ranged && Download.Start <= Download.End && Download.Start >= Table.front() &&
        Download.End <= Table.back() - 1) {
        // The file is read once for every panel, over the window, as a session reads it.
        RangeImage =
            std::make_unique<TBinaryImage>(Download.Start, Download.End - Download.Start + 1);
        try {
            RangeImage->LoadFromHexFile(Download.FileName);
        } catch (const std::exception& Error) {
            Console.WriteError(Error.what());
            for (const std::string& Hint : FileErrorHints(Error.what()))
                Console.WriteError(Hint);
            return ExitFailed;
        }
        Image = RangeImage.get();
    }
    // A window outside the flash is left to each session, which refuses it before it opens
    // its port, as it does for one panel.

    TStopSignals Signals;
    TGangSessions Gang(Ports, Baud, TPanelWork::Download, StderrIsTerminal());
    for (std::size_t i = 0; i < Gang.Size(); ++i) {
        TPanelSession& Session = Gang.Session(i);
        TM16CFlash& Flash = Session.Flash();
        Flash.SetFlashOptions(Download.Options);
        Flash.SetSoftwareIDs(Download.IDs);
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
