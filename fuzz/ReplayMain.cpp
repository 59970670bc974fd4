// Runs a fuzz target over the files of the folders named on the command line, in name order,
// once each: the committed corpora (every input that ever crashed a target among them) become
// regression tests of the ordinary build, sanitizer builds included. A failing input aborts
// inside the target; this program names the file first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> Files;
    for (int i = 1; i < argc; ++i)
        for (const auto& Entry : std::filesystem::recursive_directory_iterator(argv[i]))
            if (Entry.is_regular_file())
                Files.push_back(Entry.path());
    std::sort(Files.begin(), Files.end());
    if (Files.empty()) {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }
    for (const auto& File : Files) {
        std::ifstream Stream(File, std::ios::binary);
        const std::vector<char> Bytes((std::istreambuf_iterator<char>(Stream)),
                                      std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", File.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size());
    }
    std::printf("%zu inputs replayed\n", Files.size());
    return 0;
}
