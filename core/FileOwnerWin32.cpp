#include "core/FileOwner.h"

void KeepFileOwner(const std::filesystem::path&, const std::filesystem::path&) {}
