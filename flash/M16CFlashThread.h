#pragma once

#include "flash/BlockBackup.h"
#include "flash/FlashTypes.h"
#include "flash/M16CFlash.h"
#include "flash/Pacing.h"
#include "serial/LineSequence.h"
#include "serial/SerialComms.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TBinaryImage;

// The worker behind TM16CFlash: holds every setting of a download, sleeps between sessions and
// runs one session each time it is woken. The boot-loader exchanges are its methods; they run
// on the worker (tests may call them on their own thread while the worker is idle).
//
// Threads: setters, StartSession, StartRead and RequestAbort are called by the controlling
// thread; the session, the events, the progress bar and the error box run on the worker.
class TM16CFlashThread {
public:
    // Boundaries of the nine M16C flash blocks: block i runs from entry i to entry i+1 - 1.
    static constexpr std::array<std::uint32_t, 10> FlashBlockTable = {
        0xA0000, 0xB0000, 0xC0000, 0xD0000, 0xE0000, 0xF0000, 0xF8000, 0xFA000, 0xFC000, 0x100000,
    };
    // The top block (0xFC000..0xFFFFF) as the newer parts of the family split it: 8, 4 and
    // 4 KB erased one by one. On the older parts it is one 16 KB block.
    static constexpr std::array<std::uint32_t, 3> TopBlockParts = {0xFC000, 0xFE000, 0xFF000};
    // Bytes of one page read or page program.
    static constexpr std::uint32_t PageSize = 256;

    // Creates the serial port object with Owner as its owner (raises what its constructor
    // raises), then starts the worker idle.
    explicit TM16CFlashThread(TM16CFlash* Owner);
    // Asks a running session to stop, waits for the worker to end. See TM16CFlash.
    ~TM16CFlashThread();

    TM16CFlashThread(const TM16CFlashThread&) = delete;
    TM16CFlashThread& operator=(const TM16CFlashThread&) = delete;

    // Controlling thread.
    void StartSession();
    void StartSession(TBinaryImage* Image);
    void StartRead(TBinaryImage* Image);
    void RequestAbort();
    bool InProgress() const { return FInProgress.load(); }
    bool WaitIdle(long TimeoutMs);
    bool AbortRequested() const { return FAbortRequested.load(); }
    // The last session's status poll was given up because an abort was asked for: its
    // failure code says nothing about the device.
    bool FailureCausedByAbort() const { return FFailureCausedByAbort.load(); }

    // Settings: plain values, taken unchecked.
    TCommPort CommPort() const { return FCommPort.load(); }
    void SetCommPort(TCommPort Value) { FCommPort.store(Value); }
    TCommBaud Baud() const { return FBaud.load(); }
    void SetBaud(TCommBaud Value) { FBaud.store(Value); }
    TFlashOptions FlashOptions() const { return TFlashOptions::FromByte(FFlashOptions.load()); }
    void SetFlashOptions(TFlashOptions Value) { FFlashOptions.store(Value.ToByte()); }
    std::string Filename() const;
    void SetFilename(const std::string& Value);
    std::uint32_t FlashStart() const { return FFlashStart.load(); }
    void SetFlashStart(std::uint32_t Value) { FFlashStart.store(Value); }
    std::uint32_t FlashEnd() const { return FFlashEnd.load(); }
    void SetFlashEnd(std::uint32_t Value) { FFlashEnd.store(Value); }
    std::uint32_t M16CFlashStart() const { return FM16CFlashStart.load(); }
    void SetM16CFlashStart(std::uint32_t Value) { FM16CFlashStart.store(Value); }
    std::uint32_t M16CFlashEnd() const { return FM16CFlashEnd.load(); }
    void SetM16CFlashEnd(std::uint32_t Value) { FM16CFlashEnd.store(Value); }
    std::vector<std::string>& SoftwareIDs() { return FSoftwareIDs; }
    void SetSoftwareIDs(const std::vector<std::string>& Value);
    std::int32_t Interval() const { return FInterval.load(); }
    void SetInterval(std::int32_t Value) { FInterval.store(Value); }
    TProgressBar* ProgressBar() const { return FProgressBar.load(); }
    void SetProgressBar(TProgressBar* Value) { FProgressBar.store(Value); }
    // Fast mode (see TM16CFlash::SetFastMode) and the fall-back from 115200 to 57600 bit/s.
    bool FastMode() const { return FFastMode.load(); }
    void SetFastMode(bool Value) { FFastMode.store(Value); }
    bool SpeedFallback() const { return FSpeedFallback.load(); }
    void SetSpeedFallback(bool Value) { FSpeedFallback.store(Value); }
    // The speed the last session's traffic ran at after synchronising (Baud, or 57600 after
    // the fall-back).
    TCommBaud SessionBaud() const { return FSessionBaud.load(); }
    std::string BootVersion() const;
    // The ID text the panel accepted in the last session's ID check; empty when none was
    // accepted or the check was left out (ofSynched).
    std::string AcceptedID() const;
    // Pages of the last session whose program the device confirmed, and pages it read back
    // equal to the image in its verify. Both start at 0 with each session.
    std::uint32_t PagesProgrammed() const { return FPagesProgrammed.load(); }
    std::uint32_t PagesVerified() const { return FPagesVerified.load(); }
    TBinaryImage* HeldImage() const;

