#pragma once

#include "store/DownloadRecord.h"

#include <nlohmann/json.hpp>

#include <span>
#include <string>

// A record as the downloads table stores it: a column for every field of the record's JSON
// line, under the same name, then "station". Both databases and the spool keep the same
// columns, so a row goes from one to the other and back out as the same JSON line.

enum class TColumnType {
    Text,    // a JSON string
    Integer, // a JSON integer
    Real,    // a JSON number with decimals (duration_seconds)
    Json,    // any JSON value, kept as its text (language_files)
};

struct TRecordColumn {
    const char* Name;
    TColumnType Type;
    int Since = 1; // the schema version that added the column to the downloads table
};

// Every column of the downloads table in the JSON line's order, "station" last.
std::span<const TRecordColumn> RecordColumns();

struct TRecordRow {
    // The JSON line's object: every field, in the line's order (a null where it has none).
    nlohmann::ordered_json Fields;
    // The host name, or Station= of the job the record was made in.
    std::string Station;
    // record_id, the row's key.
    std::string RecordId() const;
};

// The row of a record made by this program.
TRecordRow RecordRow(const TDownloadRecord& Record, const std::string& Station);

// The row of a record read back from a JSON line (import): the fields the line has, by name
// (fields it lacks are null, fields unknown here are left out); station is its host. Raises
// Exception with a short reason for a line that is not one JSON object, or whose fields do not
// have the column's type.
TRecordRow RecordRowFromLine(const std::string& Line);

// The row as one JSON line, ending in "\n", with the fields in the columns' order (export).
std::string RecordRowLine(const TRecordRow& Row);
