#include "cli/CommandSupport.h"

#include "cli/ErrorText.h"
#include "cli/ExitCodes.h"
#include "cli/system/FileHint.h"
#include "cli/system/OutputFile.h"
#include "image/AddressText.h"

#include "flash/M16CFlashThread.h"
#include "image/LanguageMerge.h"
#include "image/SoftwareIds.h"

TProgramFiles ProgramFiles(const std::vector<std::string>& Positional) {
    if (Positional.empty())
        throw TUsageError("no program file given");
    TProgramFiles Files;
    Files.Program = Positional.front();
    Files.Languages.assign(Positional.begin() + 1, Positional.end());
    if (Files.Languages.size() > LanguageSlotCount)
        throw TUsageError("at most seven language files");
    return Files;
}

std::unique_ptr<TBinaryImage> BuildProgramImage(const TProgramFiles& Files, TConsole& Console,
                                                TProgressLog& Log) {
    std::unique_ptr<TBinaryImage> Image;
    try {
        LoadImage(Files.Program, Files.Languages, Image, Log);
    } catch (const std::exception& Error) {
        Log.Flush();
        ReportFailure(Console, Error);
        return nullptr;
    }
    Log.Flush();
    return Image;
}

std::unique_ptr<TBinaryImage> BuildProgramImage(const TProgramFiles& Files, TConsole& Console,
                                                TProgressLog& Log, std::vector<std::string>& IDs) {
    std::unique_ptr<TBinaryImage> Image = BuildProgramImage(Files, Console, Log);
    if (!Image)
        return nullptr;
    const TSoftwareIDMatch Match = FindSoftwareIDs(ImageID(*Image));
    if (!Match.Found()) {
        Console.WriteError(UnknownSoftwareIDMessage);
        return nullptr;
    }
    IDs = Match.IDs;
    return Image;
}

void ReportFailure(TConsole& Console, const std::exception& Error) {
    Console.WriteError(GeneralErrorText(Error.what()));
    if (const auto* Output = dynamic_cast<const TOutputError*>(&Error)) {
        if (!Output->Reason().empty())
            Console.WriteError("hint: " + Output->Reason());
        return;
    }
    for (const std::string& Hint : FileErrorHints(Error.what()))
        Console.WriteError(Hint);
}

std::vector<std::string> CheckedIDs(const std::vector<std::string>& IDs) {
    for (const std::string& ID : IDs)
        if (!IsSoftwareIDText(ID))
            throw TUsageError("invalid software ID '" + ID +
                              "': seven two-digit hexadecimal numbers joined by '-'");
    if (IDs.empty())
        return {ErasedDeviceID};
    return IDs;
}

std::pair<std::uint32_t, std::uint32_t> CheckedRange(const std::string& Text) {
    const auto Range = ParseRange(Text);
    if (!Range)
        throw TUsageError("invalid range '" + Text + "': START-END in hexadecimal");
    if (Range->first > Range->second)
        throw TUsageError("invalid range '" + Text + "': START is above END");
    return *Range;
}

bool InsideFlash(std::uint32_t First, std::uint32_t Last) {
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    return First <= Last && First >= Table.front() && Last <= Table.back() - 1;
}

std::unique_ptr<TBinaryImage> LoadRangeImage(const std::string& FileName, std::uint32_t First,
                                             std::uint32_t Last, TConsole& Console) {
    auto Image = std::make_unique<TBinaryImage>(First, Last - First + 1);
    try {
        Image->LoadFromHexFile(FileName);
    } catch (const std::exception& Error) {
        Console.WriteError(Error.what());
        for (const std::string& Hint : FileErrorHints(Error.what()))
            Console.WriteError(Hint);
        return nullptr;
    }
    return Image;
}

void CheckInsideFlash(std::uint32_t First, std::uint32_t Last, const std::string& What) {
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    if (First < Table.front() || Last > Table.back() - 1)
        throw TUsageError(What + " must lie within the flash, " + HexAddress(Table.front()) + ".." +
                          HexAddress(Table.back() - 1));
}

std::uint64_t DownloadBarTotal(std::uint32_t Start, std::uint32_t End) {
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    if (Start == Table.front() && End == Table.back() - 1)
        return std::uint64_t{End} - Start + 1;
    const auto [First, Last] = TM16CFlashThread::TouchedBlocks(Start, End);
    if (Last <= First)
        return std::uint64_t{End} - Start + 1;
    return std::uint64_t{Table[Last]} - Table[First];
}

std::uint64_t ReadBarTotal(std::uint32_t Start, std::uint32_t End) {
    return std::uint64_t{End | 0xFFu} - (Start & ~0xFFu) + 1;
}