    TNotifyEvent OnDownloadComplete() const;
    void SetOnDownloadComplete(TNotifyEvent Value);
    TFlashProgressEvent OnFlashProgressEvent() const;
    void SetOnFlashProgressEvent(TFlashProgressEvent Value);
    TFlashErrorEvent OnFlashErrorEvent() const;
    void SetOnFlashErrorEvent(TFlashErrorEvent Value);
    void SetErrorBox(TErrorBox Value);
    void SetOnAbortRequest(TNotifyEvent Value);
    TFlashNoticeEvent OnFlashNotice() const;
    void SetOnFlashNotice(TFlashNoticeEvent Value);
    void SetOnPageProgram(TPageProgramEvent Value);

    // The backup of the partly covered blocks the block path erases; none by default.
    TBlockBackup* BlockBackup() const;
    void SetBlockBackup(TBlockBackup* Value);

    // A fixture's line sequences (M16CFlashLines.cpp): Before runs once the port is open, before
    // any byte is sent; After once the session has ended, whatever its result, while the port
    // is still open. Empty by default.
    TLineSequence BeforeLines() const;
    void SetBeforeLines(const TLineSequence& Value);
    TLineSequence AfterLines() const;
    void SetAfterLines(const TLineSequence& Value);
    // Why the last session could not set its lines, in the port's words; empty when it could.
    // Before failing fails the session with fePortOpen before any byte is sent; After failing
    // leaves the result as it was.
    std::string LinesFailure() const;

    // The port stays open between sessions: a session opens it only when it is closed, never
    // reopens it for its settings and leaves it open; its owner closes it. For a station that
    // holds each line for its whole run, since an opening can pulse the modem lines.
    bool KeepPortOpen() const { return FKeepPortOpen.load(); }
    void SetKeepPortOpen(bool Value) { FKeepPortOpen.store(Value); }

    // The serial port; its owner may use it while no session runs.
    TSerialComms* Comms() const { return FComms; }
    TPacing& Pacing() { return FPacing; }

    // Bytes written to and read from the port since the last reset, for measurements.
    std::uint64_t BytesSent() const { return FBytesSent.load(std::memory_order_relaxed); }
    std::uint64_t BytesReceived() const { return FBytesReceived.load(std::memory_order_relaxed); }
    void ResetStatistics();

    // Boot-loader exchanges. Each returns normally or raises Exception with the decimal
    // TFlashErrors code as its message.
    void Synchronise();
    // The first part of Synchronise at 9600 bit/s, which leaves the port there: B0, and when
    // no B0 comes back the sixteen zeros and a B0 after them. True when the device answered
    // B0. Sends nothing else, so a station can probe a line with it.
    bool SendSynchronisation();
    // A station's look for a panel, lighter than SendSynchronisation, at 9600 bit/s: one B0
    // (a fresh loader answers it), awaited for WaitMs (not scaled). With Zeros, when no B0
    // came back, the sixteen zeros at the session's pace and, when nothing answers them within
    // WaitMs, a B0 after them: for a loader that needs the zeros first. True when the device
    // answered B0. Sends nothing but B0 and 00, and leaves no unread byte to the session.
    bool ProbeSynchronisation(bool Zeros, std::uint32_t WaitMs);
    void ReadBootVersion();
    void CheckSoftwareIDs();
    // True when the first seven bytes ID would send spell "ALeRASE" (41-4C-65-52-41-53-45),
    // the ID that makes some parts of the family erase their whole flash.
    static bool IsForcedEraseID(const std::string& ID);
    // Raises Exception with a message naming ID when it is the forced-erase ID.
    static void RefuseForcedEraseID(const std::string& ID);
    // The same for every ID of the list.
    void RefuseForcedEraseIDs();
    void ClearStatusRegister();
    void LockBitDisable();
    void EraseAllBlocks();
    void EraseBlock(std::uint32_t Address);
    // False for the no-status result.
    bool ReadStatus(unsigned long Timeout, std::uint16_t& Status);
    bool WaitEraseDone();
    bool WaitProgramDone();
    // Fills every cell of Block from the device; BaseStart and BaseSize scale the progress bar.
    // A page unreadable three times in a row fails with FailCode. Returns early, without an
    // error, when an abort is requested.
    void ReadBackBlock(TBinaryImage* Block, std::uint32_t BaseStart, std::uint32_t BaseSize,
                       TFlashErrors FailCode = feEraseFailed);
    // ReadBackBlock for a block whose cells outside ImageStart..ImageEnd are preserved: each
    // page holding such a cell is read until two reads in a row agree (a read that times out
    // agrees with none); after the fourth read without agreement it fails with feEraseFailed.
    // Pages inside the image are read as ReadBackBlock reads them.
    void ReadBackPreserved(TBinaryImage* Block, std::uint32_t ImageStart, std::uint32_t ImageEnd,
                           std::uint32_t BaseStart, std::uint32_t BaseSize);
    void ProgramImage(const TBinaryImage* Image);
    void VerifyImage(const TBinaryImage* Image);

