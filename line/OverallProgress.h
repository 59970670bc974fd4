#pragma once

#include "flash/FlashTypes.h"
#include "serial/SerialComms.h"

#include <chrono>
#include <cstdint>
#include <string>

// What the operator is told of a running session as a whole: one percentage over every stage,
// the stage's name and the time left.
struct TOverallView {
    int Percent = 0;              // 0..100; 100 only once the session has completed
    std::string Stage;            // "Connecting", "Erasing", "Programming", "Verifying", ...
    std::chrono::seconds Left{0}; // estimated time left
    bool Finished = false;        // the session reported its last stage
};

// "01:12 left" (minutes and seconds; hours add to the minutes).
std::string TimeLeftText(std::chrono::seconds Left);

// One progress over a whole session. The flash engine's bar fills once per stage (the read-back
// and erase, the programming, the verify); this weighs each stage by the bytes it moves over
// the line, each exchange's fixed pauses counted as the bytes the line could carry meanwhile,
// so that the percentage moves at one pace from the first byte to the last and never goes
// back. The time left starts from the line's speed and the pages still to go, and is corrected
// by the rate the session has shown so far.
//
// Fed from the session's stage reports and its bar, on one thread (the flash worker); it
// prints nothing and reads no clock of its own: the caller gives the times.
class TOverallProgress {
public:
    using TClock = std::chrono::steady_clock;

    // A download of the image Start..End: the whole-flash path when the image is the whole
    // flash, else the blocks it touches, partly covered ones read back first.
    static TOverallProgress Download(std::uint32_t Start, std::uint32_t End, TFlashOptions Options,
                                     TCommBaud Baud);
    // A session that only reads Start..End: a read of the device, or a verify against an image
    // (Verify: the stage is called "Verifying").
    static TOverallProgress Read(std::uint32_t Start, std::uint32_t End, TCommBaud Baud,
                                 bool Verify);

    // The session's stage report (fpStarted restarts the clock).
    void Stage(TFlashProgress Stage, TClock::time_point Now);
    // The session's bar moved to Position of Min..Max within the running stage.
    void Bar(int Position, int Min, int Max);
    // The speed the session runs at once synchronised (a fall-back may change it).
    void SetBaud(TCommBaud Baud);

    TOverallView View(TClock::time_point Now) const;
    // 0..1, never less than before.
    double Fraction() const { return FShown; }

    // The session's stages in order, with their estimated cost in seconds at the line's speed.
    enum class TPart { Connect, Erase, Program, Verify, Read };

private:
    TOverallProgress() = default;
    double Cost(TPart Part) const;
    double Total() const;
    void Enter(TPart Part);
    void Update();

    bool FDownload = true;
    bool FVerifyOnly = false;
    bool FWholeFlash = false;
    TFlashOptions FOptions;
    double FByteTime = 10.0 / 9600; // seconds a byte takes on the line
    // Pages each part moves (the read-back's pages outside the image count twice: each is
    // read until two reads agree).
    std::uint32_t FReadBackPages = 0;
    std::uint32_t FBlockErases = 0;
    std::uint32_t FWorkPages = 0;

    TPart FPart = TPart::Connect;
    bool FStarted = false;
    bool FFinished = false;
    double FDone = 0;          // cost of the parts finished
    double FPartFraction = 0;  // of the running part
    double FShown = 0;         // fraction shown, monotonic
    TClock::time_point FStart; // of the session
};
