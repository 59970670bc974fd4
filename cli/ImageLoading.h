#pragma once

#include "cli/ArgumentChecks.h"
#include "cli/console/Console.h"
#include "line/ProgressLog.h"

#include "image/BinaryImage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The images the commands build outside a download (info, build, job), their failures told on
// stderr.

// Builds the program image as File > Open does, writing the "Reading " lines to Log. On failure
// the window's general error text and its hints go to stderr and the result is empty.
std::unique_ptr<TBinaryImage> BuildProgramImage(const TProgramFiles& Files, TConsole& Console,
                                                TProgressLog& Log);

// The same, with the software IDs of the image's line of the supported-ID table into IDs. An
// ID in no line is refused on stderr and the result is empty.
std::unique_ptr<TBinaryImage> BuildProgramImage(const TProgramFiles& Files, TConsole& Console,
                                                TProgressLog& Log, std::vector<std::string>& IDs);

// A plain HEX file over the window First..Last, read as a session reads it for --range. On
// failure the reader's text and its hints go to stderr, as a session shows them, and the
// result is empty.
std::unique_ptr<TBinaryImage> LoadRangeImage(const std::string& FileName, std::uint32_t First,
                                             std::uint32_t Last, TConsole& Console);
