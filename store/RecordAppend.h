#pragma once

#include "core/Exception.h"

#include <string>

// A record line that could not be written: the message is "Unable to write to <file name>",
// as for every file the program writes; ErrorNumber is the system's errno of the step that
// failed, for a caller that adds the reason in its own words (strerror gives the system's).
class TRecordWriteError : public Exception {
public:
    TRecordWriteError(const std::string& FileName, int ErrorNumber)
        : Exception("Unable to write to " + FileName), FErrorNumber(ErrorNumber) {}
    int ErrorNumber() const { return FErrorNumber; }

private:
    int FErrorNumber;
};

// Appends Line (one line, ending in "\n") to FileName, creating the file when it is missing
// (not its folder); several processes and threads may append to one file at once. The line
// goes out whole in one write() on a descriptor opened with O_APPEND, so that on a local file
// system lines never interleave; the file is then flushed to the disk (fsync, and its folder's
// entry when the file is new) before the call returns. A named pipe or terminal is written
// too, but never waited for when nobody reads it, and a reader that has gone away is a
// failure, not a SIGPIPE. Raises TRecordWriteError on any failure; a line cut short by one
// (a full disk) is ended with a line break when possible, so that later lines stay whole; a
// file whose last line was cut short before (a crash) gets a line break before Line.
void AppendRecordLine(const std::string& FileName, const std::string& Line);
