#pragma once

#include "cli/CommandLine.h"

#include "image/BinaryImage.h"
#include "job/UnitDataJob.h"

#include <string>

// Unit data in 'job create' and 'job show': the options, and the checks against the job's
// image that are made before any port opens. Each refusal is a TUsageError (exit 2).

// --unit-data-address, -format, -start, -step, -end, -counter and -file.
void AddUnitDataOptions(TCommandLine& Line);

// The unit data that Line's options give, as a job made in JobFolder keeps it: the list file
// named as the job names its files, with the SHA-256 of what it holds. Empty when no option is
// given. Raises TUsageError naming the option for anything refused, the list file's lines
// included; JobName is the pool's name when --unit-data-counter is absent.
TUnitDataKeys UnitDataFromOptions(const TCommandLine& Line, const std::string& JobFolder,
                                  const std::string& JobName);

// Why Unit cannot go into Image, the image that the job programs, or empty. The text names the
// first cell refused. ProgramFile: for an image merged from language files, the program file,
// whose own languages the merge cleared; empty otherwise.
std::string UnitDataPlaceProblem(const TUnitDataDefinition& Unit, const TBinaryImage& Image,
                                 const std::string& ProgramFile);

// One line on the unit data, for job show: the format, the address and where the values come
// from; ListValues is the number of values of a list file.
std::string UnitDataSummary(const TUnitDataDefinition& Unit, std::size_t ListValues);

// Whether a job whose Database= is Database sends its records to SQLite: a sqlite: file, or
// none given (the default database is the PC's SQLite file).
bool RecordsGoToSqlite(const std::string& Database);
