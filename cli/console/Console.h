#pragma once

#include "flash/M16CFlash.h"
#include "line/OverallProgress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// Where one panel's session writes: its finished log lines, its failures and hints, its bar.
// Called from the session's worker and from the main thread.
class TSessionOutput {
public:
    virtual ~TSessionOutput() = default;

    // Whether the session should move a bar at all.
    virtual bool ShowBar() const = 0;
    virtual void WriteLine(const std::string& Line) = 0;
    virtual void WriteError(const std::string& Line) = 0;
    // The bar: Percent of Total bytes.
    virtual void DrawBar(int Percent, std::uint64_t Total) = 0;
    // The bar is over for good (end of the session).
    virtual void EndBar() = 0;
    // The session starts now.
    virtual void StartClock() = 0;
    // The log line the session has open now, which tells what it is doing; "" when none.
    virtual void SetStage(const std::string& /*Stage*/) {}
    // The session's progress as a whole; once told, it takes the bar's place.
    virtual void DrawOverall(const TOverallView& /*View*/) {}
};

// Standard output and standard error of the command line. Log lines go to standard output as
// whole lines, each flushed at once so that a pipe sees it when it is complete; the progress
// bar, when there is one, lives on the last line of standard error and is taken away before
// anything else is written, then drawn again.
class TConsole : public TSessionOutput {
public:
    // ShowBar: draw the bar at all (standard error is a terminal). LinesToStderr: the log
    // lines go to standard error too, when standard output carries the command's data.
    explicit TConsole(bool ShowBar, bool LinesToStderr = false);

    bool ShowBar() const override { return FShowBar; }

    void WriteLine(const std::string& Line) override;
    void WriteError(const std::string& Line) override;

    // Draws the bar: Percent of Total bytes, time since Start.
    void DrawBar(int Percent, std::uint64_t Total) override;
    // Takes the bar away for good (end of the session).
    void EndBar() override;
    // Restarts the elapsed time.
    void StartClock() override;
    // The bar line of the whole session: bar, percent, stage, time left.
    void DrawOverall(const TOverallView& View) override;
    // "[####------]  37%  Programming  01:12 left"
    static std::string OverallText(const TOverallView& View);

private:
    void HideBarLocked();
    void ShowBarLocked();

    const bool FShowBar;
    FILE* const FLines;
    std::mutex FLock; // lines come from the worker and the main thread
    bool FBarVisible = false;
    bool FOverall = false; // this session's bar is the overall one
    std::string FBarText;
    std::chrono::steady_clock::time_point FStart;
};

// The session's progress bar (range 0 to 100, as the window's), drawn on the console.
class TConsoleProgressBar : public TProgressBar {
public:
    explicit TConsoleProgressBar(TSessionOutput& Console) : FConsole(Console) {}

    // Bytes the whole bar stands for, for the byte count beside it.
    void SetTotal(std::uint64_t Total) { FTotal = Total; }

    int Min() const override { return 0; }
    int Max() const override { return 100; }
    int Position() const override { return FPosition; }
    void SetPosition(int Position) override;

private:
    TSessionOutput& FConsole;
    std::uint64_t FTotal = 0;
    int FPosition = 0;
};
