#pragma once

#include "cli/Console.h"
#include "cli/GangSession.h"

#include "flash/FlashTypes.h"
#include "image/BinaryImage.h"

#include <cstdint>
#include <string>
#include <vector>

// flash with several --port: what every panel gets.
struct TGangDownload {
    TFlashOptions Options;
    std::vector<std::string> IDs;
    // The program image, built once and shared (the sessions only read it); null with
    // --range, where the file is read once here when the window lies in the flash.
    TBinaryImage* Image = nullptr;
    std::string FileName; // --range: the HEX file over Start..End
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
};

// Runs the download on every port at once and returns the gang's exit code. Console is the
// command's own, for failures that concern every panel (a --range file that cannot be read).
int RunGangDownload(const std::vector<TGangPort>& Ports, TCommBaud Baud,
                    const TGangDownload& Download, TConsole& Console);
