#include "core/IniFile.h"

#include "core/Exception.h"
#include "core/FileOwner.h"
#include "core/OpenFlags.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// fopen's "x" (create, never replace) is C11 and not in every C library (Windows' msvcrt lacks
// it); O_EXCL is everywhere.
std::FILE* CreateNewFile(const std::string& Name) {
    const int Fd =
        ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | OpenBinary | OpenNoInherit, 0666);
    if (Fd < 0)
        return nullptr;
    std::FILE* File = ::fdopen(Fd, "wb");
    if (!File)
        ::close(Fd);
    return File;
}

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char C) {
    return C == ' ' || C == '\t' || C == '\r';
}

std::string_view Trim(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

// Letter case is folded for ASCII only: the names are ASCII, and a byte of another encoding
// must never turn into a different one whatever locale the process runs in.
char FoldCase(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

bool SameName(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (FoldCase(A[i]) != FoldCase(B[i]))
            return false;
    return true;
}

// The meaningful part of a line; the first line may start with a byte order mark.
std::string_view Content(const std::string& Line, bool First) {
    std::string_view Text = Line;
    if (First && Text.substr(0, Utf8Bom.size()) == Utf8Bom)
        Text.remove_prefix(Utf8Bom.size());
    return Trim(Text);
}

// "[name]" with anything after the "]"; a "[" without "]" is no header.
bool SectionHeader(std::string_view Text, std::string_view& Name) {
    if (Text.empty() || Text.front() != '[')
        return false;
    const std::size_t Close = Text.find(']');
    if (Close == std::string_view::npos)
        return false;
    Name = Trim(Text.substr(1, Close - 1));
    return true;
}

bool IsComment(std::string_view Text) {
    return !Text.empty() && (Text.front() == ';' || Text.front() == '#');
}

// "key=value": the key is what stands before the first "=", blanks taken off.
bool KeyLine(std::string_view Text, std::string_view& Key, std::string_view& Value) {
    std::string_view Ignored;
    if (Text.empty() || IsComment(Text) || SectionHeader(Text, Ignored))
        return false;
    const std::size_t Equals = Text.find('=');
    if (Equals == std::string_view::npos)
        return false;
    Key = Trim(Text.substr(0, Equals));
    Value = Trim(Text.substr(Equals + 1));
    return !Key.empty();
}

// One pair of enclosing quotes taken off a value.
std::string_view Unquoted(std::string_view Value) {
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') &&
        Value.back() == Value.front())
        Value = Value.substr(1, Value.size() - 2);
    return Value;
}

// Follows symbolic links to the file that is really written; a dangling link leads to the
// name its target will have.
fs::path FinalTarget(const fs::path& Path) {
    fs::path Current = Path;
    for (int Hops = 0; Hops < 40; ++Hops) {
        std::error_code Error;
        if (!fs::is_symlink(fs::symlink_status(Current, Error)))
            return Current;
        const fs::path Target = fs::read_symlink(Current, Error);
        if (Error)
            return Current;
        Current = Target.is_absolute() ? Target : Current.parent_path() / Target;
    }
    return Current; // a loop: opening it fails and says so
}

bool WriteAll(std::FILE* File, const std::string& Text) {
    bool Ok = std::fwrite(Text.data(), 1, Text.size(), File) == Text.size();
    Ok = std::fflush(File) == 0 && Ok;
    return std::fclose(File) == 0 && Ok;
}

} // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {
    Load();
}

void TIniFile::Load() {
    FLines.clear();
    FEndsWithNewline = false;
    FReadable = true;
    FExists = false;

    std::error_code Error;
    const fs::file_status Status = fs::status(FFileName, Error);
    if (Status.type() == fs::file_type::not_found)
        return;
    FExists = true;
    // Only a regular file is read: a FIFO would make the read wait for ever.
    if (Error || !fs::is_regular_file(Status)) {
        FReadable = false;
        return;
    }
    std::ifstream File(FFileName, std::ios::binary);
    std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    if (!File.is_open() || File.bad()) {
        FReadable = false;
        return;
    }

    std::size_t Start = 0;
    while (Start < Text.size()) {
        const std::size_t End = Text.find('\n', Start);
        if (End == std::string::npos) {
            FLines.push_back(Text.substr(Start));
            return;
        }
        FLines.push_back(Text.substr(Start, End - Start));
        Start = End + 1;
    }
    FEndsWithNewline = !Text.empty();
}

