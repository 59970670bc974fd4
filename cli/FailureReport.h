#pragma once

#include "cli/console/Console.h"

#include <exception>

// How the command line tells a failure on stderr.

// The text of a failure as the window's general error box shows it, then "hint: " lines with
// the reason where one can be told (a file that cannot be read or written).
void ReportFailure(TSessionOutput& Output, const std::exception& Error);

// A file that a session could not read, as the session tells it: the reader's text as it is,
// then the hints.
void ReportReadFailure(TSessionOutput& Output, const std::exception& Error);
