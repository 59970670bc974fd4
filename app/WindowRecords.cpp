#include "app/WindowRecords.h"

#include "core/IniFile.h"

#include <filesystem>

void TWindowRecords::ReadSettings(const TIniFile& Ini) {
    FFileName = RecordFileName(Ini.ReadString("Records", "File", std::string()), Ini.FileName());
}

void TWindowRecords::SetJob(const std::string& Name, const std::string& Sha256,
                            const std::string& RecordFile) {
    if (!FJob)
        FSettingsFileName = FFileName;
    FJob = true;
    FFileName = RecordFile.empty() ? FSettingsFileName : RecordFile;
    FRecorder.SetJob(Name, Sha256);
}

void TWindowRecords::ClearJob() {
    if (!FJob)
        return;
    FJob = false;
    FFileName = FSettingsFileName;
    FRecorder.ClearJob();
}

void TWindowRecords::ImageOpened(const std::string& Program,
                                 const std::vector<std::string>& Languages) {
    if (Enabled())
        FRecorder.SetFiles(Program, Languages);
}

void TWindowRecords::Start(const TM16CFlash& Flash, const TBinaryImage* Image) {
    if (!Enabled())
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
    if (Enabled())
        AppendDownloadRecord(FFileName, FRecorder.Finish(&Flash));
}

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