    // The session (worker).
    void RunSession();
    void RunRead(TBinaryImage* Image);

    // The blocks an image over Start..End touches: FlashBlockTable indexes First to Last - 1.
    static std::pair<std::size_t, std::size_t> TouchedBlocks(std::uint32_t Start,
                                                             std::uint32_t End);
    // Raises the abort (empty message) when one is requested, else reports Stage.
    void ReportProgress(TFlashProgress Stage);

private:
    enum TSessionKind { skFlash, skRead };

    // Wakes the worker for a session of Kind, storing Image in *Slot when Slot is given.
    void Start(TSessionKind Kind, TBinaryImage** Slot, TBinaryImage* Image);
    void Execute();
    void ReportError(const std::string& Message);
    void DownloadComplete();

    void Send(std::uint8_t Byte);
    void SendAddress(std::uint32_t Address);
    bool ReceiveByte(std::uint8_t& Byte, std::uint32_t TimeoutMs);
    // A probe's wait: true once a B0 came within WaitMs (not scaled); other bytes are noise.
    bool AwaitProbeAnswer(std::uint32_t WaitMs);
    [[noreturn]] static void Fail(TFlashErrors Code);
    [[noreturn]] static void Abort();
    // A failure that must not end the worker: noted on stderr.
    static void PrintSwallowed(const char* Where, const char* What);
    void ApplyPortSettings();
    void OpenPort();
    void ClosePort() noexcept;
    void RunBeforeLines();
    void RunAfterLines() noexcept;
    void CheckImageRange(const TBinaryImage* Image) const;
    TBinaryImage* LoadSessionImage();
    // Block erase of one touched block of the block path, after an abort check; the top
    // block's erase covers all of its parts.
    void EraseTouchedBlock(std::uint32_t BlockStart);
    // Opens the port; unless ofSynched, synchronises, reads the version and checks the IDs
    // (an ID that would erase the whole flash is refused first); reports fpIDChecked.
    void ConnectAndCheckID();
    bool WaitStatusBit(std::uint16_t Bit);
    // Fast mode (M16CFlashFast.cpp).
    // A pause of the standard dialogue: left out in fast mode.
    void FixedPause(std::uint32_t Ms);
    // Fast mode, between two status reads that found the device busy with the job Bit judges.
    void PauseBetweenStatusReads(std::uint16_t Bit);
    // The block erase at Address, or the erase of every block, has succeeded in this session.
    void NoteErased(std::uint32_t Address);
    void NoteAllErased();
    // Fast mode: the page at Page of Image is to be left out, as it holds only FF and lies in
    // a block this session erased.
    bool SkipsBlankPage(const TBinaryImage* Image, std::uint32_t Page) const;
    // Hands Text to OnFlashNotice, if assigned.
    void Notice(const std::string& Text);
    void SendPageRead(std::uint32_t Address);
    // One page read: the command, then the bytes from Page up to the next page boundary or End,
    // each within the reply time-out. Take sees each byte with its address and says whether it
    // is right. False when a byte did not come or was wrong; Next is the address after the last
    // byte taken, Last whether End was reached.
    bool ReadPage(std::uint32_t Page, std::uint32_t End,
                  const std::function<bool(std::uint32_t, std::uint8_t)>& Take, std::uint32_t& Next,
                  bool& Last);
    // Page reads of Block from its first page upwards; when Preserved is given, the pages it
    // names must be read the same twice in a row.
    void ReadBack(TBinaryImage* Block, std::uint32_t BaseStart, std::uint32_t BaseSize,
                  TFlashErrors FailCode, const std::function<bool(std::uint32_t)>& Preserved);

