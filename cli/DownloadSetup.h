#pragma once

#include "cli/CommandLine.h"
#include "cli/FailureReport.h"
#include "cli/console/Console.h"
#include "line/ProgressLog.h"

#include "job/Job.h"
#include "line/DownloadJob.h"
#include "line/DownloadPreparation.h"
#include "store/DatabaseTarget.h"
#include "store/RecordsWriter.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

// What flash and station share: the download's options and arguments, and its preparation.

// --no-program, --no-verify, --range, --id, --record, --backup-dir, --database and
// --no-database.
void AddDownloadOptions(TCommandLine& Line);

// The help lines of --database and --no-database, in the options' indent.
extern const char* const DatabaseOptionsHelp;

// The download the arguments ask for, checked (TUsageError otherwise): options, the --range
// window with its file and IDs, the record file and the backup folder. No image yet.
TDownload DownloadArguments(const TCommandLine& Line);

// The records database of a run: --no-database, else the first given of --database, the
// job's Database= (a sqlite: path relative to the job's folder), the settings file's
// [Records] Database=; else the default SQLite file. A value that names no usable database is
// a TUsageError saying which value and why.
TDatabaseTarget RecordsTarget(const TCommandLine& Line, const TJobFile* Job);

// The writer of a run's records to the database that Line and Job choose (RecordsTarget), its
// station the job's Station= or else this machine's host name; null when records go to no
// database. Nothing is opened yet. Raises TUsageError as RecordsTarget does.
std::unique_ptr<TRecordsWriter> MakeRecordsWriter(const TCommandLine& Line, const TJobFile* Job);

// Before any port opens: tries Writer's database once (null: none). A database that refuses,
// or one that can neither be written nor spooled to, is told on Output as a one-line error
// naming it: false then, and the command exits 1. A database that does not answer is told
// once as a warning, and the run goes on with its records spooled.
bool OpenRecords(TRecordsWriter* Writer, TSessionOutput& Output);

// After a download: "DATABASE OFFLINE: N records waiting" on Output while records wait.
void TellRecordsWaiting(const TRecordsWriter* Writer, TSessionOutput& Output);

// File > Open for Download, before any port is touched: the download that Arguments
// (DownloadArguments) and Files ask for, prepared by the line engine with the "Reading " lines
// in Log (see PrepareForDownload). On stderr, with --range, the left-over backups of the range
// (all but Except, a JSON path), then what stands in the download's way: null then. With a
// Job, the image must be the one it pins, and the records name it. The result's Download is
// the one to hand to the sessions; it must outlive the download. Its records carry a run_id of
// their own: one run, whatever number of panels it downloads.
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
