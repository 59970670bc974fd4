/*
 * Holds the downloads table's column list and converts between a record's JSON line and a
 * TRecordRow. Import goes through RecordRowFromLine, which keeps only known columns whose values
 * have the right types. Export goes through RecordRowLine, which writes the same columns back in
 * table order. Both skip the last column, station, which lives in TRecordRow::Station and not in
 * the line.
 */
#include "store/RecordRow.h"

#include "core/Exception.h"

#include <array>
#include <cstdio>

namespace {

// This order is both the JSON line's field order and the table's column order; station must stay
// last, since LineColumns drops the final entry.
const std::array<TRecordColumn, 29> Columns{{
    {"start_time", TColumnType::Text},
    {"end_time", TColumnType::Text},
    {"host", TColumnType::Text},
    {"port", TColumnType::Text},
    {"device", TColumnType::Text},
    {"speed", TColumnType::Integer},
    {"program_file", TColumnType::Text},
    {"program_sha256", TColumnType::Text},
    {"language_files", TColumnType::Json},
    {"checksum", TColumnType::Text},
    {"software_id", TColumnType::Text},
    {"accepted_id", TColumnType::Text},
    {"boot_version", TColumnType::Text},
    {"result", TColumnType::Text},
    {"error_code", TColumnType::Integer},
    {"error_text", TColumnType::Text},
    {"duration_seconds", TColumnType::Real},
    {"pages_programmed", TColumnType::Integer},
    {"pages_verified", TColumnType::Integer},
    {"unit", TColumnType::Integer},
    {"mode", TColumnType::Text},
    {"job_name", TColumnType::Text},
    {"job_sha256", TColumnType::Text},
    {"after_lines_error", TColumnType::Text},
    {"restored_from", TColumnType::Text},
    {"record_id", TColumnType::Text},
    {"run_id", TColumnType::Text},
    {"unit_data", TColumnType::Text, 2},
    {"station", TColumnType::Text},
}};

// Whether Value may stand in a column of Type (null may stand in any).
bool Fits(const nlohmann::ordered_json& Value, TColumnType Type) {
    if (Value.is_null())
        return true;
    switch (Type) {
    case TColumnType::Text:
        return Value.is_string();
    case TColumnType::Integer:
        return Value.is_number_integer();
    case TColumnType::Real:
        // Integers fit a Real column too, so a duration written as 65 is accepted.
        return Value.is_number();
    case TColumnType::Json:
        return true;
    }
    return false;
}

// The columns of the JSON line: all but station.
std::span<const TRecordColumn> LineColumns() {
    return RecordColumns().first(Columns.size() - 1);
}

} // namespace

std::span<const TRecordColumn> RecordColumns() {
    return Columns;
}

std::string TRecordRow::RecordId() const {
    const auto Id = Fields.find("record_id");
    // Empty when record_id is missing, null or not a string.
    return Id != Fields.end() && Id->is_string() ? Id->get<std::string>() : std::string();
}

TRecordRow RecordRow(const TDownloadRecord& Record, const std::string& Station) {
    TRecordRow Row;
    // Parsing the record's own line gives the fields in the same order the record file uses.
    Row.Fields = nlohmann::ordered_json::parse(DownloadRecordLine(Record));
    Row.Station = Station;
    return Row;
}

TRecordRow RecordRowFromLine(const std::string& Line) {
    nlohmann::ordered_json Object;
    try {
        Object = nlohmann::ordered_json::parse(Line);
    } catch (const nlohmann::json::exception&) {
        throw Exception("not a JSON object");
    }
    if (!Object.is_object())
        throw Exception("not a JSON object");
    TRecordRow Row;
    // Fields are filled in the columns' order, not the line's, and names unknown here are dropped.
    Row.Fields = nlohmann::ordered_json::object();
    for (const TRecordColumn& Column : LineColumns()) {
        const auto Field = Object.find(Column.Name);
        if (Field == Object.end()) {
            Row.Fields[Column.Name] = nullptr;
            continue;
        }
        if (!Fits(*Field, Column.Type))
            throw Exception(std::string("\"") + Column.Name + "\" has the wrong type");
        Row.Fields[Column.Name] = *Field;
    }
    // Checked after the copy, so a missing or null start_time or result is reported as absent
    // rather than as mistyped.
    for (const char* Needed : {"start_time", "result"})
        if (!Row.Fields[Needed].is_string())
            throw Exception(std::string("no \"") + Needed + "\"");
    const auto& Host = Row.Fields["host"];
    // A line with no host string gets an empty station.
    Row.Station = Host.is_string() ? Host.get<std::string>() : std::string();
    return Row;
}

std::string RecordRowLine(const TRecordRow& Row) {
    // Written field by field, so that durations keep their three decimals as the record file
    // writes them ("65.340", where a plain dump would say 65.34).
    const auto Dump = [](const nlohmann::ordered_json& Value) {
        // Invalid UTF-8 cannot come from a stored row, but never let a dump throw on it.
        return Value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string Line = "{";
    for (const TRecordColumn& Column : LineColumns()) {
        // Before the first field, Line holds only the opening brace, so commas go only between
        // fields.
        if (Line.size() > 1)
            Line += ",";
        Line += Dump(Column.Name) + ":";
        const auto Field = Row.Fields.find(Column.Name);
        if (Field == Row.Fields.end() || Field->is_null()) {
            Line += "null";
        } else if (Column.Type == TColumnType::Real && Field->is_number()) {
            char Text[64];
            // A number in a Real column is always written with three decimals: 65.34 gives 65.340,
            // and an integer 65 gives 65.000.
            std::snprintf(Text, sizeof Text, "%.3f", Field->get<double>());
            Line += Text;
        } else {
            Line += Dump(*Field);
        }
    }
    return Line + "}\n";
}
