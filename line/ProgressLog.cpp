/*
 * Keeps one open line that stage reports extend and the next append closes; a closed line goes to
 * the writer. Each public method takes FLock once, and the Locked helpers expect it to be held
 * already. Report turns each flash stage into an extension of the open line followed by a new
 * line. ReportDownload and ReportRead build on Report for a station's download and a device read.
 */
#include "line/ProgressLog.h"

#include <utility>

TProgressLog::TProgressLog(TLineWriter Writer) : FWriter(std::move(Writer)) {}

void TProgressLog::Clear() {
    std::lock_guard Guard(FLock);
    FOpenLine.clear();
    FHasOpenLine = false;
}

void TProgressLog::Append(const std::string& Line) {
    std::lock_guard Guard(FLock);
    AppendLocked(Line);
}

// Nothing reaches the writer here; only Append and Flush hand lines on.
void TProgressLog::Extend(const std::string& Text) {
    std::lock_guard Guard(FLock);
    // Extending an empty memo makes its first line.
    FOpenLine += Text;
    FHasOpenLine = true;
}

void TProgressLog::Flush() {
    std::lock_guard Guard(FLock);
    FlushLocked();
}

std::string TProgressLog::OpenLine() const {
    std::lock_guard Guard(FLock);
    return FOpenLine;
}

// The caller holds FLock. The previous line is flushed before it is replaced, so no line is lost
// and the lines keep their order.
void TProgressLog::AppendLocked(const std::string& Line) {
    FlushLocked();
    FOpenLine = Line;
    FHasOpenLine = true;
}

void TProgressLog::FlushLocked() {
    if (!FHasOpenLine)
        return;
    // The state is reset before the writer is called. The writer runs with FLock held, so it must
    // not call back into this log.
    const std::string Line = std::move(FOpenLine);
    FOpenLine.clear();
    FHasOpenLine = false;
    if (FWriter)
        FWriter(Line);
}

void TProgressLog::Report(TFlashProgress Progress, TFlashOptions Options,
                          const std::function<std::string()>& BootVersion) {
    std::lock_guard Guard(FLock);
    // Does what Extend does, but without taking FLock again, since Report already holds it.
    auto ExtendLocked = [this](const std::string& Text) {
        FOpenLine += Text;
        FHasOpenLine = true;
    };
    switch (Progress) {
    case fpStarted:
        break;
    case fpImageReady:
        AppendLocked("Initialising Communications Interface...");
        break;
    case fpSynchronised:
        ExtendLocked("Complete");
        AppendLocked("M16C Flash Version String - ");
        break;
    case fpVersionRead:
        ExtendLocked(BootVersion ? BootVersion() : std::string());
        AppendLocked("Verifying Software ID...");
        break;
    case fpIDChecked:
        ExtendLocked("matched OK");
        AppendLocked("Erasing flash program area...");
        break;
    case fpErased:
        ExtendLocked("Erase complete");
        // Without ofProgram no programming line is opened. With only ofVerify set, for example,
        // "Erase complete" is followed at fpProgrammed by the verifying line alone.
        if (Options.Contains(ofProgram))
            AppendLocked("Programming Flash Device...");
        break;
    case fpProgrammed:
        if (Options.Contains(ofProgram))
            ExtendLocked("Programming complete");
        if (Options.Contains(ofVerify))
            AppendLocked("Verifying Flash Device...");
        break;
    case fpVerified:
        if (Options.Contains(ofVerify))
            ExtendLocked("OK");
        break;
    default:
        // A stage the window does not know changes nothing.
        break;
    }
}

std::string TProgressLog::ReportDownload(TFlashProgress Progress, TFlashOptions Options,
                                         const std::function<std::string()>& BootVersion) {
    Report(Progress, Options, BootVersion);
    // At fpVerified Report has just added "OK". The flush writes that line, so an empty string is
    // returned.
    if (Progress == fpVerified)
        Flush();
    return OpenLine();
}

void TProgressLog::ReportRead(TFlashProgress Progress,
                              const std::function<std::string()>& BootVersion,
                              const std::string& Line, const std::function<bool()>& Finished) {
    // fpIDChecked opens Line instead of the erase line. fpErased and fpProgrammed are ignored, so
    // Line stays open until fpVerified.
    switch (Progress) {
    case fpIDChecked: {
        std::lock_guard Guard(FLock);
        FOpenLine += "matched OK";
        FHasOpenLine = true;
        AppendLocked(Line);
        break;
    }
    case fpVerified: {
        // Asked outside the lock: it may take its time.
        const bool Ok = !Finished || Finished();
        std::lock_guard Guard(FLock);
        if (Ok) {
            FOpenLine += "OK";
            FHasOpenLine = true;
        }
        break;
    }
    case fpErased:
    case fpProgrammed:
        break;
    default:
        // The empty options only matter from fpErased on, and those stages are handled above.
        Report(Progress, TFlashOptions{}, BootVersion);
        break;
    }
}
