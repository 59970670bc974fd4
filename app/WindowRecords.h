#pragma once

#include "flash/FlashTypes.h"
#include "store/DownloadRecorder.h"

#include <string>
#include <vector>

class TBinaryImage;
class TIniFile;
class TM16CFlash;

// The window's record of its downloads: when the settings file names a record file
// ([Records] File=...), one line per download is appended to it; without one nothing is
// recorded and no file is touched. The calls follow the window's own: Start on the GUI thread
// at Flash > Start, Progress and Failed on the worker as the session reports, Finish on the
// worker as the session ends (before the download counts as ended).
class TWindowRecords {
public:
    // Reads [Records] File. A relative name is taken from the settings file's folder, so that
    // the record lands beside the settings whatever folder the window was started from.
    void ReadSettings(const TIniFile& Ini);
    bool Enabled() const { return !FFileName.empty(); }
    // The record file, absolute; empty when records are off.
    const std::string& FileName() const { return FFileName; }

    // While a job is open: its records carry its name and the SHA-256 of its file, and go to
    // RecordFile when the job names one, else to the settings' file.
    void SetJob(const std::string& Name, const std::string& Sha256, const std::string& RecordFile);
    void ClearJob();

    // A new image was built from these files: their names and digests, as they are now.
    void ImageOpened(const std::string& Program, const std::vector<std::string>& Languages);
    void Start(const TM16CFlash& Flash, const TBinaryImage* Image);
    void Progress(TFlashProgress Stage);
    void Failed(const std::string& Text);
    // Appends the record of the session that has just ended; raises "Unable to write to
    // <record file>" when it cannot.
    void Finish(const TM16CFlash& Flash);

private:
    std::string FFileName;
    std::string FSettingsFileName; // [Records] File, kept while a job names its own
    bool FJob = false;
    TDownloadRecorder FRecorder;
};

// Value of [Records] File as a file name: an absolute value as it is, a relative one from the
// folder of SettingsFile; empty for an empty value.
std::string RecordFileName(const std::string& Value, const std::string& SettingsFile);
