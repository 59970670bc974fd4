#include "store/DurableFile.h"

#include "core/Exception.h"
#include "core/Win32Text.h"

#include <random>

#include <windows.h>

namespace {

std::string Reason(DWORD Error) {
    wchar_t* Text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, Error, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
    std::string Result = Text ? Utf8FromWide(Text) : "error " + std::to_string(Error);
    if (Text)
        LocalFree(Text);
    while (!Result.empty() && (Result.back() == '\n' || Result.back() == '\r' ||
                               Result.back() == '.' || Result.back() == ' '))
        Result.pop_back();
    return Result;
}

bool IsRoot(const std::string& Folder) {
    return Folder.empty() || Folder == "/" || Folder == "\\" ||
           (Folder.size() <= 3 && Folder.size() >= 2 && Folder[1] == ':');
}

std::string ParentOf(const std::string& Folder) {
    const std::size_t Slash = Folder.find_last_of("/\\");
    if (Slash == std::string::npos)
        return ".";
    return Slash == 0 ? Folder.substr(0, 1) : Folder.substr(0, Slash);
}

} // namespace

// Both '\\' and '/' part a path here: a backup named as the user typed it (Z:\...\x.json) is
// found, and removed, in its own folder.
std::string FolderOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of("/\\");
    if (Slash == std::string::npos)
        return ".";
    return Slash == 0 ? Path.substr(0, 1) : Path.substr(0, Slash);
}

std::string NameOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of("/\\");
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// NTFS journals its folders: a new entry or a rename written through is on the disk when the
// call returns, so there is no folder to sync as on POSIX.
void MakeFolderDurably(const std::string& Folder) {
    const std::wstring Wide = WideFromUtf8(Folder);
    const DWORD Attributes = GetFileAttributesW(Wide.c_str());
    if (Attributes != INVALID_FILE_ATTRIBUTES) {
        if (!(Attributes & FILE_ATTRIBUTE_DIRECTORY))
            throw Exception("Cannot make folder " + Folder + ": " + Reason(ERROR_DIRECTORY));
        return;
    }
    const std::string Parent = ParentOf(Folder);
    if (Parent != Folder && !IsRoot(Parent) && Parent != ".")
        MakeFolderDurably(Parent);
    if (!CreateDirectoryW(Wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw Exception("Cannot make folder " + Folder + ": " + Reason(GetLastError()));
}

void WriteFileDurably(const std::string& Folder, const std::string& Name, const std::string& Data) {
    const std::string Target = Folder + "/" + Name;
    std::random_device Random;
    std::wstring Temporary;
    HANDLE File = INVALID_HANDLE_VALUE;
    DWORD Error = 0;
    for (int Attempt = 0; File == INVALID_HANDLE_VALUE && Attempt < 100; ++Attempt) {
        Temporary = WideFromUtf8(Folder + "/." + Name + "." + std::to_string(Random() % 1000000));
        File = CreateFileW(Temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        Error = GetLastError();
        if (File == INVALID_HANDLE_VALUE && Error != ERROR_FILE_EXISTS)
            break;
    }
    if (File == INVALID_HANDLE_VALUE)
        throw Exception("Cannot write " + Target + ": " + Reason(Error));
    std::size_t Done = 0;
    bool Ok = true;
    while (Ok && Done < Data.size()) {
        DWORD Written = 0;
        const DWORD Piece = static_cast<DWORD>(std::min<std::size_t>(Data.size() - Done, 1 << 20));
        Ok = WriteFile(File, Data.data() + Done, Piece, &Written, nullptr) && Written > 0;
        Done += Written;
    }
    Ok = Ok && FlushFileBuffers(File);
    Error = GetLastError();
    CloseHandle(File);
    if (Ok && !MoveFileExW(Temporary.c_str(), WideFromUtf8(Target).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Ok = false;
        Error = GetLastError();
    }
    if (!Ok) {
        DeleteFileW(Temporary.c_str());
        throw Exception("Cannot write " + Target + ": " + Reason(Error));
    }
}

bool RemoveFileDurably(const std::string& Folder, const std::string& Name, bool MayBeMissing) {
    const std::string Target = Folder + "/" + Name;
    if (!DeleteFileW(WideFromUtf8(Target).c_str())) {
        const DWORD Error = GetLastError();
        if (!(MayBeMissing && (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND)))
            throw Exception("Cannot remove " + Target + ": " + Reason(Error));
        return false;
    }
    return true;
}
