#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// A folder of the test's own under the system's temporary folder, removed with everything in
// it at the end.
class TTempFolder {
public:
    TTempFolder() {
        std::string Template =
            (std::filesystem::temp_directory_path() / "px80-core-test-XXXXXX").string();
        if (!::mkdtemp(Template.data()))
            throw std::runtime_error("mkdtemp failed");
        FPath = Template;
    }
    ~TTempFolder() {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::string Path(const std::string& Name = std::string()) const {
        return Name.empty() ? FPath : FPath + "/" + Name;
    }
    // Writes Text as it is and returns the full name.
    std::string Write(const std::string& Name, const std::string& Text) const {
        std::ofstream File(Path(Name), std::ios::binary | std::ios::trunc);
        File << Text;
        if (!File)
            throw std::runtime_error("cannot write " + Path(Name));
        return Path(Name);
    }
    std::string Read(const std::string& Name) const {
        std::ifstream File(Path(Name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
    }
    // The names in a folder of ours, sorted: shows files left behind.
    std::vector<std::string> Entries(const std::string& Sub = std::string()) const {
        std::vector<std::string> Names;
        for (const auto& Entry : std::filesystem::directory_iterator(Path(Sub)))
            Names.push_back(Entry.path().filename().string());
        std::sort(Names.begin(), Names.end());
        return Names;
    }

private:
    std::string FPath;
};
