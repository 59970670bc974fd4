#pragma once

#include <string>

// A random (version 4) UUID in its usual text form, lower case: "3f2b…-…". Records take one
// each, and each run of a station, a gang or a command one more, so that records from many
// stations and runs stay apart in one file or database.
std::string NewUuid();
