#pragma once

#include <string>

// Why a record could not be appended to FileName, from the system's error number; empty when
// it cannot be told.
std::string RecordFailureReason(const std::string& FileName, int Cause);
