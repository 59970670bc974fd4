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
};
