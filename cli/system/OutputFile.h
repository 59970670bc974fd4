#pragma once

#include "core/Exception.h"
#include "image/BinaryImage.h"
#include "image/HexWriter.h"

#include <cstdint>
#include <functional>
#include <string>

// A failure to write an output file: the message is "Unable to write to <file>" (or "standard
// output"), Reason says why in the operator's words ("the folder x does not exist", ...).
class TOutputError : public Exception {
public:
    TOutputError(std::string Message, std::string Reason)
        : Exception(std::move(Message)), FReason(std::move(Reason)) {}
    const std::string& Reason() const { return FReason; }

private:
    std::string FReason;
};

// Writes Bytes to FileName. What the name leads to, after following symbolic links, decides:
// - a regular file or a name that does not exist yet is replaced atomically: the bytes go to a
//   temporary file beside it, which is flushed to the disk and then renamed over it. A new file
//   gets the mode the umask gives it; a replaced file keeps its mode;
// - anything else (a terminal, a named pipe, a character device) is written in place, never
//   replaced;
// - a folder is refused;
// - "-" is standard output; "/dev/stdout", "/dev/stderr", "/dev/fd/N" and "/proc/self/fd/N"
//   are the descriptors they name, written where they stand (a file opened for appending is
//   appended to).
// A stop (SIGINT, SIGTERM or SIGHUP; Ctrl-C or Ctrl-Break, a closed console on Windows) while the
// bytes are written ends the program with exit code 130,
// after removing the temporary file: a half-written output is never left behind. Raises
// TOutputError; on failure the target is unchanged and no temporary file is left.
void WriteOutputFile(const std::string& FileName, const std::string& Bytes);

// True for "-" and the names of descriptor 1 above: the output is standard output.
bool IsStandardOutputName(const std::string& FileName);

// The written cells of Image as Intel HEX (IntelHexText), written as above.
void WriteIntelHexFile(const TBinaryImage& Image, const std::string& FileName);

// The bytes of First..Last, unwritten cells as FF, as a raw binary file, written as above.
void WriteBinaryFile(const TBinaryImage& Image, std::uint32_t First, std::uint32_t Last,
                     const std::string& FileName);

// For tests: called after each piece of the output is written (at most 64 KiB each), with the
// name of the file being written (the temporary file when there is one). The program never
// sets it.
void SetOutputProgressHook(std::function<void(const std::string& Written)> Hook);

// Calls the hook above, from the system's writer (OutputFilePosix.cpp, OutputFileWin32.cpp).
void OutputPieceWritten(const std::string& Written);
