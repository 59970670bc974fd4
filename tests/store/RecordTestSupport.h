#pragma once

// Reading record files back as a reader of the log would: line by line, each one JSON.

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    "mode",
    "job_name",
    "job_sha256",
};

// The JSON object of one line; an empty object (and a test failure) when it is none.
inline QJsonObject ParseLine(const std::string& Line) {
    QJsonParseError Error{};
    const QJsonDocument Document = QJsonDocument::fromJson(QByteArray::fromStdString(Line), &Error);
    EXPECT_EQ(Error.error, QJsonParseError::NoError)
        << Error.errorString().toStdString() << " in: " << Line.substr(0, 200);
    EXPECT_TRUE(Document.isObject());
    return Document.object();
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

// A folder of the test's own, removed at the end.
struct TTempFolder {
    QTemporaryDir Dir;
    std::string Path(const std::string& Name) const {
        return Dir.filePath(QString::fromStdString(Name)).toStdString();
    }
};

} // namespace recordtest
