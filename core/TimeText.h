#pragma once

#include <chrono>
#include <string>

// Times as the records and the backups write them.

// UTC, ISO 8601 with milliseconds: "2026-05-04T09:30:12.345Z".
std::string UtcTimeText(std::chrono::system_clock::time_point Time);

// Local time, ISO 8601 to the second with the offset from UTC ("+00:00", never "Z"):
// "2026-05-04T11:30:12+02:00".
std::string LocalTimeText(std::chrono::system_clock::time_point Time);

// Local time for a file name: "20260504-113012-345".
std::string LocalStampText(std::chrono::system_clock::time_point Time);
