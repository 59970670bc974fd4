#pragma once

#include "image/LanguageMerge.h"
#include "job/Job.h"
#include "line/DownloadPreparation.h"
#include "line/Station.h"
#include "line/UnitDataSetup.h"
#include "serial/SerialComms.h"

#include <memory>
#include <string>

// A job turned into what a station runs, for a program that does not go through the command
// line's arguments (the station window). Every value is checked as the command line checks its
// options; a failure is an Exception whose text names the job.

// A port of the job: COM1..COM8 (any letter case) or a device path.
TStationPort JobPort(const TJobFile& File, const std::string& Text);

// The job's speed: its Baud, or the session's default when it has none (115200 with a fall back
// to 57600 in fast mode, else 38400).
struct TJobSpeed {
    TCommBaud Baud = cb38400;
    bool SpeedFallback = false;
};
TJobSpeed JobSpeed(const TJobFile& File);

// A job ready for a station: its settings, and its prepared download (the image and the
// record parts) that they point to. Not to be moved once made: the settings point into it.
struct TJobStation {
    TJobFile File;
    std::unique_ptr<TPreparedDownload> Prepared;
    TStationSettings Settings;
    // The job's unit data; null without.
    std::unique_ptr<TUnitDataSetup> UnitData;
};

// Opens the job FileName for a station: its form, every input against its hash, the image
// built (its "Reading" lines in Log) and checked against the job's hash, its ports, speed,
// range, IDs, line sequences and presence line. Records go to the job's Record, else to
// FallbackRecordFile (empty: no records), and to the records database with Records (null:
// none); a range job keeps its backups in BackupFolder.
std::unique_ptr<TJobStation> OpenJobStation(const std::string& FileName,
                                            const std::string& FallbackRecordFile,
                                            const std::string& BackupFolder, TLogSink& Log,
                                            TRecordsWriter* Records = nullptr);
