#pragma once

#include <string>

// Six letters and digits at random, for the name of a temporary file beside its target: two
// writers of one file, in one process or two, never pick the same name but by rare chance,
// and a clash then fails the create rather than sharing a file.
std::string RandomSuffix();
