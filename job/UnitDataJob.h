#pragma once

#include "image/UnitData.h"
#include "job/Job.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A job's unit data checked: the address, the format, where the values come from, and the
// list file's values. Everything here is checked before any port opens.

struct TUnitDataDefinition {
    std::uint32_t Address = 0;
    TUnitDataFormat Format;
    // The pool the values are drawn from: UnitData.Counter, else the job's Name.
    std::string Pool;
    // A counter: Start, Start + Step, ... up to End (inclusive) when there is one.
    std::uint64_t Start = 0;
    std::uint64_t Step = 1;
    std::optional<std::uint64_t> End;
    // A list file instead: as the job names it, and its SHA-256.
    std::optional<TJobInput> List;

    std::uint32_t Length() const { return Format.Length; }
};

// The unit data of Job checked, or nullopt when it has none. Raises TUnitDataError naming the
// key: an address that is no hex number, an unknown format, a counter value that is no decimal
// number or does not fit the format (Start, End), a Step of 0, an End below Start, a bytes:N
// format without a list file, a blank counter name.
std::optional<TUnitDataDefinition> CheckedUnitData(const TJob& Job);

// A list file's values, in order, as UnitDataValueText gives them, with the SHA-256 of the
// bytes they were read from.
struct TUnitDataList {
    std::vector<std::string> Values;
    std::string Sha256; // lower-case hex
    // Non-empty when the file cannot be read at all (missing, no regular file, too large); it
    // names the file. Values and Sha256 are empty then.
    std::string Problem;
};

// Reads the list file FileName: one value a line, decimal for the number and ascii formats,
// hex pairs for bytes:N; blank lines and lines starting with '#' skipped, blanks around a value
// ignored. When Sha256 is given, a file whose SHA-256 differs is a Problem. Raises
// TUnitDataError "FILE:LINE: ..." for a value that does not fit the format, and for a value
// given twice (each is used once: twice would put it into two panels), and "FILE: ..." for a
// list without values.
TUnitDataList ReadUnitDataList(const std::string& FileName, const TUnitDataFormat& Format,
                               const std::string& Sha256 = {});

// What job show says of a job with unit data whose records go to SQLite: a sqlite: Database=,
// or none, where the default is the SQLite file of the PC.
inline const std::string SqliteUnitDataNote =
    "SQLite serves one PC only: a job with unit data that more than one PC runs must name a "
    "PostgreSQL database (Database=)";
