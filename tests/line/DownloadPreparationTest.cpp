// A download's preparation, as the command line and both windows call it: the image and its IDs,
// the job's check, the range's unfinished backups and the record's shared part, all as data.
#include "TempFolder.h"

#include "image/HexWriter.h"
#include "image/LanguageMerge.h"
#include "image/SoftwareIds.h"
#include "job/Job.h"
#include "line/DownloadPreparation.h"
#include "store/BackupStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace {

std::string ExampleFile(const std::string& Name) {
    return std::string(PX80_EXAMPLES_DIR) + "/" + Name;
}

// The stored exception is rethrown to read its what() text; it must derive from std::exception to
// be caught here.
std::string ErrorText(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& Caught) {
        return Caught.what();
    }
}

// A plain HEX file over First..Last, every cell written.
std::string WriteWindow(const TTempFolder& Folder, const std::string& Name, std::uint32_t First,
                        std::uint32_t Last) {
    // First..Last is inclusive, so 0xF9000..0xF9FFF gives 0x1000 cells.
    TBinaryImage Image(First, Last - First + 1);
    for (std::uint32_t Address = First; Address <= Last; ++Address)
        Image.Cell(Address) = static_cast<std::int32_t>(Address * 7 & 0xFF);
    return Folder.Write(Name, IntelHexText(Image));
}

// Only the file name, the job file's own hash, Name and ImageSha256 are set; the preparation here
// checks the image against ImageSha256.
TJobFile JobPinning(const std::string& Sha256) {
    TJobFile File;
    File.FileName = "line.px80job";
    File.Sha256 = std::string(64, 'b');
    File.Job.Name = "Line job";
    File.Job.ImageSha256 = Sha256;
    return File;
}

std::string Sha256Of(const TBinaryImage& Image) {
    return ImageSha256(Image);
}

// The request is a range download of First..Last from File, with ErasedDeviceID as its only ID and
// BackupFolder as the place for its backups.
TDownloadRequest RangeRequest(const std::string& File, std::uint32_t First, std::uint32_t Last,
                              const std::string& BackupFolder) {
    TDownloadRequest Request;
    Request.Download.Ranged = true;
    Request.Download.FileName = File;
    Request.Download.Start = First;
    Request.Download.End = Last;
    Request.Download.IDs = {ErasedDeviceID};
    Request.Download.BackupFolder = BackupFolder;
    return Request;
}

} // namespace

TEST(DownloadPreparation, ProgramImageComesWithItsIDsAndTheRecordsSharedPart) {
    for (const bool Record : {false, true}) {
        SCOPED_TRACE(Record ? "with a record file" : "without a record file");
        TDownloadRequest Request;
        Request.Files = {ExampleFile("program.hex"), ExampleFile("german.hex")};
        if (Record)
            Request.Download.RecordFile = "records.jsonl";
        TLogLines Log;
        // The result is run once without a RecordFile and once with one. Only with one is
        // Download.Recorder pointed at Prepared's own Recorder.
        const auto Prepared = PrepareForDownload(Request, Log);
        ASSERT_TRUE(Prepared->Ready());
        ASSERT_NE(Prepared->Image, nullptr);
        EXPECT_EQ(Prepared->Image->StartAddress(), ProgramImageStart);
        // Download.Image points into Prepared->Image, so it is valid only while Prepared lives.
        EXPECT_EQ(Prepared->Download.Image, Prepared->Image.get());
        EXPECT_EQ(Prepared->Download.IDs, FindSoftwareIDs(ImageID(*Prepared->Image)).IDs);
        EXPECT_FALSE(Prepared->Download.IDs.empty());
        EXPECT_EQ(Prepared->Download.Recorder, Record ? &Prepared->Recorder : nullptr);
        // Each file read is logged by its base name, in the order given.
        EXPECT_EQ(Log.Lines,
                  (std::vector<std::string>{"Reading program.hex", "Reading german.hex"}));
        EXPECT_TRUE(Prepared->UnfinishedBackups.empty());
    }
}

