#pragma once

#include <string>

// The text the window's general error box shows for a message: a full stop is added when the
// last character comes after "." in character order.
std::string GeneralErrorText(const std::string& Message);
