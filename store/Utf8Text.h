#pragma once

#include <string>

// Byte strings as UTF-8 text, for the JSON the store writes.

// True when Text is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool IsValidUtf8(const std::string& Text);

// Text as valid UTF-8: each byte that does not belong to a well-formed sequence becomes
// U+FFFD, one for each byte.
std::string ValidUtf8(const std::string& Text);

// Each byte one character (Latin-1), in UTF-8.
std::string Latin1AsUtf8(const std::string& Bytes);
