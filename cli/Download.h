#pragma once

#include "cli/Console.h"
#include "cli/GangSession.h"

#include "flash/FlashTypes.h"
#include "image/BinaryImage.h"
#include "store/DownloadRecorder.h"

#include <cstdint>
#include <string>
#include <vector>

// flash with several --port: what every panel gets.
struct TGangDownload {
    TFlashOptions Options;
    std::vector<std::string> IDs;
    // The image, built once and shared (the sessions only read it); null when each session is
    // to read FileName over Start..End itself (a --range window outside the flash).
    TBinaryImage* Image = nullptr;
    std::string FileName; // --range: the HEX file over Start..End
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
    // --record: the file, and the record's part that every panel shares; null without.
    std::string RecordFile;
    const TDownloadRecorder* Recorder = nullptr;
};

// Runs the download on every port at once and returns the gang's exit code.
int RunGangDownload(const std::vector<TGangPort>& Ports, TCommBaud Baud,
                    const TGangDownload& Download);
