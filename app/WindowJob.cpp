#include "app/WindowJob.h"

#include "core/Exception.h"
#include "image/SoftwareIds.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return Text;
}

void CheckInput(const TJobFile& Job, const TJobInput& Input) {
    const std::string Problem = JobInputProblem(Job, Input);
    if (!Problem.empty())
        throw Exception(Job.FileName + ": " + Problem);
}

void TakePort(const TJobFile& File, const std::string& Text, TWindowJob& Job) {
    const std::string Folded = Lower(Text);
    if (Folded.size() == 4 && Folded.compare(0, 3, "com") == 0 && Folded[3] >= '1' &&
        Folded[3] <= '8') {
        Job.Port = static_cast<TCommPort>(Folded[3] - '1');
        return;
    }
    if (Text.find('/') == std::string::npos)
        throw Exception(File.FileName + ": invalid port '" + Text +
                        "': COM1..COM8 or a device path");
    Job.Device = Text;
}

void TakeBaud(const TJobFile& File, TWindowJob& Job) {
    const std::string& Text = File.Job.Baud;
    if (Text.empty()) {
        // The session's default, as on the command line.
        Job.Baud = Job.Fast ? cb115200 : cb38400;
        Job.SpeedFallback = Job.Fast;
        return;
    }
    for (TCommBaud Baud : {cb9600, cb19200, cb38400, cb57600, cb115200})
        if (Text == std::to_string(BaudRateOf(Baud))) {
            Job.Baud = Baud;
            return;
        }
    throw Exception(File.FileName + ": invalid speed '" + Text +
                    "': 9600, 19200, 38400, 57600 or 115200");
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
    TakePort(Job->File, Pinned.Ports.front(), *Job);
    Job->Fast = Pinned.Fast;
    Job->Verify = Pinned.Verify;
    TakeBaud(Job->File, *Job);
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
