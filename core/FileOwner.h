#pragma once

#include <filesystem>

// Gives To the owner and group of From, where this process may (root may; others can keep only
// what they have). Nothing on Windows, where a file's rights come from its folder.
void KeepFileOwner(const std::filesystem::path& From, const std::filesystem::path& To);
