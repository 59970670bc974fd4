#pragma once

#include "core/Component.h"
#include "flash/FlashTypes.h"
#include "serial/SerialComms.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TBinaryImage;
class TM16CFlashThread;

// The progress bar the session moves; a user interface adapts its own bar to it. Called on the
// worker thread; the worker waits for each call.
class TProgressBar {
public:
    virtual ~TProgressBar() = default;
    virtual int Min() const = 0;
    virtual int Max() const = 0;
    virtual int Position() const = 0;
    virtual void SetPosition(int Position) = 0;
};

// A service of the user interface: show Text in a modal box titled Caption with an OK button
// and return when the operator has closed it. Called on the worker thread.
using TErrorBox = std::function<void(const std::string& Text, const std::string& Caption)>;

using TNotifyEvent = std::function<void(TComponent* Sender)>;
using TFlashProgressEvent = std::function<void(TComponent* Sender, TFlashProgress Progress)>;
using TFlashErrorEvent = std::function<void(TComponent* Sender, TFlashErrors ErrorCode)>;

// The flash controller a window or a command line drives: settings as properties, a download
// started with FlashDevice and stopped with AbortFlash. Every property lives in the worker.
class TM16CFlash : public TComponent {
public:
    explicit TM16CFlash(TComponent* AOwner);
    ~TM16CFlash() override;

    TCommPort CommPort() const;
    void SetCommPort(TCommPort Value);
    TCommBaud Baud() const;
    void SetBaud(TCommBaud Value);
    TFlashOptions FlashOptions() const;
    void SetFlashOptions(TFlashOptions Value);
    std::string Filename() const;
    void SetFilename(const std::string& Value);
    std::uint32_t FlashStart() const;
    void SetFlashStart(std::uint32_t Value);
    std::uint32_t FlashEnd() const;
    void SetFlashEnd(std::uint32_t Value);
    std::uint32_t M16CFlashStart() const;
    void SetM16CFlashStart(std::uint32_t Value);
    std::uint32_t M16CFlashEnd() const;
    void SetM16CFlashEnd(std::uint32_t Value);
    // The worker's own list; callers may change it in place while no session runs.
    std::vector<std::string>& SoftwareIDs();
    void SetSoftwareIDs(const std::vector<std::string>& Value);
    std::int32_t Interval() const;
    void SetInterval(std::int32_t Value);
    TProgressBar* ProgressBar() const;
    void SetProgressBar(TProgressBar* Value);

    TNotifyEvent OnDownloadComplete() const;
    void SetOnDownloadComplete(TNotifyEvent Value);
    TFlashProgressEvent OnFlashProgressEvent() const;
    void SetOnFlashProgressEvent(TFlashProgressEvent Value);
    TFlashErrorEvent OnFlashErrorEvent() const;
    void SetOnFlashErrorEvent(TFlashErrorEvent Value);

    // The box that shows a failure when OnFlashErrorEvent is unassigned.
    void SetErrorBox(TErrorBox Value);

    void FlashDevice();
    void FlashDevice(TBinaryImage* Image);
    bool InProgress() const;
    void AbortFlash();
    std::string BootVersion() const;

private:
    TM16CFlashThread* FThread;
};
