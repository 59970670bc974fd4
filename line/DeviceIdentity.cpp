/*
 * A path's identity resolves its existing symbolic links with weakly_canonical; on error, the
 * absolute, lexically normalized path stands instead.
 */
#include "line/DeviceIdentity.h"

#include <system_error>

namespace fs = std::filesystem;

std::string PathIdentity(const fs::path& Path) {
    std::error_code Error;
    fs::path Resolved = fs::weakly_canonical(Path, Error);
    if (Error)
        Resolved = fs::absolute(Path, Error).lexically_normal();
    return "path " + Resolved.string();
}
