#pragma once

#include "flash/FlashTypes.h"
#include "store/DatabaseTarget.h"
#include "store/DownloadRecorder.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class TBinaryImage;
class TIniFile;
class TM16CFlash;
class TRecordsWriter;

// The window's record of its downloads: when the settings file names a record file
// ([Records] File=...), one line per download is appended to it; and every download is
// written to the records database ([Records] Database=, a job's Database=, else the default
// SQLite file; "off" for none). The calls follow the window's own: OpenDatabase and Start on
// the GUI thread at Flash > Start, Progress and Failed on the worker as the session reports,
// Finish on the worker as the session ends (before the download counts as ended).
class TWindowRecords {
public:
    TWindowRecords();
    ~TWindowRecords();
    TWindowRecords(const TWindowRecords&) = delete;
    TWindowRecords& operator=(const TWindowRecords&) = delete;

    // Reads [Records] File and [Records] Database. A relative file name is taken from the
    // settings file's folder, so that the record lands beside the settings whatever folder the
    // window was started from.
    void ReadSettings(const TIniFile& Ini);
    bool Enabled() const { return !FFileName.empty(); }
    // [Records] Database as the settings give it; empty when not given.
    const std::string& SettingsDatabase() const { return FSettingsDatabase; }
    // The record file, absolute; empty when records are off.
    const std::string& FileName() const { return FFileName; }

    // While a job is open: its records carry its name and the SHA-256 of its file, and go to
    // RecordFile when the job names one, else to the settings' file; to the job's Database
    // when it names one (empty: none), under its Station name (empty: the host name).
    void SetJob(const std::string& Name, const std::string& Sha256, const std::string& RecordFile,
                const std::string& Database = {}, const std::string& Station = {});
    void ClearJob();

    // The database the window's downloads go to now: the job's, else the settings', else the
    // default file. Raises TDatabaseTargetError for a value that names none.
    TDatabaseTarget Database() const;
    // The station name the records carry: the job's Station=, else the host name.
    std::string Station() const;

    // At Flash > Start, before any port opens: the writer for Database(), opened (tried once)
    // the first time and whenever the database or station changed. Returns the warning of a
    // database that does not answer, once; raises TDatabaseTargetError for a bad value and
    // TDatabaseError for a database that refuses (or neither answers nor can be spooled to).
    std::optional<std::string> OpenDatabase();
    // The writer the downloads use; null before the first OpenDatabase.
    TRecordsWriter* Writer() const { return FWriter.get(); }

    // A new image was built from these files: their names and digests, as they are now.
    void ImageOpened(const std::string& Program, const std::vector<std::string>& Languages);
    void Start(const TM16CFlash& Flash, const TBinaryImage* Image);
    void Progress(TFlashProgress Stage);
    void Failed(const std::string& Text);
    // Appends the record of the session that has just ended to the record file, then writes it
    // to the database. Raises, once both have been tried, "Unable to write to <record file>"
    // and the database's own message, one a line, for those that could not take it.
    void Finish(const TM16CFlash& Flash);

private:
    bool Recording() const;

    std::string FFileName;
    std::string FSettingsFileName; // [Records] File, kept while a job names its own
    std::string FSettingsDatabase; // [Records] Database; empty: not given
    std::string FJobDatabase, FJobStation;
    bool FJob = false;
    TDownloadRecorder FRecorder;
    std::unique_ptr<TRecordsWriter> FWriter;
};

// The database a window's downloads go to: JobValue (a job's Database=), else SettingsValue
// ([Records] Database=), else the default SQLite file; an empty value counts as not given.
// Raises TDatabaseTargetError for a value that names none.
TDatabaseTarget WindowDatabase(const std::string& JobValue, const std::string& SettingsValue);
// The station name records carry: JobStation (a job's Station=), else the host name.
std::string WindowStation(const std::string& JobStation);

// Value of [Records] File as a file name: an absolute value as it is, a relative one from the
// folder of SettingsFile; empty for an empty value.
std::string RecordFileName(const std::string& Value, const std::string& SettingsFile);
