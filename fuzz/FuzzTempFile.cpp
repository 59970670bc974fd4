#include "FuzzTempFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace {

struct TFolder {
    std::string Path;
    TFolder() {
        const char* Base = std::getenv("TMPDIR");
        std::string Template = std::string(Base && *Base ? Base : "/tmp") + "/px80fuzz.XXXXXX";
        if (!::mkdtemp(Template.data()))
            throw std::runtime_error("cannot create a temporary folder");
        Path = Template;
    }
    ~TFolder() {
        std::error_code Ignored;
        std::filesystem::remove_all(Path, Ignored);
    }
};

} // namespace

const std::string& FuzzTempFolder() {
    static TFolder Folder;
    return Folder.Path;
}

TFuzzTempFile::TFuzzTempFile(const std::string& Name) : FPath(FuzzTempFolder() + "/" + Name) {}

void TFuzzTempFile::Write(const std::uint8_t* Data, std::size_t Size) const {
    std::FILE* File = std::fopen(FPath.c_str(), "wb");
    if (!File)
        std::abort();
    if (Size && std::fwrite(Data, 1, Size, File) != Size)
        std::abort();
    std::fclose(File);
}

void TFuzzTempFile::Write(const std::string& Text) const {
    Write(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size());
}
