#include "cli/Download.h"

#include "cli/BackupAdvice.h"
#include "cli/system/StandardStreams.h"
#include "line/BarTotals.h"

#include <memory>

void PrepareDownload(TPanelSession& Session, const TDownload& Download, TBlockBackup* Backup) {
    ApplyDownload(Session.Flash(), Download, Backup);
    Session.SetIDSource(Download.Ranged ? TIDSource::Given : TIDSource::ImageTable);
    Session.SetRanged(Download.Ranged);
    if (Download.Recorder)
        Session.SetRecord(Download.RecordFile, *Download.Recorder, Download.Records);
    Session.SetBarTotal(Download.Ranged ? DownloadBarTotal(Download.Start, Download.End)
                                        : Download.Image->Size());
    if (Download.Ranged)
        Session.SetProgressRange(Download.Start, Download.End);
    else
        Session.SetProgressRange(Download.Image->StartAddress(), Download.Image->EndAddress());
}

int RunGangDownload(const std::vector<TGangPort>& Ports, TCommBaud Baud,
                    const TDownload& Download) {
    // Each panel's backup, new: the files are made only when a block is saved.
    std::vector<std::unique_ptr<TFileBackup>> Backups;
    if (Download.Ranged)
        for (std::size_t i = 0; i < Ports.size(); ++i) {
            Backups.push_back(std::make_unique<TFileBackup>(Download.BackupFolder));
            Backups.back()->SetImageFiles(Download.ImageFiles);
        }

    TStopSignals Signals;
    TGangSessions Gang(Ports, Baud, TPanelWork::Download, StderrIsTerminal());
    for (std::size_t i = 0; i < Gang.Size(); ++i)
        PrepareDownload(Gang.Session(i), Download, Download.Ranged ? Backups[i].get() : nullptr);
    // The sessions only read the shared image.
    return Gang.Run(
        Signals, [&Download](std::size_t, TM16CFlash& Flash) { BeginDownload(Flash, Download); },
        [&](std::size_t i, int Code, std::string&) {
            if (Download.Ranged)
                TellBackupLeft(Gang.Output(i), *Backups[i], Download.BackupFolder);
            return Code;
        });
}
