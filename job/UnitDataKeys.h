#pragma once

#include <string>

// A job's unit data as its [Job] keys hold it, each kept as written (empty when absent); see
// job/UnitDataJob.h for the checked form.
struct TUnitDataKeys {
    std::string Address;    // UnitData.Address: hex, where the value goes
    std::string Format;     // UnitData.Format: u16le, u16be, u32le, u32be, ascii:N, bytes:N
    std::string Start;      // UnitData.Start: a counter's first value, decimal
    std::string Step;       // UnitData.Step: empty for 1
    std::string End;        // UnitData.End: a counter's last value, inclusive; empty: none
    std::string Counter;    // UnitData.Counter: the pool's name; empty: the job's Name
    std::string File;       // UnitData.File: a list file instead of a counter
    std::string FileSha256; // UnitData.File.SHA256

    bool Present() const { return !Address.empty(); }
    bool FromList() const { return !File.empty(); }
};
