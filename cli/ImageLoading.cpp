#include "cli/ImageLoading.h"

#include "cli/FailureReport.h"

#include "image/LanguageMerge.h"
#include "image/SoftwareIds.h"
#include "line/DownloadPreparation.h"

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

std::unique_ptr<TBinaryImage> LoadRangeImage(const std::string& FileName, std::uint32_t First,
                                             std::uint32_t Last, TConsole& Console) {
    try {
        return ReadRangeImage(FileName, First, Last);
    } catch (const std::exception& Error) {
        ReportReadFailure(Console, Error);
        return nullptr;
    }
}
