#include "app/VersionInfo.h"

#include "app/VersionData.h"

#include <cstring>

// Layout: a sequence of "path\0value\0" pairs.
std::vector<char> MakeVersionBlock(const std::vector<std::pair<std::string, std::string>>& Values) {
    std::vector<char> Block;
    for (const auto& [Path, Value] : Values) {
        Block.insert(Block.end(), Path.begin(), Path.end());
        Block.push_back('\0');
        Block.insert(Block.end(), Value.begin(), Value.end());
        Block.push_back('\0');
    }
    return Block;
}

std::vector<char> ProgramVersionBlock() {
    const std::string Table = std::string("\\StringFileInfo\\") + VersionTranslation + "\\";
    return MakeVersionBlock({
        {Table + "CompanyName", PX80_VERSION_COMPANY_NAME},
        {Table + "ProductName", PX80_VERSION_PRODUCT_NAME},
        {Table + "PartNumber", PX80_VERSION_PART_NUMBER},
        {Table + "FileVersion", PX80_VERSION_FILE_VERSION},
        {Table + "LegalCopyright", PX80_VERSION_LEGAL_COPYRIGHT},
    });
}

TVersionBlockSource ProgramVersionSource() {
    return [] { return std::optional<std::vector<char>>(ProgramVersionBlock()); };
}

bool VerQueryValue(const std::vector<char>& Block, const std::string& SubBlock,
                   std::string& Value) {
    std::size_t Position = 0;
    auto NextText = [&](std::string& Text) {
        if (Position >= Block.size())
            return false;
        std::size_t End = Position;
        while (End < Block.size() && Block[End] != '\0')
            ++End;
        Text.assign(Block.data() + Position, End - Position);
        Position = End + 1;
        return true;
    };
    std::string Path, Text;
    while (NextText(Path)) {
        if (!NextText(Text))
            return false;
        if (Path == SubBlock) {
            Value = Text;
            return true;
        }
    }
    return false;
}
