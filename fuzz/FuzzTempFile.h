#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file in a private temporary folder that a fuzz target rewrites on every input: the readers
// under test take file names, not buffers.
class TFuzzTempFile {
public:
    explicit TFuzzTempFile(const std::string& Name);
    const std::string& Path() const { return FPath; }
    void Write(const std::uint8_t* Data, std::size_t Size) const;
    void Write(const std::string& Text) const;

private:
    std::string FPath;
};

// The private folder, created once per process and removed at exit.
const std::string& FuzzTempFolder();
