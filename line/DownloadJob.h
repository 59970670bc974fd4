#pragma once

#include "flash/FlashTypes.h"
#include "flash/M16CFlash.h"
#include "store/DownloadRecorder.h"

#include <cstdint>
#include <string>
#include <vector>

class TBinaryImage;
class TBlockBackup;
class TRecordsWriter;
struct TUnitDataRun;

// What a download does with each panel, one or several, at once or one after another.
struct TDownload {
    TFlashOptions Options;
    bool Fast = false;          // --fast
    bool SpeedFallback = false; // --fast without --baud
    std::vector<std::string> IDs;
    // The image, built once and shared (the sessions only read it); null when each session is
    // to read FileName over Start..End itself (a --range window outside the flash).
    TBinaryImage* Image = nullptr;
    bool Ranged = false;  // --range: a plain HEX file over one window
    std::string FileName; // --range: that file
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
    // --record: the file, and the part of the record that every panel shares; null without.
    std::string RecordFile;
    const TDownloadRecorder* Recorder = nullptr;
    // The records database every panel's record is written to as well; null: none.
    TRecordsWriter* Records = nullptr;
    // The job's unit data: each panel gets a value of its own in a copy of Image; null: none.
    const TUnitDataRun* UnitData = nullptr;
    // --range: where each panel's session keeps the blocks it erases, and the image files
    // that the command finishing an unfinished download names.
    std::string BackupFolder;
    std::vector<std::string> ImageFiles;
};

// Sets Flash up for Download: options, IDs, the image to build when there is none, and Backup
// (may be null) as its block backup.
void ApplyDownload(TM16CFlash& Flash, const TDownload& Download, TBlockBackup* Backup);
// FlashDevice on the shared image, or on one the session builds.
void BeginDownload(TM16CFlash& Flash, const TDownload& Download);
