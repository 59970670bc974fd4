#pragma once

#include "flash/M16CFlash.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// Standard output and standard error of the command line. Log lines go to standard output as
// whole lines, each flushed at once so that a pipe sees it when it is complete; the progress
// bar, when there is one, lives on the last line of standard error and is taken away before
// anything else is written, then drawn again.
class TConsole {
public:
    // ShowBar: draw the bar at all (standard error is a terminal). LinesToStderr: the log
    // lines go to standard error too, when standard output carries the command's data.
    explicit TConsole(bool ShowBar, bool LinesToStderr = false);

    bool ShowBar() const { return FShowBar; }

    void WriteLine(const std::string& Line);
    void WriteError(const std::string& Line);

    // Draws the bar: Percent of Total bytes, time since Start.
    void DrawBar(int Percent, std::uint64_t Total);
    // Takes the bar away for good (end of the session).
    void EndBar();
    // Restarts the elapsed time.
    void StartClock();

private:
    void HideBarLocked();
    void ShowBarLocked();

    const bool FShowBar;
    FILE* const FLines;
    std::mutex FLock; // lines come from the worker and the main thread
    bool FBarVisible = false;
    std::string FBarText;
    std::chrono::steady_clock::time_point FStart;
};

// The session's progress bar (range 0 to 100, as the window's), drawn on the console.
class TConsoleProgressBar : public TProgressBar {
public:
    explicit TConsoleProgressBar(TConsole& Console) : FConsole(Console) {}

    // Bytes the whole bar stands for, for the byte count beside it.
    void SetTotal(std::uint64_t Total) { FTotal = Total; }

    int Min() const override { return 0; }
    int Max() const override { return 100; }
    int Position() const override { return FPosition; }
    void SetPosition(int Position) override;

private:
    TConsole& FConsole;
    std::uint64_t FTotal = 0;
    int FPosition = 0;
};