TEST(DownloadPreparation, WhatStandsInTheWayComesBackAsData) {
    TTempFolder Folder;
    // The example program with an ID in no line of the table.
    std::unique_ptr<TBinaryImage> Program;
    TLogLines Quiet;
    LoadImage(ExampleFile("program.hex"), {}, Program, Quiet);
    // Pinned is taken before the cell is changed, so it is the hash of program.hex as it is on
    // disk, which SameImage pins.
    const std::string Pinned = Sha256Of(*Program);
    Program->Cell(0xFFFDF) = 0x01;
    const std::string Unknown = Folder.Write("unknown.hex", IntelHexText(*Program));
    const TJobFile OtherImage = JobPinning(std::string(64, 'a'));
    const TJobFile SameImage = JobPinning(Pinned);

    struct TCase {
        const char* Name;
        std::vector<std::string> Files;
        const TJobFile* Job;
        bool Error;
        bool UnknownID;
        std::string ImageChanged;
    };
    const std::vector<TCase> Cases = {
        {"the job's own image", {ExampleFile("program.hex")}, &SameImage, false, false, ""},
        {"a missing file", {Folder.Path("missing.hex")}, nullptr, true, false, ""},
        {"an unknown ID", {Unknown}, nullptr, false, true, ""},
        {"another image than the job's",
         {ExampleFile("program.hex")},
         &OtherImage,
         false,
         false,
         "line.px80job: the image has changed: its SHA-256 is " + Pinned + ", the job pins " +
             std::string(64, 'a')},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TDownloadRequest Request;
        Request.Files = Case.Files;
        Request.Job = Case.Job;
        Request.Download.RecordFile = "records.jsonl";
        TLogLines Log;
        const auto Prepared = PrepareForDownload(Request, Log);
        // Error holds an exception pointer, compared here as null or not.
        EXPECT_EQ(static_cast<bool>(Prepared->Error), Case.Error);
        EXPECT_EQ(Prepared->UnknownID, Case.UnknownID);
        EXPECT_EQ(Prepared->ImageChanged, Case.ImageChanged);
        // A download is ready exactly when there is no error, no unknown ID and no changed image.
        const bool Ready = !Case.Error && !Case.UnknownID && Case.ImageChanged.empty();
        EXPECT_EQ(Prepared->Ready(), Ready);
        // Only a ready download is handed an image and a record to the sessions.
        EXPECT_EQ(Prepared->Download.Image != nullptr, Ready);
        EXPECT_EQ(Prepared->Download.Recorder != nullptr, Ready);
    }
    TDownloadRequest Missing;
    Missing.Files = {Folder.Path("missing.hex")};
    TLogLines Log;
    const auto Prepared = PrepareForDownload(Missing, Log);
    ASSERT_TRUE(Prepared->Error);
    // The error's text names the file that could not be read.
    EXPECT_NE(ErrorText(Prepared->Error).find("missing.hex"), std::string::npos);
}

TEST(DownloadPreparation, RangeWindowInsideOrOutsideTheFlash) {
    TTempFolder Folder;
    const std::string Inside = WriteWindow(Folder, "inside.hex", 0xF9000, 0xF9FFF);
    const std::string Outside = WriteWindow(Folder, "outside.hex", 0x90000, 0x90FFF);
    TLogLines Log;

    const auto InFlash =
        PrepareForDownload(RangeRequest(Inside, 0xF9000, 0xF9FFF, Folder.Path("b")), Log);
    ASSERT_TRUE(InFlash->Ready());
    ASSERT_NE(InFlash->Image, nullptr);
    EXPECT_EQ(InFlash->Image->StartAddress(), 0xF9000u);
    EXPECT_EQ(InFlash->Image->EndAddress(), 0xF9FFFu);
    // A range download keeps the request's IDs and holds its file as an absolute path.
    EXPECT_EQ(InFlash->Download.IDs, std::vector<std::string>{ErasedDeviceID});
    EXPECT_EQ(InFlash->Download.ImageFiles, std::vector<std::string>{AbsolutePath(Inside)});
    EXPECT_TRUE(std::filesystem::path(InFlash->Download.ImageFiles.front()).is_absolute());

    // Outside the flash each session reads the file itself (and refuses it), unless a job's
    // pin is to be checked.
    const auto Left =
        PrepareForDownload(RangeRequest(Outside, 0x90000, 0x90FFF, Folder.Path("b")), Log);
    EXPECT_TRUE(Left->Ready());
    EXPECT_EQ(Left->Image, nullptr);
    EXPECT_EQ(Left->Download.Image, nullptr);

    // The window outside the flash is read here, so one job can pin its hash and another a
    // different one.
    const auto Window = ReadRangeImage(Outside, 0x90000, 0x90FFF);
    for (const bool Same : {true, false}) {
        SCOPED_TRACE(Same ? "the job's window" : "another window");
        const TJobFile Job = JobPinning(Same ? Sha256Of(*Window) : std::string(64, 'c'));
        TDownloadRequest Request = RangeRequest(Outside, 0x90000, 0x90FFF, Folder.Path("b"));
        Request.Job = &Job;
        const auto Checked = PrepareForDownload(Request, Log);
        EXPECT_EQ(Checked->Ready(), Same);
        EXPECT_EQ(Checked->ImageChanged.empty(), Same);
        // Even with a pin checked, Image stays null outside the flash.
        EXPECT_EQ(Checked->Image, nullptr);
    }

    const auto Unreadable =
        PrepareForDownload(RangeRequest(Folder.Path("none.hex"), 0xF9000, 0xF9FFF, ""), Log);
    EXPECT_TRUE(Unreadable->Error);
    EXPECT_FALSE(Unreadable->Ready());
    // An unreadable range file gives an Error but writes nothing to the log.
    EXPECT_TRUE(Log.Lines.empty());
}

