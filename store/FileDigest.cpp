#include "store/FileDigest.h"

#include "core/OpenFlags.h"

#include <QCryptographicHash>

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
    QCryptographicHash Hash(QCryptographicHash::Sha256);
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
        Hash.addData(QByteArrayView(Buffer.data(), static_cast<qsizetype>(Count)));
    }
    ::close(Fd);
    if (!Complete)
        return std::nullopt;
    return Hash.result().toHex().toStdString();
}

TRecordFile RecordFile(const std::string& FileName) {
    std::error_code Error;
    const std::filesystem::path Path = std::filesystem::absolute(FileName, Error);
    const std::string Name = Error ? FileName : Path.lexically_normal().string();
    return {Name, FileSha256(FileName)};
}
