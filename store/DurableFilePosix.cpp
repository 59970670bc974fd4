#include "store/DurableFile.h"

#include "core/Exception.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(int Error) {
    return std::strerror(Error);
}

void SyncFolder(const std::string& Folder) {
    const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0)
        throw Exception("Cannot open folder " + Folder + ": " + Reason(errno));
    const int Result = ::fsync(Fd);
    const int Error = errno;
    ::close(Fd);
    // Some file systems cannot sync a folder at all; what they can do is all there is.
    if (Result != 0 && Error != EINVAL && Error != ENOTSUP)
        throw Exception("Cannot sync folder " + Folder + ": " + Reason(Error));
}

} // namespace

std::string FolderOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of('/');
    if (Slash == std::string::npos)
        return ".";
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string NameOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

void MakeFolderDurably(const std::string& Folder) {
    struct stat Info {};
    if (::stat(Folder.c_str(), &Info) == 0) {
        if (!S_ISDIR(Info.st_mode))
            throw Exception("Cannot make folder " + Folder + ": " + Reason(ENOTDIR));
        return;
    }
    if (errno != ENOENT)
        throw Exception("Cannot make folder " + Folder + ": " + Reason(errno));
    const std::string Parent = FolderOf(Folder);
    if (Parent != Folder)
        MakeFolderDurably(Parent);
    if (::mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw Exception("Cannot make folder " + Folder + ": " + Reason(errno));
    SyncFolder(Parent);
}

void WriteFileDurably(const std::string& Folder, const std::string& Name, const std::string& Data) {
    const std::string Target = Folder + "/" + Name;
    std::string Template = Folder + "/." + Name + ".XXXXXX";
    std::vector<char> Buffer(Template.begin(), Template.end());
    Buffer.push_back('\0');
    const int Fd = ::mkostemp(Buffer.data(), O_CLOEXEC); // mode 0600
    if (Fd < 0)
        throw Exception("Cannot write " + Target + ": " + Reason(errno));
    const std::string Temporary(Buffer.data());
    auto Fail = [&](int Error) {
        ::close(Fd);
        ::unlink(Temporary.c_str());
        throw Exception("Cannot write " + Target + ": " + Reason(Error));
    };
    // A file replaced keeps its owner (for root) and its mode.
    struct stat Old {};
    if (::stat(Target.c_str(), &Old) == 0 && S_ISREG(Old.st_mode)) {
        if (::geteuid() == 0)
            (void)!::fchown(Fd, Old.st_uid, Old.st_gid);
        ::fchmod(Fd, Old.st_mode & 07777);
    }
    std::size_t Done = 0;
    while (Done < Data.size()) {
        const ssize_t N = ::write(Fd, Data.data() + Done, Data.size() - Done);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        Done += static_cast<std::size_t>(N);
    }
    if (::fsync(Fd) != 0)
        Fail(errno);
    if (::close(Fd) != 0) {
        const int Error = errno;
        ::unlink(Temporary.c_str());
        throw Exception("Cannot write " + Target + ": " + Reason(Error));
    }
    if (::rename(Temporary.c_str(), Target.c_str()) != 0) {
        const int Error = errno;
        ::unlink(Temporary.c_str());
        throw Exception("Cannot write " + Target + ": " + Reason(Error));
    }
    SyncFolder(Folder);
}

bool RemoveFileDurably(const std::string& Folder, const std::string& Name, bool MayBeMissing) {
    const std::string Target = Folder + "/" + Name;
    if (::unlink(Target.c_str()) != 0) {
        if (!(MayBeMissing && errno == ENOENT))
            throw Exception("Cannot remove " + Target + ": " + Reason(errno));
        return false;
    }
    SyncFolder(Folder);
    return true;
}
