#include "store/FileDigest.h"

#include "core/OpenFlags.h"
#include "store/Sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

// Paths stay byte strings throughout: a file name that is not UTF-8 is still read and named.

std::optional<std::string> FileSha256(const std::string& FileName) {
    int Fd;
    do
        Fd = ::open(FileName.c_str(), O_RDONLY | OpenBinary | OpenNoInherit);
    while (Fd < 0 && errno == EINTR);
    if (Fd < 0)
        return std::nullopt;
    TSha256 Hash;
    std::vector<char> Buffer(64 * 1024);
    bool Complete = false;
    for (;;) {
        const ssize_t Count = ::read(Fd, Buffer.data(), Buffer.size());
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count <= 0) {
            Complete = Count == 0; // a folder, or a read error, gives no digest
            break;
        }
        Hash.Add(Buffer.data(), static_cast<std::size_t>(Count));
    }
    ::close(Fd);
    if (!Complete)
        return std::nullopt;
    return Hash.HexDigest();
}

TRecordFile RecordFile(const std::string& FileName) {
    std::error_code Error;
    const std::filesystem::path Path = std::filesystem::absolute(FileName, Error);
    const std::string Name = Error ? FileName : Path.lexically_normal().string();
    return {Name, FileSha256(FileName)};
}
