#pragma once

#include <string>
#include <utility>

// Exit codes of px80flash-cli: scripts judge a run by these alone.
constexpr int ExitSuccess = 0;
constexpr int ExitFailed = 1;   // the image or the download failed; the text is on stderr
constexpr int ExitUsage = 2;    // bad arguments; a usage line is on stderr
constexpr int ExitPortOpen = 3; // the serial port could not be opened
constexpr int ExitInterrupted = 130;

// Thrown by the argument checks; main prints the text and the command's usage line, exit 2.
class TUsageError {
public:
    explicit TUsageError(std::string Text) : FText(std::move(Text)) {}
    const std::string& Text() const { return FText; }

private:
    std::string FText;
};
