#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The program's version-information block: string tables keyed by sub-block paths such as
// "\StringFileInfo\080904E4\ProductName", each value ending with a zero byte. The values are
// build-time data, set once for the whole build.

// The translation whose string table the about box reads (English (United Kingdom), code page
// 1252).
constexpr const char* VersionTranslation = "080904E4";

// Builds a block from (sub-block path, value) pairs.
std::vector<char> MakeVersionBlock(const std::vector<std::pair<std::string, std::string>>& Values);

// The running program's own block (its values under VersionTranslation).
std::vector<char> ProgramVersionBlock();

// Where the about box gets the block from: the block, or nothing when it cannot be read.
using TVersionBlockSource = std::function<std::optional<std::vector<char>>()>;
TVersionBlockSource ProgramVersionSource();

// Looks SubBlock up in Block; true and its text up to the terminating zero when found.
bool VerQueryValue(const std::vector<char>& Block, const std::string& SubBlock, std::string& Value);