TEST(DownloadPreparation, UnfinishedBackupsOfTheRangeAreListedButTheOneBeingFinished) {
    TTempFolder Folder;
    const std::string Backups = Folder.Path("backups");
    const std::string File = WriteWindow(Folder, "window.hex", 0xF9000, 0xF9FFF);
    std::string Left;
    {
        // A download killed after its first block was saved.
        TFileBackup Backup(Backups);
        TBackupFacts Facts;
        Facts.Time = std::chrono::system_clock::now();
        Facts.Port = "COM2";
        Facts.Device = "/dev/ttyUSB1";
        Facts.Speed = 38400;
        Facts.ImageFiles = {File};
        Facts.RangeStart = 0xF9000;
        Facts.RangeEnd = 0xF9FFF;
        // The block covers 0xF8000..0xF9FFF (0x2000 cells), which includes the whole range
        // 0xF9000..0xF9FFF.
        TBinaryImage Block(0xF8000, 0x2000);
        for (std::uint32_t Address = 0xF8000; Address <= 0xF9FFF; ++Address)
            Block.Cell(Address) = 0x5A;
        Backup.SaveBlock(Facts, Block);
        Left = Backup.Info().JsonPath;
    }
    ASSERT_TRUE(std::filesystem::exists(Left));
    TLogLines Log;

    TDownloadRequest Request = RangeRequest(File, 0xF9000, 0xF9FFF, Backups);
    EXPECT_TRUE(PrepareForDownload(Request, Log)->UnfinishedBackups.empty())
        << "listed only when asked";
    Request.ListBackups = true;
    const auto Listed = PrepareForDownload(Request, Log);
    ASSERT_EQ(Listed->UnfinishedBackups.size(), 1u);
    EXPECT_EQ(Listed->UnfinishedBackups.front().JsonPath, Left);
    EXPECT_EQ(Listed->UnfinishedBackups.front().Port, "COM2");
    EXPECT_TRUE(Listed->BackupListProblem.empty());
    EXPECT_TRUE(Listed->Ready());

    // ExceptBackup names the backup being finished, which is left out of the list.
    Request.ExceptBackup = Left;
    EXPECT_TRUE(PrepareForDownload(Request, Log)->UnfinishedBackups.empty());

    // Another range's download leaves them out too.
    TDownloadRequest Other = RangeRequest(File, 0xF9000, 0xF97FF, Backups);
    Other.ListBackups = true;
    EXPECT_TRUE(PrepareForDownload(Other, Log)->UnfinishedBackups.empty());

    // A folder that cannot be read is told, and the download goes on.
    TDownloadRequest Blocked = RangeRequest(File, 0xF9000, 0xF9FFF, File);
    Blocked.ListBackups = true;
    const auto Told = PrepareForDownload(Blocked, Log);
    EXPECT_FALSE(Told->BackupListProblem.empty());
    EXPECT_TRUE(Told->Ready());
}
