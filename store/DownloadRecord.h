#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The record of one panel download: one JSON object on one line of a traceability log, read by
// jq and spreadsheets. Field names are plain snake_case and stable; a field that a download
// does not have is written as null, never left out. README.md ("Records") documents each one.

// A file the download used, with the SHA-256 of its contents.
struct TRecordFile {
    std::string Name;                  // absolute path
    std::optional<std::string> Sha256; // 64 lower-case hex digits; none when it could not be read
    friend bool operator==(const TRecordFile&, const TRecordFile&) = default;
};

enum TDownloadResult : std::uint8_t {
    drOk,      // the session completed
    drAborted, // stopped on request (Stop, Ctrl-C)
    drFailed,  // ended by a failure; ErrorText says which
};

// "ok", "aborted" or "failed".
const char* DownloadResultText(TDownloadResult Result);

struct TDownloadRecord {
    std::string StartTime; // UTC, ISO 8601 with milliseconds: "2026-05-04T09:30:12.345Z"
    std::string EndTime;
    std::string Host;                   // this machine's host name
    std::optional<std::string> Port;    // "COM3", or the name the operator gave
    std::optional<std::string> Device;  // the serial device behind it, e.g. "/dev/ttyUSB0"
    std::optional<std::uint32_t> Speed; // bit/s after the baud switch
    std::optional<TRecordFile> Program;
    std::vector<TRecordFile> Languages;     // in merge order; empty when none were merged
    std::optional<std::uint16_t> Checksum;  // the image's checksum word at 0xFEFFE
    std::optional<std::string> SoftwareID;  // the image's ID, "A3-5C-19-77-0D-00-6B"
    std::optional<std::string> AcceptedID;  // the ID the panel accepted
    std::optional<std::string> BootVersion; // the boot loader's version bytes
    TDownloadResult Result = drAborted;
    std::optional<int> ErrorCode;           // the TFlashErrors number of a failure
    std::optional<std::string> ErrorText;   // the failure's text, as the error box showed it
    std::optional<std::int64_t> DurationMs; // start to end, on a clock that never jumps
    std::optional<std::uint32_t> PagesProgrammed;
    std::optional<std::uint32_t> PagesVerified;
    std::optional<std::uint64_t> Unit;    // the download's number in a station run, from 1
    std::string Mode = "standard";        // "standard", or "fast" for a session in fast mode
    std::optional<std::string> JobName;   // the job the download ran, none outside a job
    std::optional<std::string> JobSha256; // the SHA-256 of the job file's bytes
    // The sequence after the session could not set the lines: its text (the result stands).
    std::optional<std::string> AfterLinesError;
    // A download that finished a kept backup (a restore): the backup's JSON file.
    std::optional<std::string> RestoredFrom;
    // This record's own UUID, made with it: a record sent twice is stored once.
    std::string RecordId;
    // The run's UUID: one per run of a station, a gang or a single command, so that the unit
    // numbers of runs sharing a file or database stay apart; none when the run gave none.
    std::optional<std::string> RunId;
    // The unit data written into this panel: decimal for a counter, hex for bytes:N; none for a
    // job without unit data.
    std::optional<std::string> UnitData;
};

// The record as one line of JSON, ending in "\n" and holding no other line break. Texts are
// taken as UTF-8 (a byte that is not part of valid UTF-8 becomes U+FFFD), except BootVersion,
// whose bytes are one character each (Latin-1) as the window shows them.
std::string DownloadRecordLine(const TDownloadRecord& Record);
