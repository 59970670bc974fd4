#pragma once

#include "serial/LineSequence.h"
#include "serial/SerialComms.h"

#include <optional>
#include <string>

// Where a port name leads: a COMn of the window's menu, or a device path of its own.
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
