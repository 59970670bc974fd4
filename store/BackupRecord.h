#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One block a backup holds: its first and last address.
struct TBackupBlock {
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
    friend bool operator==(const TBackupBlock&, const TBackupBlock&) = default;
};

// The unit value of the download a backup was kept for: reserved in its pool while the backup
// is kept, written again by the restore that finishes the panel, void once the backup is
// removed.
struct TBackupUnitData {
    std::string Database; // as --database takes it: "sqlite:FILE" or the PostgreSQL URI
    std::string Pool;
    std::int64_t Seq = 0;
    std::string Value; // as the pool holds it
    std::string Text;  // as records carry it
    std::uint32_t Address = 0;
    std::vector<std::uint8_t> Bytes; // in the flash, from Address
    // The records the value was reserved for, the latest last: the download's, then each
    // restore's. Only these can hold it for this backup.
    std::vector<std::string> RecordIds;
    friend bool operator==(const TBackupUnitData&, const TBackupUnitData&) = default;
};

// What a backup's JSON file records, and where the backup lies.
//
// Texts are 8-bit strings as the engine has them. In the file, a text that is valid UTF-8 is
// a JSON string; any other is an object {"bytes": "<hex digits>"}, so that a port or file
// name with other bytes comes back exactly.
struct TBackupInfo {
    std::string JsonPath; // the backup's JSON file
    std::string HexPath;  // its Intel HEX file: the same name ending in ".hex"

    std::string Time;                    // session start, ISO 8601 with offset
    std::string Port;                    // "COM1".."COM8"
    std::string Device;                  // device path of that port
    std::uint32_t Speed = 0;             // bit/s
    std::string BootVersion;             // boot loader's version text
    std::string AcceptedID;              // ID the panel accepted; empty when none was checked
    std::vector<std::string> ImageFiles; // program (and language) files of the download
    std::uint32_t RangeStart = 0;        // the image's first address
    std::uint32_t RangeEnd = 0;          // the image's last address
    std::vector<TBackupBlock> Blocks;    // saved blocks, ascending
    std::string Sha256; // of the saved bytes: every block's cells in ascending address order
    std::optional<TBackupUnitData> UnitData; // none without unit data (and in older backups)

    // Listing only: why this backup cannot be used (damaged, unreadable); empty when sound.
    std::string Problem;

    // True when the backup was made by a download of exactly Start..End.
    bool SameRange(std::uint32_t Start, std::uint32_t End) const {
        return RangeStart == Start && RangeEnd == End;
    }
};

// The JSON text of Info (every field but the paths and Problem).
std::string BackupJsonText(const TBackupInfo& Info);
// Reads the JSON text of a backup into Info (paths and Problem untouched); raises Exception
// with a message saying what is wrong. Blocks are checked to be M16C flash blocks, ascending.
void ParseBackupJson(const std::string& Text, TBackupInfo& Info);
