#pragma once

#include "cli/CommandLine.h"
#include "cli/FailureReport.h"
#include "cli/console/Console.h"
#include "line/ProgressLog.h"

#include "job/Job.h"
#include "line/DownloadJob.h"
#include "line/DownloadPreparation.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

// What flash and station share: the download's options and arguments, and its preparation.

// --no-program, --no-verify, --range, --id, --record and --backup-dir.
void AddDownloadOptions(TCommandLine& Line);

// The download the arguments ask for, checked (TUsageError otherwise): options, the --range
// window with its file and IDs, the record file and the backup folder. No image yet.
TDownload DownloadArguments(const TCommandLine& Line);

// File > Open for Download, before any port is touched: the download that Arguments
// (DownloadArguments) and Files ask for, prepared by the line engine with the "Reading " lines
// in Log (see PrepareForDownload). On stderr, with --range, the left-over backups of the range
// (all but Except, a JSON path), then what stands in the download's way: null then. With a
// Job, the image must be the one it pins, and the records name it. The result's Download is
// the one to hand to the sessions; it must outlive the download.
std::unique_ptr<TPreparedDownload>
OpenDownload(const TDownload& Arguments, const std::vector<std::string>& Files, TConsole& Console,
             TProgressLog& Log, const std::string& Except = {}, const TJobFile* Job = nullptr);

// On stderr, as the command line tells them: the unfinished backups of Prepared's range with
// the commands that finish them, then the first thing that stands in the download's way. A
// program image that cannot be built is told as the window's error box tells it; a range file
// that cannot be read, by TellRangeFailure. Log is flushed first. True when Prepared is ready.
bool TellPreparation(const TPreparedDownload& Prepared, TSessionOutput& Output, TProgressLog& Log,
                     void (*TellRangeFailure)(TSessionOutput&,
                                              const std::exception&) = ReportReadFailure);
