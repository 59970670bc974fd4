/*
 * Fills one TDownloadRecord over a download session. The setters for files, image, job, restore
 * and run id keep their values across sessions until they are called again. Start resets the
 * per-session fields, takes the host, port, speed and mode from the controller, and picks the
 * record id. Progress and the Failed overloads note what happened, and Finish decides the result
 * and copies the controller's counters. Finish needs a prior Start, since the duration is measured
 * from the steady-clock time Start saved.
 */
#include "store/DownloadRecorder.h"

#include "core/SystemInfo.h"
#include "core/TimeText.h"
#include "core/Uuid.h"
#include "flash/M16CFlash.h"
#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"
#include "image/SoftwareIds.h"
#include "store/FileDigest.h"
#include "store/RecordAppend.h"

#include <algorithm>

// An empty Program leaves program_file null, and the language list is replaced rather than added
// to.
void TDownloadRecorder::SetFiles(const std::string& Program,
                                 const std::vector<std::string>& Languages) {
    FRecord.Program.reset();
    if (!Program.empty())
        FRecord.Program = RecordFile(Program);
    FRecord.Languages.clear();
    for (const std::string& Language : Languages)
        FRecord.Languages.push_back(RecordFile(Language));
}

// Each field is set only when the image holds every byte it is read from: both checksum bytes, or
// all SoftwareIdAddresses. Otherwise, as for a null image, it stays absent.
void TDownloadRecorder::SetImage(const TBinaryImage* Image) {
    FRecord.Checksum.reset();
    FRecord.SoftwareID.reset();
    if (!Image)
        return;
    if (Image->Contains(ChecksumAddress) && Image->Contains(ChecksumAddress + 1))
        FRecord.Checksum = Image->ReadWord(ChecksumAddress, 0);
    if (std::all_of(SoftwareIdAddresses.begin(), SoftwareIdAddresses.end(),
                    [Image](std::uint32_t Address) { return Image->Contains(Address); }))
        FRecord.SoftwareID = ImageID(*Image);
}

void TDownloadRecorder::SetJob(const std::string& Name, const std::string& Sha256) {
    FRecord.JobName = Name;
    FRecord.JobSha256 = Sha256;
}

void TDownloadRecorder::ClearJob() {
    FRecord.JobName.reset();
    FRecord.JobSha256.reset();
}

// An empty path means the download is not a restore, written as null.
void TDownloadRecorder::SetRestoredFrom(const std::string& JsonPath) {
    if (JsonPath.empty())
        FRecord.RestoredFrom.reset();
    else
        FRecord.RestoredFrom = JsonPath;
}

// An empty run id is recorded as none, not as "".
void TDownloadRecorder::SetRunId(const std::string& RunId) {
    if (RunId.empty())
        FRecord.RunId.reset();
    else
        FRecord.RunId = RunId;
}

void TDownloadRecorder::Start(const TM16CFlash& Flash) {
    FStarted = std::chrono::steady_clock::now();
    // A preset FNextRecordId is used once and then cleared, so the following session gets a fresh
    // UUID.
    FRecord.RecordId = FNextRecordId.empty() ? NewUuid() : FNextRecordId;
    FNextRecordId.clear();
    FRecord.StartTime = RecordTimeNow();
    FRecord.EndTime.clear();
    FRecord.Host = HostName();
    const TCommPort Port = Flash.CommPort();
    // Port numbers start at zero: port value 0 gives "COM1" and 2 gives "COM3". SetPort may
    // overwrite both fields afterwards.
    FRecord.Port = "COM" + std::to_string(static_cast<int>(Port) + 1);
    FRecord.Device = TSerialComms::DevicePath(Port);
    FRecord.Speed = static_cast<std::uint32_t>(BaudRateOf(Flash.Baud()));
    FRecord.Mode = Flash.FastMode() ? "fast" : "standard";
    FRecord.AcceptedID.reset();
    FRecord.BootVersion.reset();
    // Starts as aborted, so a session that reports neither verification nor a failure ends up as
    // aborted.
    FRecord.Result = drAborted;
    FRecord.ErrorCode.reset();
    FRecord.ErrorText.reset();
    FRecord.DurationMs.reset();
    FRecord.PagesProgrammed.reset();
    FRecord.PagesVerified.reset();
    FRecord.AfterLinesError.reset();
    FCompleted = false;
    FVersionRead = false;
    FFailed = false;
}