std::vector<TIniEntry> TIniFile::Entries() const {
    std::vector<TIniEntry> Result;
    std::string Section;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        const std::string_view Text = Content(FLines[i], i == 0);
        if (Text.empty() || IsComment(Text))
            continue;
        TIniEntry Entry;
        Entry.LineNumber = static_cast<int>(i + 1);
        Entry.Text = std::string(Text);
        std::string_view Name;
        std::string_view Value;
        if (SectionHeader(Text, Name)) {
            Entry.Kind = TIniEntry::ieSection;
            Section = std::string(Name);
        } else if (KeyLine(Text, Name, Value)) {
            Entry.Kind = TIniEntry::ieKey;
            Entry.Key = std::string(Name);
            Entry.Value = std::string(Unquoted(Value));
        }
        Entry.Section = Section;
        Result.push_back(std::move(Entry));
    }
    return Result;
}

std::vector<std::string> TIniFile::Keys(const std::string& Section) const {
    std::vector<std::string> Result;
    const int Header = FindSection(Section);
    if (Header < 0)
        return Result;
    for (std::size_t i = static_cast<std::size_t>(Header) + 1; i < FLines.size(); ++i) {
        const std::string_view Text = Content(FLines[i], false);
        std::string_view Name;
        std::string_view Value;
        if (SectionHeader(Text, Name))
            break;
        if (KeyLine(Text, Name, Value))
            Result.emplace_back(Name);
    }
    return Result;
}

int TIniFile::FindSection(const std::string& Section) const {
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        std::string_view Name;
        if (SectionHeader(Content(FLines[i], i == 0), Name) && SameName(Name, Section))
            return static_cast<int>(i);
    }
    return -1;
}

int TIniFile::FindKey(int Header, const std::string& Key) const {
    for (std::size_t i = static_cast<std::size_t>(Header) + 1; i < FLines.size(); ++i) {
        const std::string_view Text = Content(FLines[i], false);
        std::string_view Name;
        if (SectionHeader(Text, Name))
            return -1;
        std::string_view Value;
        if (KeyLine(Text, Name, Value) && SameName(Name, Key))
            return static_cast<int>(i);
    }
    return -1;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
    const int Header = FindSection(Section);
    const int Line = Header < 0 ? -1 : FindKey(Header, Key);
    if (Line < 0)
        return Default;
    std::string_view Name;
    std::string_view Value;
    KeyLine(Content(FLines[static_cast<std::size_t>(Line)], false), Name, Value);
    return std::string(Unquoted(Value));
}

int TIniFile::ReadInteger(const std::string& Section, const std::string& Key, int Default) const {
    const std::string Text = ReadString(Section, Key, std::string());
    std::string_view Digits = Text;
    // One sign at most: from_chars takes a "-" but no "+".
    if (!Digits.empty() && Digits.front() == '+') {
        Digits.remove_prefix(1);
        if (!Digits.empty() && Digits.front() == '-')
            return Default;
    }
    int Value = 0;
    const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value);
    if (Error != std::errc() || End != Digits.data() + Digits.size())
        return Default;
    return Value;
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int Value) {
    WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key,
                           const std::string& Value) {
    // What is on disk now is what the other lines keep.
    Load();
    if (!FReadable)
        throw Exception("Unable to write to " + FFileName);

    std::string OneLine = Value;
    for (char& C : OneLine)
        if (C == '\n' || C == '\r')
            C = ' ';
    // New lines end the way the file's first line does.
    const bool Crlf = !FLines.empty() && !FLines.front().empty() && FLines.front().back() == '\r';
    const std::string Cr = Crlf ? "\r" : "";

    const int Header = FindSection(Section);
    const int Line = Header < 0 ? -1 : FindKey(Header, Key);
    if (Line >= 0) {
        // Only the value changes: the key's spelling and the blanks around "=" stay.
        std::string& Text = FLines[static_cast<std::size_t>(Line)];
        std::size_t ValueStart = Text.find('=') + 1;
        while (ValueStart < Text.size() && (Text[ValueStart] == ' ' || Text[ValueStart] == '\t'))
            ++ValueStart;
        const bool EndsWithCr = !Text.empty() && Text.back() == '\r';
        Text = Text.substr(0, ValueStart) + OneLine + (EndsWithCr ? "\r" : "");
    } else if (Header >= 0) {
        // After the section's last entry, so that comments and blank lines before the next
        // section stay with it.
        std::size_t At = static_cast<std::size_t>(Header) + 1;
        for (std::size_t i = At; i < FLines.size(); ++i) {
            const std::string_view Text = Content(FLines[i], false);
            std::string_view Name;
            if (SectionHeader(Text, Name))
                break;
            if (!Text.empty() && !IsComment(Text))
                At = i + 1;
        }
        FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(At), Key + "=" + OneLine + Cr);
        if (At == FLines.size() - 1)
            FEndsWithNewline = true;
    } else {
        if (!FLines.empty() && !Content(FLines.back(), FLines.size() == 1).empty())
            FLines.push_back(Cr);
        FLines.push_back("[" + Section + "]" + Cr);
        FLines.push_back(Key + "=" + OneLine + Cr);
        FEndsWithNewline = true;
    }
    Store();
}

