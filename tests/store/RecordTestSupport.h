#pragma once

// Reading record files back as a reader of the log would: line by line, each one JSON.

#include "tests/core/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace recordtest {

// Every field of a record line, in the order it is written.
inline const std::vector<std::string> RecordKeys = {
    "start_time",
    "end_time",
    "host",
    "port",
    "device",
    "speed",
    "program_file",
    "program_sha256",
    "language_files",
    "checksum",
    "software_id",
    "accepted_id",
    "boot_version",
    "result",
    "error_code",
    "error_text",
    "duration_seconds",
    "pages_programmed",
    "pages_verified",
    "unit",
    "mode",
    "job_name",
    "job_sha256",
    "after_lines_error",
    "restored_from",
    "record_id",
    "run_id",
    "unit_data",
};

// The JSON object of one line; an empty object (and a test failure) when it is none.
inline nlohmann::json ParseLine(const std::string& Line) {
    nlohmann::json Object;
    try {
        Object = nlohmann::json::parse(Line);
    } catch (const nlohmann::json::parse_error& E) {
        ADD_FAILURE() << E.what() << " in: " << Line.substr(0, 200);
    }
    EXPECT_TRUE(Object.is_object());
    return Object.is_object() ? Object : nlohmann::json::object();
}

inline std::string ReadFile(const std::string& Name) {
    std::ifstream File(Name, std::ios::binary);
    std::stringstream Text;
    Text << File.rdbuf();
    return Text.str();
}

// The lines of a file, each without its "\n"; a last line without one is a line too.
inline std::vector<std::string> FileLines(const std::string& Name) {
    const std::string Text = ReadFile(Name);
    std::vector<std::string> Lines;
    std::string::size_type Start = 0;
    while (Start < Text.size()) {
        std::string::size_type End = Text.find('\n', Start);
        if (End == std::string::npos)
            End = Text.size();
        Lines.push_back(Text.substr(Start, End - Start));
        Start = End + 1;
    }
    return Lines;
}

} // namespace recordtest
