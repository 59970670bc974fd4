#pragma once

#include "line/DownloadJob.h"
#include "line/StationTypes.h"
#include "serial/LineSequence.h"

#include <cstdint>
#include <optional>
#include <vector>

// What a station runs with: its ports, the download, and how it paces and limits itself.
struct TStationSettings {
    std::vector<TStationPort> Ports;
    TCommBaud Baud = cb38400;
    // Shared by every slot; what its pointers lead to must outlive the station.
    TDownload Download;
    std::uint64_t MaxUnits = 0; // 0: no limit
    TStationTiming Timing;
    // The boot-loader dialogue's pauses and reply time-outs multiplied by these; 1 in production.
    double PauseScale = 1.0;
    double TimeoutScale = 1.0;
    // A fixture's input line that is asserted while a panel sits in the slot: arrival is the
    // line asserted, departure the line deasserted; none: presence by the boot loader's answers.
    std::optional<TInputLine> PresentLine;
    // Run on each arrival (only with PresentLine), before the probe; and after each download.
    TLineSequence BeforeLines;
    TLineSequence AfterLines;
};
