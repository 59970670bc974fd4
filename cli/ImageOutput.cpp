#include "cli/ImageOutput.h"

#include "core/Exception.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Writes Bytes to FileName through a temporary file beside it, so that a failed write never
// leaves half a file under the name asked for.
void WriteWholeFile(const std::string& FileName, const std::string& Bytes) {
    const std::string Failure = "Unable to write to " + FileName;
    std::string Temporary = FileName + ".XXXXXX";
    std::vector<char> Template(Temporary.begin(), Temporary.end());
    Template.push_back('\0');
    const int Fd = ::mkstemp(Template.data());
    if (Fd < 0)
        throw Exception(Failure);
    Temporary = Template.data();
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    bool Ok = ::fchmod(Fd, 0666 & ~Mask) == 0;
    std::size_t Done = 0;
    while (Ok && Done < Bytes.size()) {
        const ssize_t Got = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            Ok = false;
        else
            Done += static_cast<std::size_t>(Got);
    }
    if (::close(Fd) != 0)
        Ok = false;
    if (Ok && ::rename(Temporary.c_str(), FileName.c_str()) != 0)
        Ok = false;
    if (!Ok) {
        ::unlink(Temporary.c_str());
        throw Exception(Failure);
    }
}

} // namespace

void WriteIntelHexFile(const TBinaryImage& Image, const std::string& FileName) {
    WriteWholeFile(FileName, IntelHexText(Image));
}

void WriteBinaryFile(const TBinaryImage& Image, std::uint32_t First, std::uint32_t Last,
                     const std::string& FileName) {
    std::string Bytes;
    Bytes.reserve(Last - First + 1);
    for (std::uint64_t Address = First; Address <= Last; ++Address)
        Bytes += static_cast<char>(Image.ByteAt(static_cast<std::uint32_t>(Address)));
    WriteWholeFile(FileName, Bytes);
}
