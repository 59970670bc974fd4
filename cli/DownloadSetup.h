#pragma once

#include "cli/CommandLine.h"
#include "cli/JobSupport.h"
#include "cli/console/Console.h"
#include "line/ProgressLog.h"

#include "image/BinaryImage.h"
#include "line/DownloadJob.h"
#include "store/DownloadRecorder.h"

#include <memory>
#include <string>

// What flash and station share: the download's options and arguments, and its image.

// --no-program, --no-verify, --range, --id, --record and --backup-dir.
void AddDownloadOptions(TCommandLine& Line);

// The download the arguments ask for, checked (TUsageError otherwise): options, the --range
// window with its file and IDs, the record file and the backup folder. No image yet.
TDownload DownloadArguments(const TCommandLine& Line);

// File > Open for Download, before any port is touched: the program image and its software
// IDs, or with --range the window's image (when it lies in the flash), after the left-over
// backups of the range are listed (all but Except, a JSON path); then, with a record file,
// what every panel's record shares into Recorder. False when the image could not be built
// (said on stderr). With a Job, the image must be the one it pins (false otherwise, said on
// stderr), and the records name it. Image and Recorder must outlive the download.
bool PrepareDownloadImage(TDownload& Download, const std::vector<std::string>& Files,
                          TConsole& Console, TProgressLog& Log,
                          std::unique_ptr<TBinaryImage>& Image, TDownloadRecorder& Recorder,
                          const std::string& Except = {}, const TJobFile* Job = nullptr);
