#include "line/DownloadPreparation.h"

#include "flash/M16CFlashThread.h"
#include "image/SoftwareIds.h"
#include "store/BackupStore.h"

#include <filesystem>
#include <system_error>

namespace {

// A panel put aside after a failure, or a process killed, left these behind; the panel now
// connected may be another one, so the download goes on as usual.
void ListLeftovers(const TDownloadRequest& Request, TPreparedDownload& Prepared) {
    const TDownload& Download = Request.Download;
    std::vector<TBackupInfo> Backups;
    try {
        Backups =
            BackupsForRange(ListBackups(Download.BackupFolder, true), Download.Start, Download.End);
    } catch (const std::exception& Error) {
        Prepared.BackupListProblem = Error.what();
        return;
    }
    for (TBackupInfo& Backup : Backups)
        if (Backup.JsonPath != Request.ExceptBackup)
            Prepared.UnfinishedBackups.push_back(std::move(Backup));
}

// The program image as File > Open builds it, and the IDs of its line of the table.
void BuildProgram(const TDownloadRequest& Request, TPreparedDownload& Prepared, TLogSink& Log) {
    const std::vector<std::string>& Files = Request.Files;
    try {
        // No file at all is the merge's to refuse, as for an empty name.
        LoadImage(Files.empty() ? std::string() : Files.front(),
                  Files.empty() ? Files : std::vector<std::string>(Files.begin() + 1, Files.end()),
                  Prepared.Image, Log);
    } catch (...) {
        Prepared.Error = std::current_exception();
        return;
    }
    const TSoftwareIDMatch Match = FindSoftwareIDs(ImageID(*Prepared.Image));
    if (Match.Found())
        Prepared.Download.IDs = Match.IDs;
    else
        Prepared.UnknownID = true;
}

// The range's file over its window. Read once for every panel, the record and the backup, as a
// session reads it; a window outside the flash is left to the sessions and read here only for
// a job's check, into Pinned.
void BuildRange(const TDownloadRequest& Request, TPreparedDownload& Prepared,
                std::unique_ptr<TBinaryImage>& Pinned) {
    TDownload& Download = Prepared.Download;
    Download.ImageFiles = {AbsolutePath(Download.FileName)};
    const bool Inside = InsideFlash(Download.Start, Download.End);
    if (!Inside && !Request.Job)
        return;
    try {
        Pinned = ReadRangeImage(Download.FileName, Download.Start, Download.End);
    } catch (...) {
        Prepared.Error = std::current_exception();
        return;
    }
    if (Inside)
        Prepared.Image = std::move(Pinned);
}

// What every panel's record shares: the files with their digests, the image's checksum and
// ID, and the job. Made for a record file, a records database or both.
void SetUpRecord(const TDownloadRequest& Request, TPreparedDownload& Prepared) {
    TDownload& Download = Prepared.Download;
    if (Download.RecordFile.empty() && !Download.Records)
        return;
    if (Download.Ranged)
        Prepared.Recorder.SetFiles(Download.FileName, {});
    else
        Prepared.Recorder.SetFiles(Request.Files.front(),
                                   {Request.Files.begin() + 1, Request.Files.end()});
    Prepared.Recorder.SetImage(Prepared.Image.get());
    if (Request.Job)
        Prepared.Recorder.SetJob(Request.Job->Job.Name, Request.Job->Sha256);
    Download.Recorder = &Prepared.Recorder;
}

} // namespace

std::unique_ptr<TPreparedDownload> PrepareForDownload(const TDownloadRequest& Request,
                                                      TLogSink& Log) {
    auto Prepared = std::make_unique<TPreparedDownload>();
    TDownload& Download = Prepared->Download;
    Download = Request.Download;
    Download.Image = nullptr;
    Download.Recorder = nullptr;
    Download.ImageFiles.clear();

    std::unique_ptr<TBinaryImage> Pinned;
    if (Download.Ranged) {
        if (Request.ListBackups)
            ListLeftovers(Request, *Prepared);
        BuildRange(Request, *Prepared, Pinned);
    } else {
        BuildProgram(Request, *Prepared, Log);
    }
    if (Prepared->Error)
        return Prepared;

    if (const TJobFile* Job = Request.Job) {
        const TBinaryImage& Built = Prepared->Image ? *Prepared->Image : *Pinned;
        const std::string Sha256 = ImageSha256(Built);
        if (Sha256 != Job->Job.ImageSha256)
            Prepared->ImageChanged = Job->FileName + ": the image has changed: its SHA-256 is " +
                                     Sha256 + ", the job pins " + Job->Job.ImageSha256;
    }
    if (!Prepared->Ready())
        return Prepared;
    Download.Image = Prepared->Image.get();
    SetUpRecord(Request, *Prepared);
    return Prepared;
}

std::vector<std::string> JobFiles(const TJobFile& Job) {
    std::vector<std::string> Files = {Job.Resolve(Job.Job.Program.Path)};
    for (const TJobInput& Language : Job.Job.Languages)
        Files.push_back(Job.Resolve(Language.Path));
    return Files;
}

bool InsideFlash(std::uint32_t First, std::uint32_t Last) {
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    return First <= Last && First >= Table.front() && Last <= Table.back() - 1;
}

std::unique_ptr<TBinaryImage> ReadRangeImage(const std::string& FileName, std::uint32_t First,
                                             std::uint32_t Last) {
    auto Image = std::make_unique<TBinaryImage>(First, Last - First + 1);
    Image->LoadFromHexFile(FileName);
    return Image;
}

std::string AbsolutePath(const std::string& Name) {
    std::error_code Error;
    const std::filesystem::path Path = std::filesystem::absolute(Name, Error);
    return Error ? Name : Path.lexically_normal().string();
}
