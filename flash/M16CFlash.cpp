/*
 * A component front for the flash worker: it creates a TM16CFlashThread in its constructor and
 * forwards every property, event and action to it. The port device and the pacing scale go one
 * step further, to the worker's port and pacing objects. The component itself holds no state but
 * the worker pointer, so the values it reports are whatever the worker holds at that moment,
 * including those a running session has changed.
 */
#include "flash/M16CFlash.h"

#include "flash/M16CFlashThread.h"

#include <utility>

// The worker exists for the component's whole life, which lets every accessor below use FThread
// without a check.
TM16CFlash::TM16CFlash(TComponent* AOwner) : TComponent(AOwner), FThread(nullptr) {
    FThread = new TM16CFlashThread(this);
}

TM16CFlash::~TM16CFlash() {
    // The worker first (it is stopped and waited for); the port object goes with the owned
    // components afterwards.
    delete FThread;
}

TCommPort TM16CFlash::CommPort() const {
    return FThread->CommPort();
}

void TM16CFlash::SetCommPort(TCommPort Value) {
    FThread->SetCommPort(Value);
}

std::string TM16CFlash::PortDevice() const {
    // The device path lives in the worker's port object, not in the worker itself.
    return FThread->Comms()->PortDevice();
}

void TM16CFlash::SetPortDevice(const std::string& Value) {
    // Lives in the port object: the session applies CommPort to it and opens it as it is.
    FThread->Comms()->SetPortDevice(Value);
}

TCommBaud TM16CFlash::Baud() const {
    return FThread->Baud();
}

void TM16CFlash::SetBaud(TCommBaud Value) {
    FThread->SetBaud(Value);
}

TFlashOptions TM16CFlash::FlashOptions() const {
    return FThread->FlashOptions();
}

void TM16CFlash::SetFlashOptions(TFlashOptions Value) {
    FThread->SetFlashOptions(Value);
}

std::string TM16CFlash::Filename() const {
    return FThread->Filename();
}

void TM16CFlash::SetFilename(const std::string& Value) {
    FThread->SetFilename(Value);
}

std::uint32_t TM16CFlash::FlashStart() const {
    return FThread->FlashStart();
}

void TM16CFlash::SetFlashStart(std::uint32_t Value) {
    FThread->SetFlashStart(Value);
}

std::uint32_t TM16CFlash::FlashEnd() const {
    return FThread->FlashEnd();
}

void TM16CFlash::SetFlashEnd(std::uint32_t Value) {
    FThread->SetFlashEnd(Value);
}

std::uint32_t TM16CFlash::M16CFlashStart() const {
    return FThread->M16CFlashStart();
}

void TM16CFlash::SetM16CFlashStart(std::uint32_t Value) {
    FThread->SetM16CFlashStart(Value);
}

std::uint32_t TM16CFlash::M16CFlashEnd() const {
    return FThread->M16CFlashEnd();
}

void TM16CFlash::SetM16CFlashEnd(std::uint32_t Value) {
    FThread->SetM16CFlashEnd(Value);
}

std::vector<std::string>& TM16CFlash::SoftwareIDs() {
    // A reference into the worker's own list, so a caller's edits change the IDs the next session
    // checks.
    return FThread->SoftwareIDs();
}

void TM16CFlash::SetSoftwareIDs(const std::vector<std::string>& Value) {
    FThread->SetSoftwareIDs(Value);
}

bool TM16CFlash::FastMode() const {
    return FThread->FastMode();
}

void TM16CFlash::SetFastMode(bool Value) {
    FThread->SetFastMode(Value);
}

bool TM16CFlash::SpeedFallback() const {
    return FThread->SpeedFallback();
}

void TM16CFlash::SetSpeedFallback(bool Value) {
    FThread->SetSpeedFallback(Value);
}

TCommBaud TM16CFlash::SessionBaud() const {
    return FThread->SessionBaud();
}

TFlashNoticeEvent TM16CFlash::OnFlashNotice() const {
    return FThread->OnFlashNotice();
}

void TM16CFlash::SetOnFlashNotice(TFlashNoticeEvent Value) {
    FThread->SetOnFlashNotice(std::move(Value));
}

