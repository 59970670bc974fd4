/*
 * Reads JSON-lines record files into a records database line by line, adding to the caller's
 * TImportCounts without resetting them, so several files can share one tally. ImportRecordFile
 * checks and opens the path, then hands the stream to ImportRecordLines.
 */
#include "store/RecordImport.h"

#include "core/Exception.h"
#include "core/Uuid.h"
#include "store/RecordRow.h"
#include "store/RecordsDatabase.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

void ImportRecordLines(TRecordsDatabase& Database, std::istream& Lines, const std::string& FileName,
                       TImportCounts& Counts) {
    std::string Line;
    for (std::size_t Number = 1; std::getline(Lines, Line); ++Number) {
        // Files with CRLF endings are opened in binary, so the carriage return stays in the line
        // and is stripped here.
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        if (Line.find_first_not_of(" \t") == std::string::npos)
            continue;
        TRecordRow Row;
        try {
            Row = RecordRowFromLine(Line);
        } catch (const Exception& Error) {
            Counts.Malformed.push_back(FileName + ":" + std::to_string(Number) + ": " +
                                       Error.Message());
            continue;
        }
        // Checked before a UUID is given; otherwise each re-import of the same old file would
        // store the line again under a fresh ID.
        if (Row.RecordId().empty()) {
            // A line from before records had IDs: known by its start, host, port and unit.
            if (Database.ContainsSame(Row)) {
                ++Counts.Present;
                continue;
            }
            Row.Fields["record_id"] = NewUuid();
        }
        if (Database.Insert(Row))
            ++Counts.Imported;
        else
            ++Counts.Present;
    }
    // bad() marks a read failure; reaching the end of the input only sets eof and fail.
    if (Lines.bad())
        throw Exception("Cannot read " + FileName);
}

void ImportRecordFile(TRecordsDatabase& Database, const std::string& FileName,
                      TImportCounts& Counts) {
    std::error_code Error;
    if (std::filesystem::is_directory(FileName, Error))
        throw Exception("Cannot read " + FileName + ": it is a folder");
    std::ifstream File(FileName, std::ios::binary);
    if (!File)
        throw Exception("Cannot open " + FileName + ": " + std::strerror(errno));
    ImportRecordLines(Database, File, FileName, Counts);
}