void TDownloadRecorder::SetPort(const std::string& Port, const std::string& Device) {
    FRecord.Port = Port;
    FRecord.Device = Device;
}

// Only these two stages matter, and reaching fpVerified is what Finish counts as completion.
void TDownloadRecorder::Progress(TFlashProgress Stage) {
    if (Stage == fpVersionRead)
        FVersionRead = true;
    else if (Stage == fpVerified)
        FCompleted = true;
}

void TDownloadRecorder::Failed(const std::string& Text) {
    FFailed = true;
    FRecord.ErrorText = Text;
    FRecord.ErrorCode.reset();
    // No break: when several codes share the text, the highest one wins, and text matching no code
    // leaves the code absent.
    for (int Code = 0; Code < FlashErrorCount; ++Code)
        if (Text == FlashErrorText(static_cast<TFlashErrors>(Code)))
            FRecord.ErrorCode = Code;
}

void TDownloadRecorder::Failed(TFlashErrors Code, const std::string& Text) {
    FFailed = true;
    FRecord.ErrorText = Text;
    FRecord.ErrorCode = static_cast<int>(Code);
}

void TDownloadRecorder::Failed(TFlashErrors Code) {
    // The number is passed as text to FlashErrorBoxText, and the code is left to the text lookup
    // of Failed(Text).
    Failed(FlashErrorBoxText(std::to_string(static_cast<int>(Code))));
}

const TDownloadRecord& TDownloadRecorder::Finish(const TM16CFlash* Flash) {
    FRecord.EndTime = RecordTimeNow();
    FRecord.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - FStarted)
                             .count();
    // Completion wins over any reported failure. A failure counts only when the controller does
    // not put it down to the abort.
    if (FCompleted) {
        FRecord.Result = drOk;
    } else if (FFailed && !(Flash && Flash->FailureCausedByAbort())) {
        FRecord.Result = drFailed;
    } else {
        // Stopped on request; a status poll that the stop cut short says nothing of the panel.
        FRecord.Result = drAborted;
    }
    // Ok and aborted records drop the error fields, so a failure reported while stopping leaves no
    // text behind.
    if (FRecord.Result != drFailed) {
        FRecord.ErrorCode.reset();
        FRecord.ErrorText.reset();
    }
    if (Flash) {
        // The controller keeps the version of its last successful read, which may be an
        // earlier session's: it counts only when this session reported it.
        if (FVersionRead)
            FRecord.BootVersion = Flash->BootVersion();
        const std::string Accepted = Flash->AcceptedID();
        if (!Accepted.empty())
            FRecord.AcceptedID = Accepted;
        // The page counts are taken whatever the result, so a failed record shows how far the
        // session got.
        FRecord.PagesProgrammed = Flash->PagesProgrammed();
        FRecord.PagesVerified = Flash->PagesVerified();
        // The fall-back from 115200 to 57600 bit/s changes the speed during the session.
        FRecord.Speed = static_cast<std::uint32_t>(BaudRateOf(Flash->SessionBaud()));
        // A sequence before the session that failed ended it with fePortOpen and its own text,
        // and the one after is then left out: any other failure of the lines is the one after.
        const std::string Lines = Flash->LinesFailure();
        const bool Before =
            FRecord.Result == drFailed && FRecord.ErrorCode == static_cast<int>(fePortOpen);
        if (!Lines.empty() && !Before)
            FRecord.AfterLinesError = Lines;
    }
    return FRecord;
}

std::string RecordTimeNow() {
    // Wall-clock UTC, while the duration uses the steady clock: a clock change moves the times but
    // not duration_seconds.
    return UtcTimeText(std::chrono::system_clock::now());
}

void AppendDownloadRecord(const std::string& FileName, const TDownloadRecord& Record) {
    // Each record becomes one line, and DownloadRecordLine already ends it with the newline.
    AppendRecordLine(FileName, DownloadRecordLine(Record));
}
