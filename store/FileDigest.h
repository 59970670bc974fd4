#pragma once

#include "store/DownloadRecord.h"

#include <optional>
#include <string>

// The SHA-256 of a file's contents as 64 lower-case hex digits; none when the file cannot be
// read to its end.
std::optional<std::string> FileSha256(const std::string& FileName);

// A file of a download for its record: its absolute path (symbolic links kept as named) and
// the SHA-256 of what it holds now.
TRecordFile RecordFile(const std::string& FileName);