void TIniFile::Store() const {
    std::string Text;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        Text += FLines[i];
        if (i + 1 < FLines.size() || FEndsWithNewline)
            Text += '\n';
    }

    const auto Fail = [this] { throw Exception("Unable to write to " + FFileName); };
    const fs::path Target = FinalTarget(FFileName);
    std::error_code Error;
    const fs::file_status Status = fs::status(Target, Error);
    const bool Exists = Status.type() != fs::file_type::not_found;
    if (Exists && !fs::is_regular_file(Status))
        Fail();
    // A file we may not write (made read-only to keep its settings) is not replaced behind the
    // owner's back, as the rename would allow.
    if (Exists) {
        std::FILE* Probe = std::fopen(Target.string().c_str(), "rb+");
        if (!Probe)
            Fail();
        std::fclose(Probe);
    }
    const fs::path Folder = Target.parent_path();
    if (!Folder.empty() && !fs::exists(Folder, Error))
        fs::create_directories(Folder, Error);

    // A temporary file of our own beside the target, renamed over it once it is complete, so
    // that the settings file is always either the old one or the new one.
    std::random_device Random;
    fs::path Temporary;
    std::FILE* File = nullptr;
    int OpenError = 0;
    std::string Hidden(1, '.');
    Hidden += Target.filename().string();
    for (int Attempt = 0; Attempt < 16 && !File; ++Attempt) {
        char Suffix[16];
        std::snprintf(Suffix, sizeof Suffix, ".%08x", static_cast<unsigned>(Random()));
        std::string Name = Hidden;
        Name.append(Suffix);
        Temporary = Folder / Name;
        errno = 0;
        File = CreateNewFile(Temporary.string());
        OpenError = errno;
        if (!File && OpenError != EEXIST)
            break;
    }
    // A folder we may not write to (or, sticky, may not replace others' files in), holding a
    // file we may write: the file is written in place.
    const auto WriteInPlace = [&](int Reason) {
        if (!Exists || (Reason != EACCES && Reason != EPERM))
            return false;
        std::FILE* InPlace = std::fopen(Target.string().c_str(), "wb");
        return InPlace && WriteAll(InPlace, Text);
    };
    if (!File) {
        if (WriteInPlace(OpenError))
            return;
        Fail();
    }
    if (!WriteAll(File, Text)) {
        fs::remove(Temporary, Error);
        Fail();
    }
    // The new file takes the place of the old one with its owner (root rewriting a user's
    // settings must not take them from the user) and its mode; the owner first, since a change
    // of owner may clear mode bits.
    if (Exists)
        KeepFileOwner(Target, Temporary);
    if (Exists)
        fs::permissions(Temporary, Status.permissions(), fs::perm_options::replace, Error);
    fs::rename(Temporary, Target, Error);
    if (Error) {
        const int Reason = Error.value();
        fs::remove(Temporary, Error);
        if (WriteInPlace(Reason))
            return;
        Fail();
    }
}
