#pragma once

#include "cli/console/Console.h"
#include "line/ProgressLog.h"

#include "image/BinaryImage.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What the commands share: image building, checks of their arguments, failure reports.

// A program file and up to seven language files, as the positional arguments give them.
struct TProgramFiles {
    std::string Program;
    std::vector<std::string> Languages;
};
// Raises TUsageError when there is no program file or too many language files.
TProgramFiles ProgramFiles(const std::vector<std::string>& Positional);

// Builds the program image as File > Open does, writing the "Reading " lines to Log. On failure
// the window's general error text and its hints go to stderr and the result is empty.
std::unique_ptr<TBinaryImage> BuildProgramImage(const TProgramFiles& Files, TConsole& Console,
                                                TProgressLog& Log);

// The same, for a download: also the software IDs of the image's line of the supported-ID
// table into IDs. An ID in no line is refused on stderr and the result is empty.
std::unique_ptr<TBinaryImage> BuildProgramImage(const TProgramFiles& Files, TConsole& Console,
                                                TProgressLog& Log, std::vector<std::string>& IDs);

// The text of a failure as the window's general error box shows it, then "hint: " lines with
// the reason where one can be told (a file that cannot be read or written).
void ReportFailure(TConsole& Console, const std::exception& Error);

// --id values, checked; FF-FF-FF-FF-FF-FF-FF when none is given.
std::vector<std::string> CheckedIDs(const std::vector<std::string>& IDs);

// --range START-END, checked for its form and order (TUsageError otherwise).
std::pair<std::uint32_t, std::uint32_t> CheckedRange(const std::string& Text);

// Raises TUsageError unless First..Last lies in the device's flash, 0xA0000..0xFFFFF. What is
// named in the message: the option(s) that gave the range.
void CheckInsideFlash(std::uint32_t First, std::uint32_t Last, const std::string& What);

// Whether First..Last lies in the device's flash, 0xA0000..0xFFFFF.
bool InsideFlash(std::uint32_t First, std::uint32_t Last);

// A plain HEX file over the window First..Last, read as a session reads it for --range. On
// failure the reader's text and its hints go to stderr, as a session shows them, and the
// result is empty.
std::unique_ptr<TBinaryImage> LoadRangeImage(const std::string& FileName, std::uint32_t First,
                                             std::uint32_t Last, TConsole& Console);

// Bytes the session's bar stands for over Start..End: the whole image on the whole-flash path,
// else the touched blocks (the work image of the block path).
std::uint64_t DownloadBarTotal(std::uint32_t Start, std::uint32_t End);
// The same for a read of the device: the whole pages that cover Start..End.
std::uint64_t ReadBarTotal(std::uint32_t Start, std::uint32_t End);
