/*
 * Decides where the main window's download records go and writes them. The settings give a record
 * file and a database; an open job may name its own record file, database and station, which
 * SetJob puts in place and ClearJob takes back. FRecorder builds one record per download through
 * Start, Progress, Failed and Finish, and Finish appends it to the record file and passes it to
 * the writer that OpenDatabase keeps for the current target and station. Every record made from
 * the window's start to its close shares one run id.
 */
#include "window/WindowRecords.h"

#include "core/Exception.h"
#include "core/IniFile.h"
#include "core/SystemInfo.h"
#include "core/Uuid.h"
#include "store/RecordsDatabase.h"
#include "store/RecordsWriter.h"

#include <filesystem>

TWindowRecords::TWindowRecords() {
    // The window's downloads from its start to its close are one run.
    FRecorder.SetRunId(NewUuid());
}

TWindowRecords::~TWindowRecords() = default;

void TWindowRecords::ReadSettings(const TIniFile& Ini) {
    // A relative File value is resolved against the settings file's folder by RecordFileName.
    FFileName = RecordFileName(Ini.ReadString("Records", "File", std::string()), Ini.FileName());
    FSettingsDatabase = Ini.ReadString("Records", "Database", std::string());
}

void TWindowRecords::SetJob(const std::string& Name, const std::string& Sha256,
                            const std::string& RecordFile, const std::string& Database,
                            const std::string& Station) {
    // Only the first SetJob saves the settings' file name, so jobs opened one after another still
    // return to the settings' file and not to an earlier job's.
    if (!FJob)
        FSettingsFileName = FFileName;
    FJob = true;
    // A job without its own Record writes to the settings' record file.
    FFileName = RecordFile.empty() ? FSettingsFileName : RecordFile;
    FJobDatabase = Database;
    FJobStation = Station;
    FRecorder.SetJob(Name, Sha256);
}

void TWindowRecords::ClearJob() {
    if (!FJob)
        return;
    FJob = false;
    FFileName = FSettingsFileName;
    FJobDatabase.clear();
    FJobStation.clear();
    FRecorder.ClearJob();
}

TDatabaseTarget TWindowRecords::Database() const {
    return WindowDatabase(FJobDatabase, FSettingsDatabase);
}

std::string TWindowRecords::Station() const {
    return WindowStation(FJobStation);
}

std::optional<std::string> TWindowRecords::OpenDatabase() {
    const TDatabaseTarget Target = Database();
    const std::string Name = Station();
    // The same target and station keep the open writer and give no warning.
    if (FWriter && FWriter->Target() == Target && FWriter->Station() == Name)
        return std::nullopt;
    // A writer that could not be opened is not kept: the next start tries again.
    FWriter.reset();
    auto Writer = std::make_unique<TRecordsWriter>(Target, DefaultSpoolFile(), Name);
    std::optional<std::string> Warning;
    // A writer that is not enabled is still kept, so Start and Finish can see that there is no
    // database to write.
    if (Writer->Enabled())
        Warning = Writer->Open();
    FWriter = std::move(Writer);
    return Warning;
}

// A database setting that cannot be resolved still counts as recording, so the file digests are
// taken now and the error is reported when the download starts.
bool TWindowRecords::Recording() const {
    if (Enabled())
        return true;
    try {
        return Database().Kind != TDatabaseKind::Off;
    } catch (const TDatabaseTargetError&) {
        return true; // told when the download is started
    }
}

void TWindowRecords::ImageOpened(const std::string& Program,
                                 const std::vector<std::string>& Languages) {
    // The digests are of what the image was built from, taken now.
    if (Recording())
        FRecorder.SetFiles(Program, Languages);
}

// With neither the record file nor an enabled writer there is nothing to record.
void TWindowRecords::Start(const TM16CFlash& Flash, const TBinaryImage* Image) {
    if (!Enabled() && !(FWriter && FWriter->Enabled()))
        return;
    FRecorder.SetImage(Image);
    FRecorder.Start(Flash);
}

void TWindowRecords::Progress(TFlashProgress Stage) {
    FRecorder.Progress(Stage);
}

void TWindowRecords::Failed(const std::string& Text) {
    FRecorder.Failed(Text);
}

void TWindowRecords::Finish(const TM16CFlash& Flash) {
    const bool ToDatabase = FWriter && FWriter->Enabled();
    if (!Enabled() && !ToDatabase)
        return;
    const TDownloadRecord& Record = FRecorder.Finish(&Flash);
    // Each of the two is tried whatever became of the other: a record file that cannot be
    // written must not keep the record from the database, nor the other way round.
    std::string Problems;
    if (Enabled()) {
        try {
            AppendDownloadRecord(FFileName, Record);
        } catch (const std::exception& E) {
            Problems = E.what();
        }
    }
    if (ToDatabase) {
        try {
            FWriter->Write(Record);
        } catch (const TDatabaseError& E) {
            // Both problems are joined, the record file's first, into one Exception raised after
            // both attempts.
            Problems += (Problems.empty() ? "" : "\n") + std::string(E.what());
        }
    }
    if (!Problems.empty())
        throw Exception(Problems);
}

// Empty values are left unset so that ChooseDatabase sees them as not given.
TDatabaseTarget WindowDatabase(const std::string& JobValue, const std::string& SettingsValue) {
    TDatabaseChoice Choice;
    if (!JobValue.empty())
        Choice.Job = JobValue;
    if (!SettingsValue.empty())
        Choice.Settings = SettingsValue;
    return ChooseDatabase(Choice);
}

// With no station named by the job, the host's name stands for it.
std::string WindowStation(const std::string& JobStation) {
    return JobStation.empty() ? HostName() : JobStation;
}

// Empty and absolute values come back unchanged; otherwise, e.g. "../rec.csv" with settings at
// "/a/b/s.ini" gives "/a/rec.csv", and a settings name without a folder resolves against the
// current directory.
std::string RecordFileName(const std::string& Value, const std::string& SettingsFile) {
    if (Value.empty())
        return Value;
    const std::filesystem::path Path(Value);
    if (Path.is_absolute())
        return Value;
    std::filesystem::path Folder = std::filesystem::path(SettingsFile).parent_path();
    if (Folder.empty())
        Folder = ".";
    return std::filesystem::absolute(Folder / Path).lexically_normal().string();
}