    // Backups (M16CFlashBackup.cpp).
    using TKeptBlocks = std::map<std::uint32_t, std::unique_ptr<TBinaryImage>>;
    TBackupFacts BackupFacts(std::chrono::system_clock::time_point Time, const TBinaryImage& Image,
                             bool SessionBuilt) const;
    // Refuses, before anything is erased, a backup holding a block this session does not read
    // back and program again.
    static void RefuseBlocksNotRestored(const TBlockBackup* Backup, std::uint32_t ImageStart,
                                        std::uint32_t ImageEnd);
    // A session that erases into Backup: reads back each partly covered block of First..Last
    // that Restored does not hold and lets Backup check them before anything is erased. Any
    // other session: none.
    TKeptBlocks ReadPreservedBlocks(TBlockBackup* Backup, const TBackupFacts& Facts,
                                    const TKeptBlocks& Restored, std::size_t First,
                                    std::size_t Last, std::uint32_t ImageStart,
                                    std::uint32_t ImageEnd, std::uint32_t BaseStart,
                                    std::uint32_t BaseSize);
    // Reads back every block Backup holds and compares it with the saved cells outside the
    // image; refuses cells the backup does not explain unless Backup accepts them. Returns
    // the saved blocks, to be written back.
    TKeptBlocks CompareWithBackup(TBlockBackup* Backup, std::uint32_t ImageStart,
                                  std::uint32_t ImageEnd, std::uint32_t BaseStart,
                                  std::uint32_t BaseSize);
    // Raises the abort, or feEraseFailed, unless every cell of Block was read.
    void RequireWholeCopy(const TBinaryImage& Block);
    static bool BlankOutside(const TBinaryImage& Block, std::uint32_t ImageStart,
                             std::uint32_t ImageEnd);
    // The image is programmed (and verified): raises the abort when a stop cut the verify
    // short, else discards the backup when the session programmed and reports fpVerified,
    // whatever stop comes meanwhile.
    void FinishWithBackup(TBlockBackup* Backup, bool Programs);

    void BarToMinimum();
    void BarToMaximum();
    void BarTo(std::uint32_t Position);
    std::uint32_t BarMaximum() const;

    TM16CFlash* const FOwner;
    std::atomic<TCommPort> FCommPort{spCOM1};
    std::atomic<TCommBaud> FBaud{cb9600};
    std::atomic<std::uint8_t> FFlashOptions{TFlashOptions{ofErase, ofProgram, ofVerify}.ToByte()};
    TSerialComms* FComms = nullptr;
    TBinaryImage* FImage = nullptr; // guarded by FLock
    std::string FFilename;          // guarded by FLock
    std::atomic<std::uint32_t> FFlashStart{0xA0000};
    std::atomic<std::uint32_t> FFlashEnd{0xFFFFF};
    std::vector<std::string> FSoftwareIDs{"FF-FF-FF-FF-FF-FF-FF"}; // guarded by FLock
    std::atomic<std::int32_t> FInterval{5};
    std::atomic<TProgressBar*> FProgressBar{nullptr};
    std::atomic<TBlockBackup*> FBlockBackup{nullptr};
    std::atomic<bool> FFastMode{false};
    std::atomic<bool> FSpeedFallback{false};
    std::atomic<TCommBaud> FSessionBaud{cb9600};
    // Worker: address ranges (first, last) this session erased and saw succeed.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> FErased;
    std::atomic<std::uint32_t> FM16CFlashStart{0xA0000};
    std::atomic<std::uint32_t> FM16CFlashEnd{0xFFFFF};
    std::string FBootVersion;   // guarded by FLock
    std::string FAcceptedID;    // guarded by FLock
    TLineSequence FBeforeLines; // guarded by FLock
    TLineSequence FAfterLines;  // guarded by FLock
    std::string FLinesFailure;  // guarded by FLock
    std::atomic<bool> FAbortRequested{false};
    std::atomic<bool> FKeepPortOpen{false};
    std::atomic<std::uint32_t> FPagesProgrammed{0};
    std::atomic<std::uint32_t> FPagesVerified{0};
    std::atomic<bool> FFailureCausedByAbort{false};
    TNotifyEvent FOnDownloadComplete;          // guarded by FLock
    TFlashProgressEvent FOnFlashProgressEvent; // guarded by FLock
    TFlashErrorEvent FOnFlashErrorEvent;       // guarded by FLock
    TErrorBox FErrorBox;                       // guarded by FLock
    TNotifyEvent FOnAbortRequest;              // guarded by FLock
    TFlashNoticeEvent FOnFlashNotice;          // guarded by FLock
    TPageProgramEvent FOnPageProgram;          // guarded by FLock

    TPacing FPacing;
    std::atomic<std::uint64_t> FBytesSent{0};
    std::atomic<std::uint64_t> FBytesReceived{0};

    // Worker state.
    mutable std::mutex FLock;
    std::condition_variable FWake; // start or terminate requested
    std::condition_variable FIdle; // a session has ended
    bool FStartRequested = false;
    bool FTerminated = false;
    TSessionKind FSessionKind = skFlash;
    TBinaryImage* FReadImage = nullptr;
    std::atomic<bool> FInProgress{false};
    std::thread FWorker;
};
