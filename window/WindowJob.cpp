/*
 * Turns a job file into what the main window runs in place of its menus. It refuses jobs meant for
 * the station window, or that carry unit data or before and after lines, then takes the single
 * port, the speed, the Fast and Verify options and the resolved record file. Each pinned input is
 * checked against the job before the image is built as any download's image is; a preparation
 * error, a changed image or an unknown software ID raises instead of returning. CheckInput turns
 * JobInputProblem's text into an Exception that starts with the job's file name.
 */
#include "window/WindowJob.h"

#include "core/Exception.h"
#include "image/SoftwareIds.h"
#include "line/DownloadPreparation.h"
#include "line/JobStation.h"

#include <exception>

namespace {

// An empty text from JobInputProblem means the input is as the job pins it.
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
    // After this test Ports holds exactly one entry, which is what Ports.front() below relies on.
    if (Pinned.Ranged() || Pinned.Ports.size() != 1)
        throw Exception(FileName +
                        ": this window runs a job with one port and no Range; open this one in "
                        "the station window: px80flash --station " +
                        FileName);
    // Each panel's own value is drawn, noted and settled by the station's slots.
    if (Pinned.UnitData.Present())
        throw Exception(FileName +
                        ": this window runs a job without unit data; open this one in the "
                        "station window: px80flash --station " +
                        FileName);
    // Such a job is refused outright rather than run without those lines.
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
    // An empty RecordFile makes TWindowRecords::SetJob fall back to the settings' record file.
    if (!Pinned.Record.empty())
        Job->RecordFile = Job->File.Resolve(Pinned.Record);

    // Every input as pinned before the image is built, and the image as pinned after.
    CheckInput(Job->File, Pinned.Program);
    for (const TJobInput& Language : Pinned.Languages)
        CheckInput(Job->File, Language);
    TDownloadRequest Request;
    Request.Files = JobFiles(Job->File);
    Request.Job = &Job->File;
    // Request.Job gives the preparation the job to compare the built image against; a difference
    // comes back as the text in ImageChanged.
    const std::unique_ptr<TPreparedDownload> Prepared = PrepareForDownload(Request, Log);
    if (Prepared->Error)
        std::rethrow_exception(Prepared->Error);
    if (!Prepared->ImageChanged.empty())
        throw Exception(Prepared->ImageChanged);
    if (Prepared->UnknownID)
        throw Exception(UnknownSoftwareIDMessage);
    // Request.Files holds the program file first and then the languages, which OpenJob relies on
    // when it splits them.
    Job->Program = Request.Files;
    Job->Image = std::move(Prepared->Image);
    Job->IDs = Prepared->Download.IDs;
    return Job;
}
