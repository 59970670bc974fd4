#include "store/BackupLeftovers.h"

#include "core/Exception.h"
#include "store/DurableFile.h"
#include "store/LeftoverChecks.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* Prefix = "px80-backup-";

bool EndsWith(const std::string& Text, const std::string& End) {
    return Text.size() >= End.size() &&
           Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

// Count digits at Text[At], then Then (when given); advances At.
bool Digits(const std::string& Text, std::size_t& At, std::size_t Count, char Then) {
    for (std::size_t I = 0; I < Count; ++I, ++At)
        if (At >= Text.size() || !std::isdigit(static_cast<unsigned char>(Text[At])))
            return false;
    if (Then == '\0')
        return true;
    if (At >= Text.size() || Text[At] != Then)
        return false;
    ++At;
    return true;
}

} // namespace

long BackupNamePid(const std::string& Name) {
    const std::size_t Length = std::char_traits<char>::length(Prefix);
    std::size_t At = !Name.empty() && Name[0] == '.' ? 1 : 0;
    if (Name.compare(At, Length, Prefix) != 0)
        return 0;
    At += Length;
    if (!Digits(Name, At, 8, '-') || !Digits(Name, At, 6, '-') || !Digits(Name, At, 3, '-'))
        return 0;
    long Pid = 0;
    const std::size_t Start = At;
    while (At < Name.size() && std::isdigit(static_cast<unsigned char>(Name[At])) &&
           At - Start < 10)
        Pid = Pid * 10 + (Name[At++] - '0');
    return At > Start ? Pid : 0;
}

std::vector<TBackupLeftover> ListBackupLeftovers(const std::string& Folder) {
    namespace fs = std::filesystem;
    std::vector<TBackupLeftover> Leftovers;
    std::error_code Error;
    fs::directory_iterator Entries(Folder, Error);
    if (Error) {
        if (Error == std::errc::no_such_file_or_directory)
            return Leftovers;
        throw Exception("Cannot read backup folder " + Folder + ": " + Error.message());
    }
    for (const fs::directory_entry& Entry : Entries) {
        const std::string Name = Entry.path().filename().string();
        const bool Hidden = Name.rfind(std::string(".") + Prefix, 0) == 0;
        // A HEX file whose JSON file is not there: reserved, or written before a crash.
        const bool Reserved =
            Name.rfind(Prefix, 0) == 0 && EndsWith(Name, ".hex") &&
            !fs::exists(fs::path(Folder) / (Name.substr(0, Name.size() - 4) + ".json"), Error);
        if (!Hidden && !Reserved)
            continue;
        auto Modified = PlainFileModified(Entry.path().string());
        if (!Modified)
            continue;
        TBackupLeftover Leftover;
        Leftover.Path = Entry.path().string();
        Leftover.Modified = *Modified;
        Leftover.Pid = BackupNamePid(Name);
        Leftovers.push_back(std::move(Leftover));
    }
    std::sort(Leftovers.begin(), Leftovers.end(),
              [](const TBackupLeftover& A, const TBackupLeftover& B) { return A.Path < B.Path; });
    return Leftovers;
}

bool LeftoverInUse(const TBackupLeftover& Leftover) {
    return ProcessRunning(Leftover.Pid);
}

void RemoveBackupLeftover(const TBackupLeftover& Leftover) {
    RemoveFileDurably(FolderOf(Leftover.Path), NameOf(Leftover.Path), true);
}
