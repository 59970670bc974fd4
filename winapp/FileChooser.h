#pragma once

#include <string>
#include <vector>

#include <windows.h>

// The system's file-open dialog (GetOpenFileNameW), existing files only, with one filter entry
// (its description and its pattern): the chosen full paths as UTF-8, in the order it lists
// them; empty when cancelled.
std::vector<std::string> ChooseFiles(HWND Owner, const std::string& Title,
                                     const std::wstring& Description, const std::wstring& Pattern,
                                     bool MultiSelect);
