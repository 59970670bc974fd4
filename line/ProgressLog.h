#pragma once

#include "flash/FlashTypes.h"
#include "image/LanguageMerge.h"

#include <functional>
#include <mutex>
#include <string>

// The operator's log as a stream of finished lines. The model is the window's memo: lines are
// appended, and the last one is extended in place by the next stage report; a line is handed
// to the writer once nothing can change it any more (the next line was appended, or the
// session is over and Flush is called). Serves as the merge's log sink too, so the "Reading "
// lines and the session's lines come out as one log, in order.
class TProgressLog : public TLogSink {
public:
    using TLineWriter = std::function<void(const std::string& Line)>;

    explicit TProgressLog(TLineWriter Writer);

    // A cleared memo: the open line is dropped, lines already written stay written.
    void Clear() override;
    void Append(const std::string& Line) override;
    void Extend(const std::string& Text);
    // Writes the open line as it stands; the log has no open line afterwards.
    void Flush();

    // The window's progress handler: extend the last line, then append a line, from the stage
    // and the options at the moment of the report. BootVersion is asked at fpVersionRead only.
    void Report(TFlashProgress Progress, TFlashOptions Options,
                const std::function<std::string()>& BootVersion);

    // Report for a station's download, whose last stage completes the download and with it
    // the last line; the open line afterwards (empty when there is none).
    std::string ReportDownload(TFlashProgress Progress, TFlashOptions Options,
                               const std::function<std::string()>& BootVersion);

    // The same log for a read of the device (no such session in the window): the same lines
    // up to the ID check, then Line ("Reading Flash Device..."), completed by "OK" when the
    // read is over and Finished (asked then, if given) says so; otherwise it stays open.
    void ReportRead(TFlashProgress Progress, const std::function<std::string()>& BootVersion,
                    const std::string& Line = ReadingLine,
                    const std::function<bool()>& Finished = {});

    static constexpr const char* ReadingLine = "Reading Flash Device...";
    static constexpr const char* VerifyingLine = "Verifying Flash Device...";

    // The text of the open line (empty when there is none).
    std::string OpenLine() const;

private:
    void AppendLocked(const std::string& Line);
    void FlushLocked();

    TLineWriter FWriter;
    mutable std::mutex FLock; // reports come from the worker, Flush from the main thread
    std::string FOpenLine;
    bool FHasOpenLine = false;
};
