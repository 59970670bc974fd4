#pragma once

#include "store/DownloadRecord.h"

#include <optional>
#include <string>

// The SHA-256 of a file's contents as 64 lower-case hex digits; none when the file cannot be
// read to its end.
std::optional<std::string> FileSha256(const std::string& FileName);

// The SHA-256 of Bytes as 64 lower-case hex digits.
std::string Sha256Text(const std::string& Bytes);

// A file of a download for its record: its absolute path (symbolic links kept as named) and
// the SHA-256 of what it holds now.
TRecordFile RecordFile(const std::string& FileName);
