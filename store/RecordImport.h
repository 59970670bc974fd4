#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

class TRecordsDatabase;

// Existing JSON-lines record files loaded into a records database.

struct TImportCounts {
    std::size_t Imported = 0; // stored now
    std::size_t Present = 0;  // stored already, left out
    // The lines that are no record, each "FILE:LINE: reason" (lines counted from 1).
    std::vector<std::string> Malformed;
};

// Imports the lines of Lines, read from FileName (for the messages), into Database, line by
// line. A line already stored is left out: the same record_id where the line has one, else the
// same start time, host, port and unit; a line without a record_id is stored with a new one.
// A malformed line is noted and the rest goes on; blank lines are passed over. Raises
// TDatabaseError when the database fails, Exception when the file cannot be read on.
void ImportRecordLines(TRecordsDatabase& Database, std::istream& Lines, const std::string& FileName,
                       TImportCounts& Counts);

// The same for the file FileName; raises Exception naming it when it cannot be opened or read.
void ImportRecordFile(TRecordsDatabase& Database, const std::string& FileName,
                      TImportCounts& Counts);
