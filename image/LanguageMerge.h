#pragma once

#include "image/BinaryImage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Language merging: builds the program image from a program file and up to seven
// language files. Free of any GUI: the program file dialog and the command line both call
// LoadImage and show its progress lines through a TLogSink.

// The program image: 0xA0000..0xFFFFF.
constexpr std::uint32_t ProgramImageStart = 0xA0000;
constexpr std::uint32_t ProgramImageSize = 0x60000;
// Seven 32-bit little-endian pointers to the language blocks; slot 0 is the default language.
constexpr std::uint32_t LanguageTableAddress = 0xFEFE0;
constexpr std::uint32_t LanguageSlotCount = 7;
// The image checksum word, recomputed by every merge.
constexpr std::uint32_t ChecksumAddress = 0xFEFFE;
// A language file is read into an image 0..0x7FFF.
constexpr std::uint32_t LanguageImageSize = 0x8000;

// The log the merge writes its progress lines to (the main window's InfoBox, a terminal, a
// test's list).
class TLogSink {
public:
    virtual ~TLogSink() = default;
    virtual void Clear() = 0;
    virtual void Append(const std::string& Line) = 0;
};

// A log that keeps its lines in a list (tests, the command line).
class TLogLines : public TLogSink {
public:
    void Clear() override { Lines.clear(); }
    void Append(const std::string& Line) override { Lines.push_back(Line); }
    std::vector<std::string> Lines;
};

// The two compatibility levels of a language, inclusive.
struct TLanguageBounds {
    std::uint32_t LowerBound;
    std::uint32_t UpperBound;
};

// Builds the program image of ProgramFileName into Image, replacing its languages by the
// language files, in list order, when there are any. Clears Log first and appends
// "Reading <name>" for each file it opens. On any failure Image is left empty (its previous
// image was already destroyed) and the exception passes on.
void LoadImage(const std::string& ProgramFileName,
               const std::vector<std::string>& LanguageFileNames,
               std::unique_ptr<TBinaryImage>& Image, TLogSink& Log);

// Reads the two decimal bounds of the language that the table slot at SlotAddress points to.
// Raises "No default language in place." for an empty slot.
TLanguageBounds ReadLanguageBounds(const TBinaryImage& Image, std::uint32_t SlotAddress);

// Clears every language block and table slot, and the two bytes after the table. A table
// with a pointer outside the image, or at or above the table, is refused before anything is
// cleared.
void RemoveLanguages(TBinaryImage& Image, std::uint32_t TableAddress);

// Reads one language file, places it below PlacementAddress on a 16-byte boundary, registers
// it in the slot at SlotAddress and checks it against SoftwareLevel. PlacementAddress and
// SlotAddress are advanced for the next language.
void MergeLanguage(TBinaryImage& Image, const std::string& LanguageFileName,
                   std::uint32_t& PlacementAddress, std::uint32_t& SlotAddress,
                   std::uint32_t SoftwareLevel, TLogSink& Log);

// Recomputes the checksum word at ChecksumAddress over 0xA0000 up to the byte below it.
void UpdateChecksum(TBinaryImage& Image);

// The part of Path after its last '/' or '\\' (the whole path when it has neither).
std::string ExtractName(const std::string& Path);
