#pragma once

#include <string>
#include <vector>

// Why a file could not be read, found without opening it (stat and access only, so that a named
// pipe or a device is never opened): "hint: ..." lines for the operator, empty when nothing can
// be told.
std::vector<std::string> ReadFileHints(const std::string& FileName);

// The hints for a failure message of the image reader: those of the file when the message is
// "Cannot open file <name>", else none.
std::vector<std::string> FileErrorHints(const std::string& Message);

// What kind of thing the mode describes, for messages: "a folder", "a named pipe", ...
std::string FileKindText(unsigned Mode);
