#pragma once

#include <string>
#include <vector>

// Single-key access to an INI settings file, with the manners of the Windows profile routines
// the settings were first kept with, so that a file an operator edited by hand keeps working:
// - section and key names match without regard to letter case; the first matching section,
//   and the first matching key inside it, count;
// - a write changes only the line of its key, or adds the key to its section (the section is
//   added at the end of the file when missing); comments, blank lines, the order of sections
//   and keys, line ends and every other line, malformed ones included, stay as they are;
// - a line that is neither a section header nor "key=value" is carried along and otherwise
//   ignored (its section goes on past it).
// The file is read when the object is made and again before each write.
// One meaningful line of an INI file, for readers that take a file as a whole and must refuse
// what they do not know (blank lines and comments are left out).
struct TIniEntry {
    enum TKind { ieSection, ieKey, ieMalformed };
    TKind Kind = ieMalformed;
    int LineNumber = 0;  // from 1
    std::string Section; // the section's name (a header) or the one the key stands in, blanks
                         // taken off; empty before the first header
    std::string Key;     // ieKey: the key as written, blanks taken off
    std::string Value;   // ieKey: as ReadString gives it
    std::string Text;    // the line, blanks around it taken off
};

class TIniFile {
public:
    explicit TIniFile(std::string FileName);

    const std::string& FileName() const { return FFileName; }

    // A missing file, section or key, or a value that is not a decimal integer, gives Default.
    int ReadInteger(const std::string& Section, const std::string& Key, int Default) const;
    // The value with blanks around it taken off, and one pair of enclosing quotes; a missing
    // file, section or key gives Default.
    std::string ReadString(const std::string& Section, const std::string& Key,
                           const std::string& Default) const;

    // Write one key and store the whole file at once: written to a temporary file in the
    // target's folder and renamed over it, keeping the file's mode; a settings file that is a
    // symbolic link stays one and its target is written. Missing folders of the path are made.
    // Raises "Unable to write to <file name>" when the file cannot be written, or when it exists
    // but could not be read (writing it then would lose its other lines). A line break in
    // Value is written as a blank: a value is one line.
    void WriteInteger(const std::string& Section, const std::string& Key, int Value);
    void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);

    // Whether the file was there and could be read when it was last read.
    bool Exists() const { return FExists; }
    bool Readable() const { return FReadable; }
    // Every section header, key line and malformed line, in file order. A malformed line is
    // one that is neither a header nor "key=value" with a key: a "[" without "]", a line
    // without "=", or "=value". A header with text after its "]" counts as a header, as in
    // the reads above.
    std::vector<TIniEntry> Entries() const;
    // The keys of the first section called Section (any letter case), in file order,
    // duplicates included.
    std::vector<std::string> Keys(const std::string& Section) const;

private:
    void Load();
    void Store() const;
    // Index of the section's header line, or -1.
    int FindSection(const std::string& Section) const;
    // Index of the key's line in the section whose header is at Header, or -1.
    int FindKey(int Header, const std::string& Key) const;

    std::string FFileName;
    std::vector<std::string> FLines; // without their '\n'; a '\r' before it stays
    bool FEndsWithNewline = false;
    bool FReadable = true; // false: the file exists but could not be read
    bool FExists = false;
};
