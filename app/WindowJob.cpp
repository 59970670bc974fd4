#include "app/WindowJob.h"

#include "core/Exception.h"
#include "image/SoftwareIds.h"
#include "line/JobStation.h"

namespace {

void CheckInput(const TJobFile& Job, const TJobInput& Input) {
    const std::string Problem = JobInputProblem(Job, Input);
    if (!Problem.empty())
        throw Exception(Job.FileName + ": " + Problem);
}

} // namespace

std::unique_ptr<TWindowJob> OpenWindowJob(const std::string& FileName, TLogSink& Log) {
    auto Job = std::make_unique<TWindowJob>();
    Job->File = LoadJob(FileName);
    const TJob& Pinned = Job->File.Job;
    if (Pinned.Ranged() || Pinned.Ports.size() != 1)
        throw Exception(FileName +
                        ": this window runs a job with one port and no Range; open this one in "
                        "the station window: px80flash --station " +
                        FileName);
    if (!Pinned.BeforeLines.empty() || !Pinned.AfterLines.empty())
        throw Exception(FileName + ": BeforeLines and AfterLines are not run by this version: "
                                   "the job cannot be run as it stands");
    const TStationPort Port = JobPort(Job->File, Pinned.Ports.front());
    Job->Port = Port.Port;
    Job->Device = Port.DevicePath;
    Job->Fast = Pinned.Fast;
    Job->Verify = Pinned.Verify;
    const TJobSpeed Speed = JobSpeed(Job->File);
    Job->Baud = Speed.Baud;
    Job->SpeedFallback = Speed.SpeedFallback;
    if (!Pinned.Record.empty())
        Job->RecordFile = Job->File.Resolve(Pinned.Record);

    // Every input as pinned before the image is built, and the image as pinned after.
    CheckInput(Job->File, Pinned.Program);
    for (const TJobInput& Language : Pinned.Languages)
        CheckInput(Job->File, Language);
    std::vector<std::string> Languages;
    for (const TJobInput& Language : Pinned.Languages)
        Languages.push_back(Job->File.Resolve(Language.Path));
    Job->Program = {Job->File.Resolve(Pinned.Program.Path)};
    Job->Program.insert(Job->Program.end(), Languages.begin(), Languages.end());
    LoadImage(Job->Program.front(), Languages, Job->Image, Log);
    const std::string Sha256 = ImageSha256(*Job->Image);
    if (Sha256 != Pinned.ImageSha256)
        throw Exception(FileName + ": the image has changed: its SHA-256 is " + Sha256 +
                        ", the job pins " + Pinned.ImageSha256);

    const TSoftwareIDMatch Match = FindSoftwareIDs(ImageID(*Job->Image));
    if (!Match.Found())
        throw Exception(UnknownSoftwareIDMessage);
    Job->IDs = Match.IDs;
    return Job;
}
