#pragma once

#include <memory>
#include <string>

class QSettings;

// The settings file next to the executable: the executable's path with its extension replaced
// by ".ini", or ".ini" appended when it has none (px80flash -> px80flash.ini, X.exe -> X.ini).
std::string SettingsFileName(const std::string& ExecutablePath);

// Single-key access to an INI file, opened for one burst of reads or writes.
class TIniFile {
public:
    explicit TIniFile(const std::string& FileName);
    ~TIniFile();

    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return FFileName; }

    // A missing key or file, or a value that is not a decimal integer, gives Default.
    int ReadInteger(const std::string& Section, const std::string& Key, int Default) const;
    // A missing key gives Default.
    std::string ReadString(const std::string& Section, const std::string& Key,
                           const std::string& Default) const;
    // Writes the key to the file at once; raises "Unable to write to <file name>" when the file
    // cannot be written.
    void WriteInteger(const std::string& Section, const std::string& Key, int Value);

private:
    std::string FFileName;
    std::unique_ptr<QSettings> FSettings;
};