void TM16CFlash::SetOnPageProgram(TPageProgramEvent Value) {
    FThread->SetOnPageProgram(std::move(Value));
}

std::int32_t TM16CFlash::Interval() const {
    return FThread->Interval();
}

void TM16CFlash::SetInterval(std::int32_t Value) {
    FThread->SetInterval(Value);
}

TProgressBar* TM16CFlash::ProgressBar() const {
    return FThread->ProgressBar();
}

void TM16CFlash::SetProgressBar(TProgressBar* Value) {
    FThread->SetProgressBar(Value);
}

TNotifyEvent TM16CFlash::OnDownloadComplete() const {
    return FThread->OnDownloadComplete();
}

void TM16CFlash::SetOnDownloadComplete(TNotifyEvent Value) {
    FThread->SetOnDownloadComplete(std::move(Value));
}

TFlashProgressEvent TM16CFlash::OnFlashProgressEvent() const {
    return FThread->OnFlashProgressEvent();
}

void TM16CFlash::SetOnFlashProgressEvent(TFlashProgressEvent Value) {
    FThread->SetOnFlashProgressEvent(std::move(Value));
}

TFlashErrorEvent TM16CFlash::OnFlashErrorEvent() const {
    return FThread->OnFlashErrorEvent();
}

void TM16CFlash::SetOnFlashErrorEvent(TFlashErrorEvent Value) {
    FThread->SetOnFlashErrorEvent(std::move(Value));
}

void TM16CFlash::SetErrorBox(TErrorBox Value) {
    FThread->SetErrorBox(std::move(Value));
}

void TM16CFlash::SetOnAbortRequest(TNotifyEvent Value) {
    FThread->SetOnAbortRequest(std::move(Value));
}

TBlockBackup* TM16CFlash::BlockBackup() const {
    // The backup is not owned: the caller keeps it alive for as long as sessions may use it.
    return FThread->BlockBackup();
}

void TM16CFlash::SetBlockBackup(TBlockBackup* Value) {
    FThread->SetBlockBackup(Value);
}

void TM16CFlash::FlashDevice() {
    // The session builds its image from Filename.
    FThread->StartSession();
}

void TM16CFlash::FlashDevice(TBinaryImage* Image) {
    // The session uses the caller's image instead of reading Filename.
    FThread->StartSession(Image);
}

void TM16CFlash::ReadDevice(TBinaryImage* Image) {
    FThread->StartRead(Image);
}

bool TM16CFlash::InProgress() const {
    return FThread->InProgress();
}

void TM16CFlash::AbortFlash() {
    // Only asks the worker to stop; WaitIdle is the way to wait for the end.
    FThread->RequestAbort();
}

std::string TM16CFlash::BootVersion() const {
    return FThread->BootVersion();
}

std::string TM16CFlash::AcceptedID() const {
    return FThread->AcceptedID();
}

std::uint32_t TM16CFlash::PagesProgrammed() const {
    return FThread->PagesProgrammed();
}

std::uint32_t TM16CFlash::PagesVerified() const {
    return FThread->PagesVerified();
}

bool TM16CFlash::FailureCausedByAbort() const {
    return FThread->FailureCausedByAbort();
}

bool TM16CFlash::WaitIdle(long TimeoutMs) {
    // Forwards the caller's time limit to the worker and returns its answer.
    return FThread->WaitIdle(TimeoutMs);
}

void TM16CFlash::SetPacingScale(double Scale) {
    // The scale goes to the worker's pacing object, which the worker uses for the session's
    // timing.
    FThread->Pacing().SetScale(Scale);
}

TLineSequence TM16CFlash::BeforeLines() const {
    return FThread->BeforeLines();
}

void TM16CFlash::SetBeforeLines(const TLineSequence& Value) {
    FThread->SetBeforeLines(Value);
}

TLineSequence TM16CFlash::AfterLines() const {
    return FThread->AfterLines();
}

void TM16CFlash::SetAfterLines(const TLineSequence& Value) {
    FThread->SetAfterLines(Value);
}

std::string TM16CFlash::LinesFailure() const {
    // The worker's text for a failure of the line sequences.
    return FThread->LinesFailure();
}
