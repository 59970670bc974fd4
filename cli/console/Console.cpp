/*
 * Writes a session's log lines and errors to the command line while keeping a one-line progress
 * bar at the foot of standard error. Every write takes the lock, erases a visible bar with a
 * carriage return and clear-to-end-of-line, writes and flushes the line, then redraws the bar from
 * FBarText, so a line never lands inside the bar. DrawBar and DrawOverall only rebuild FBarText
 * and redraw it. Once DrawOverall has run, FOverall makes DrawBar return early until StartClock
 * clears it. EndBar erases the bar and empties its text, so later writes draw nothing.
 * TConsoleProgressBar clamps its position and forwards it, with its byte total, to the output's
 * DrawBar.
 */
#include "cli/console/Console.h"

#include <algorithm>
#include <cstdio>

namespace {
// Cells inside the brackets; 37% fills 37 * 30 / 100 = 11 cells by integer division, leaving 19
// dashes.
constexpr int BarWidth = 30;
}

// Only the log lines can move to standard error; the bar always goes there. FStart is set here, so
// a DrawBar before StartClock counts from construction.
TConsole::TConsole(bool ShowBar, bool LinesToStderr)
    : FShowBar(ShowBar), FLines(LinesToStderr ? stderr : stdout),
      FStart(std::chrono::steady_clock::now()) {}

void TConsole::WriteLine(const std::string& Line) {
    std::lock_guard Guard(FLock);
    // Erasing first puts the line at column zero instead of after the bar's text.
    HideBarLocked();
    std::fwrite(Line.data(), 1, Line.size(), FLines);
    std::fputc('\n', FLines);
    std::fflush(FLines);
    // The bar comes back under the new line; this does nothing while the bar is off or its text is
    // empty.
    ShowBarLocked();
}

void TConsole::WriteError(const std::string& Line) {
    std::lock_guard Guard(FLock);
    HideBarLocked();
    // Errors go to standard error whatever LinesToStderr says.
    std::fwrite(Line.data(), 1, Line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    ShowBarLocked();
}

void TConsole::StartClock() {
    std::lock_guard Guard(FLock);
    FStart = std::chrono::steady_clock::now();
    // A new session starts with stage bars again, until it calls DrawOverall.
    FOverall = false;
}

std::string TConsole::OverallText(const TOverallView& View) {
    // Clamping keeps Filled within 0..BarWidth, so neither append gets a negative count turned
    // into a huge size_t.
    const int Percent = std::clamp(View.Percent, 0, 100);
    const int Filled = Percent * BarWidth / 100;
    std::string Text = "[";
    Text.append(static_cast<std::size_t>(Filled), '#');
    Text.append(static_cast<std::size_t>(BarWidth - Filled), '-');
    Text += ']';
    char Tail[32];
    // The percent is right-aligned in three places: 5 gives "   5%  ".
    std::snprintf(Tail, sizeof Tail, " %3d%%  ", Percent);
    Text += Tail;
    Text += View.Stage;
    if (!View.Finished) {
        Text += "  ";
        Text += TimeLeftText(View.Left);
    }
    return Text;
}

void TConsole::DrawOverall(const TOverallView& View) {
    // Without a bar FBarText stays empty, so writes never draw one.
    if (!FShowBar)
        return;
    std::lock_guard Guard(FLock);
    FOverall = true;
    FBarText = OverallText(View);
    ShowBarLocked();
}

void TConsole::DrawBar(int Percent, std::uint64_t Total) {
    if (!FShowBar)
        return;
    std::lock_guard Guard(FLock);
    // The overall bar tells more than one stage's.
    if (FOverall)
        return;
    Percent = std::clamp(Percent, 0, 100);
    const auto Elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FStart)
            .count();
    const int Filled = Percent * BarWidth / 100;
    // Appended piece by piece: GCC 12 at -O3 warns falsely about a chain of string additions.
    std::string Text = "[";
    Text.append(static_cast<std::size_t>(Filled), '#');
    Text.append(static_cast<std::size_t>(BarWidth - Filled), '-');
    Text += ']';
    char Tail[96];
    // Bytes done are Total * Percent / 100: 65536 bytes at 37% gives 24248. Elapsed 75 s prints
    // "01:15"; minutes are not capped, so 125 minutes print as "125:…".
    std::snprintf(Tail, sizeof Tail, " %3d%%  %llu/%llu bytes  %02lld:%02lld", Percent,
                  static_cast<unsigned long long>(Total * static_cast<unsigned>(Percent) / 100),
                  static_cast<unsigned long long>(Total), static_cast<long long>(Elapsed / 60),
                  static_cast<long long>(Elapsed % 60));
    FBarText = Text + Tail;
    ShowBarLocked();
}

void TConsole::EndBar() {
    std::lock_guard Guard(FLock);
    HideBarLocked();
    // An empty text keeps the next WriteLine from drawing the old bar again.
    FBarText.clear();
}

void TConsole::HideBarLocked() {
    // Without this check the clear would erase a log line that is not the bar.
    if (!FBarVisible)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    FBarVisible = false;
}

void TConsole::ShowBarLocked() {
    if (!FShowBar || FBarText.empty())
        return;
    // Clearing first keeps the tail of a longer previous bar from showing; no newline follows, so
    // the cursor stays on the bar's line.
    std::fputs("\r\033[K", stderr);
    std::fwrite(FBarText.data(), 1, FBarText.size(), stderr);
    std::fflush(stderr);
    FBarVisible = true;
}

void TConsoleProgressBar::SetPosition(int Position) {
    // The stored position is the clamped one, the same value that is drawn.
    FPosition = std::clamp(Position, Min(), Max());
    FConsole.DrawBar(FPosition, FTotal);
}
