/*
 * Turns the seven ID cells of an image into text and looks that text up in a table of comma-joined
 * lines. ImageID builds the ID text. FindSoftwareIDs splits each line with SplitSoftwareIDs and
 * compares the items with SameSoftwareID. IsSoftwareIDText checks only the shape of an ID that was
 * typed in.
 */
#include "image/SoftwareIds.h"

#include <cctype>
#include <cstdio>

const std::vector<std::string> SupportedSoftwareIDs = {
    "FF-FF-FF-FF-FF-FF-FF,A3-5C-19-2E-00-07-00,C1-2F-92-4C-14-54-31",
    "FF-FF-FF-FF-FF-FF-FF,F0-0B-33-1C-65-45-58,A3-5C-19-2E-52-00-6B",
    "FF-FF-FF-FF-FF-FF-FF,C4-4E-56-35-62-55-47",
    "FF-FF-FF-FF-FF-FF-FF,A3-5C-19-77-0D-00-6B",
    "FF-FF-FF-FF-FF-FF-FF,D1-0A-86-40-73-65-57",
};

std::string ImageID(const TBinaryImage& Image) {
    std::string ID;
    ID.reserve(3 * SoftwareIdAddresses.size());
    for (const std::uint32_t Address : SoftwareIdAddresses) {
        // Room for two digits and the terminating zero.
        char Pair[4];
        std::snprintf(Pair, sizeof Pair, "%02X", static_cast<unsigned>(Image.ByteAt(Address)));
        if (!ID.empty())
            ID += '-';
        ID += Pair;
    }
    return ID;
}

std::vector<std::string> SplitSoftwareIDs(const std::string& Line) {
    // Only codes 1..32 count as blanks: the zero character counts as item text, and the unsigned
    // cast keeps bytes above 127 out.
    auto Blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
    std::vector<std::string> Items;
    std::size_t i = 0;
    const std::size_t n = Line.size();
    while (i < n && Blank(Line[i]))
        ++i;
    while (i < n) {
        const std::size_t First = i;
        while (i < n && !Blank(Line[i]) && Line[i] != ',')
            ++i;
        Items.push_back(Line.substr(First, i - First));
        while (i < n && Blank(Line[i]))
            ++i;
        // "A,,B" gives A, an empty item and B, and "A," gives A and an empty item. "A, " gives
        // only A, because the blank after the comma is skipped before the end test.
        if (i < n && Line[i] == ',') {
            ++i;
            if (i == n)
                Items.emplace_back(); // a trailing comma ends an empty last item
            while (i < n && Blank(Line[i]))
                ++i;
        }
    }
    return Items;
}

bool SameSoftwareID(const std::string& A, const std::string& B) {
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(A[i]);
        unsigned char b = static_cast<unsigned char>(B[i]);
        // Only a..z are folded, so bytes outside ASCII must match exactly.
        if (a >= 'a' && a <= 'z')
            a = static_cast<unsigned char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = static_cast<unsigned char>(b - 'a' + 'A');
        if (a != b)
            return false;
    }
    return true;
}

TSoftwareIDMatch FindSoftwareIDs(const std::string& ID, const std::vector<std::string>& Table) {
    TSoftwareIDMatch Match{-1, {}};
    for (std::size_t Line = 0; Line < Table.size(); ++Line) {
        Match.IDs = SplitSoftwareIDs(Table[Line]);
        for (const std::string& Item : Match.IDs)
            if (SameSoftwareID(Item, ID)) {
                Match.Line = static_cast<int>(Line);
                return Match;
            }
    }
    return Match;
}

bool IsSoftwareIDText(const std::string& Text) {
    if (Text.size() != 20)
        return false;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        // Positions 2, 5, .. 17 hold the dashes. The other fourteen positions hold hex digits of
        // either case.
        if (i % 3 == 2) {
            if (Text[i] != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(Text[i]))) {
            return false;
        }
    }
    return true;
}
