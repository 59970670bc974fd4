#pragma once

#include "flash/FlashTypes.h"
#include "serial/SerialComms.h"
#include "store/DownloadRecord.h"

#include <chrono>
#include <string>
#include <vector>

class TBinaryImage;
class TM16CFlash;

// Fills the record of one download from what its session reports; the window and the command
// line both use it, one recorder per controller:
//
//     Recorder.SetFiles(Program, Languages);  // when the image is built from them
//     Recorder.SetImage(Image);               // the image handed to FlashDevice, or null
//     Recorder.Start(Flash);                  // right before FlashDevice
//     progress event:     Recorder.Progress(Stage);
//     error box:          Recorder.Failed(Text);     error event: Recorder.Failed(Code);
//     OnDownloadComplete: AppendDownloadRecord(File, Recorder.Finish(&Flash));
//
// Threads: SetFiles, SetImage, SetPort and Start on the controlling thread while no session
// runs; Progress and Failed on the worker during the session; Finish on the worker in
// OnDownloadComplete (then the line is on the disk before the download counts as ended), or
// on the controlling thread once the session has ended. Starting and ending a session hands
// the recorder from one thread to the other, so it takes no lock.
class TDownloadRecorder {
public:
    // The files the image was built from: each one's absolute name and the SHA-256 of what it
    // holds now. An empty Program means none (an erase-only session).
    void SetFiles(const std::string& Program, const std::vector<std::string>& Languages);
    // The image's checksum word and software ID, read now; each stays null when the image does
    // not cover its addresses (a --range window), and both when Image is null.
    void SetImage(const TBinaryImage* Image);
    // The job the downloads run: its name and the SHA-256 of its file's bytes.
    void SetJob(const std::string& Name, const std::string& Sha256);
    // Downloads outside a job from now on.
    void ClearJob();
    // The downloads finish the backup whose JSON file is JsonPath (a restore); empty: they
    // do not.
    void SetRestoredFrom(const std::string& JsonPath);
    // The run the downloads belong to (NewUuid() once per run); empty: none.
    void SetRunId(const std::string& RunId);

    // A new download: a new record_id, its start time and host, and the controller's port
    // ("COM1".."COM8"), the device mapped to it and its speed in bit/s. Forgets the outcome of the
    // last one; the files and the image stay.
    void Start(const TM16CFlash& Flash);
    // The record_id the next Start gives its record, instead of a new one: a download that
    // must name its record before it starts (a unit value reserved for it).
    void SetNextRecordId(const std::string& RecordId) { FNextRecordId = RecordId; }
    // After Start: the port under another name, for a device the operator gave by its path.
    void SetPort(const std::string& Port, const std::string& Device);

    // A stage the session reported. fpVersionRead makes the boot version count; fpVerified
    // completes the session.
    void Progress(TFlashProgress Stage);
    // The failure the session ended with, as its error box shows it: the code is the index of
    // Text among the TFlashErrors texts, none for any other text (a refusal, "Unknown
    // exception - 9").
    void Failed(const std::string& Text);
    // The failure as the error event reports it.
    void Failed(TFlashErrors Code);
    // A failure of code Code told in a text of its own (a port that could not set its lines).
    void Failed(TFlashErrors Code, const std::string& Text);

    // The session has ended: its end time, duration and result (ok once fpVerified came;
    // failed after a failure, unless Flash tells that an abort caused it; aborted otherwise).
    // From Flash, when given: the boot version (when read in this session), the accepted ID
    // (none when no ID was accepted or the check was left out) and the pages programmed and
    // verified, and the failure of the line sequence after the session. Flash null: no
    // session ran, and those fields stay null.
    const TDownloadRecord& Finish(const TM16CFlash* Flash);

    const TDownloadRecord& Record() const { return FRecord; }

private:
    TDownloadRecord FRecord;
    std::chrono::steady_clock::time_point FStarted{};
    bool FCompleted = false;
    bool FVersionRead = false;
    bool FFailed = false;
    std::string FNextRecordId;
};

// The current time, UTC, as the record writes it: "2026-05-04T09:30:12.345Z".
std::string RecordTimeNow();

// DownloadRecordLine of Record appended to FileName (AppendRecordLine: raises
// TRecordWriteError, "Unable to write to <FileName>").
void AppendDownloadRecord(const std::string& FileName, const TDownloadRecord& Record);
