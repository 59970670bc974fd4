#pragma once

#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"
#include "job/Job.h"
#include "line/DownloadJob.h"
#include "store/BackupRecord.h"
#include "store/DownloadRecorder.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

// A download's preparation, before any port is touched: the same step for the command line,
// the main window and the station window. It builds the image (File > Open's program image
// with its software IDs, or a plain HEX file over a --range window), checks it against a job,
// lists the unfinished backups of the range and sets up what every panel's record shares. It
// prints nothing: what the operator is to be told comes back as data, for each front end to
// show in its own way.

// What a download is prepared from.
struct TDownloadRequest {
    // Options and speed; with a range its window, file (FileName) and IDs; the record file, the
    // records database and the backup folder. Image, Recorder and ImageFiles are the step's to
    // fill in.
    TDownload Download;
    // Without a range: the program file, then up to seven language files.
    std::vector<std::string> Files;
    // The job whose image this must be; null without one. The records name it.
    const TJobFile* Job = nullptr;
    // With a range: list the backups left in the backup folder by downloads of the same
    // window, all but ExceptBackup (a JSON path: the backup a restore finishes).
    bool ListBackups = false;
    std::string ExceptBackup;
};

// A download ready for its sessions, or what stands in its way. Not to be moved once made:
// Download points into it.
struct TPreparedDownload {
    // Ready to hand to the sessions: its Image, IDs, ImageFiles and Recorder filled in.
    TDownload Download;
    // The image, built once and shared; null for a range outside the flash, which each
    // session reads itself (and refuses before it opens its port).
    std::unique_ptr<TBinaryImage> Image;
    // What every panel's record shares (with a record file or a records database only).
    TDownloadRecorder Recorder;

    // With ListBackups: the usable backups left over by downloads of this range, or why the
    // folder could not be read (the download goes on as usual either way).
    std::vector<TBackupInfo> UnfinishedBackups;
    std::string BackupListProblem;

    // What stands in the way, in the order the step meets them; each front end tells the
    // operator the ones it shows, in its own order.
    // The program image could not be built, or the range's file could not be read over its
    // window: the reader's exception, as it was raised. Nothing below is tried then.
    std::exception_ptr Error;
    // A program image whose ID lies in no line of the supported-ID table.
    bool UnknownID = false;
    // With a job, an image other than the one it pins: the text naming the job and both
    // hashes. Empty when the image is the job's or there is no job.
    std::string ImageChanged;

    bool Ready() const { return !Error && !UnknownID && ImageChanged.empty(); }
};

// Prepares the download Request asks for; the merge's "Reading" lines go to Log. Never raises
// for a file that cannot be read or an image that does not fit: see TPreparedDownload.
std::unique_ptr<TPreparedDownload> PrepareForDownload(const TDownloadRequest& Request,
                                                      TLogSink& Log);

// The program and language files of a job, resolved: the Files of its request.
std::vector<std::string> JobFiles(const TJobFile& Job);

// Whether First..Last lies in the device's flash, 0xA0000..0xFFFFF.
bool InsideFlash(std::uint32_t First, std::uint32_t Last);

// A plain HEX file over the window First..Last, read as a session reads it for --range.
// Raises as the reader does.
std::unique_ptr<TBinaryImage> ReadRangeImage(const std::string& FileName, std::uint32_t First,
                                             std::uint32_t Last);

// Name as an absolute path (unchanged when it cannot be made one): the files a backup names
// and the commands printed with them must work from any folder.
std::string AbsolutePath(const std::string& Name);
