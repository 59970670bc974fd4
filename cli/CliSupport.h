#pragma once

#include "flash/FlashTypes.h"
#include "image/AddressText.h"
#include "image/SoftwareIds.h"
#include "serial/LineSequence.h"
#include "serial/SerialComms.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The text the window's general error box shows for a message: a full stop is added when the
// last character comes after "." in character order.
std::string GeneralErrorText(const std::string& Message);

// Where --port leads: a COMn of the window's menu, or a device path of its own.
struct TPortChoice {
    TCommPort Port = spCOM1;
    std::string DevicePath; // empty: the COMn mapping decides
    // The fixture's sequences around each session on this port (--before-lines,
    // --after-lines); empty: the lines are left alone.
    TLineSequence BeforeLines;
    TLineSequence AfterLines;
};
// "COM1" .. "COM8" (any letter case) or a device path (anything holding a "/");
// nullopt for anything else.
std::optional<TPortChoice> ParsePort(const std::string& Text);

// The window's settings file: px80flash.ini in the folder that holds the executable when it is
// there, else the user's own (ChooseSettingsFile).
std::string SettingsFilePath();

// Reads the [Ports] section of the settings file (keys COM1..COM8, device paths; names in any
// letter case) into the serial layer's COMn mapping. A missing file or key leaves that port's
// default.
void ApplyPortMap(const std::string& SettingsFile);
