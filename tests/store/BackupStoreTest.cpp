// The backup files: what they hold, that they come back exactly, that a damaged one is refused,
// and the listing. Everything in a temporary folder of its own.

#include "tests/flash/FlashTestSupport.h"

#include "core/Exception.h"
#include "image/HexWriter.h"
#include "store/BackupStore.h"
#include "store/DurableFile.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace flashtest;
namespace fs = std::filesystem;

namespace {

TBackupFacts Facts(std::uint32_t RangeStart = 0xF9000, std::uint32_t RangeEnd = 0xFC7FF) {
    TBackupFacts F;
    F.Time = std::chrono::system_clock::now();
    F.Port = "COM3";
    F.Device = "/dev/serial/by-id/usb-\xE9t\xE9-if00"; // not UTF-8: kept as bytes
    F.Speed = 38400;
    F.BootVersion = std::string("V\xB0"
                                "1.0\0\0",
                                7); // 8-bit bytes, a zero inside
    F.AcceptedID = "A3-5C-19-2E-00-07-01";
    F.ImageFiles = {"/work/prog ram.hex"};
    F.RangeStart = RangeStart;
    F.RangeEnd = RangeEnd;
    return F;
}

std::unique_ptr<TBinaryImage> Block(std::uint32_t Start, std::uint32_t End, std::uint32_t Seed) {
    return PatternImage(Start, End, Seed);
}

std::string ReadText(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

void WriteText(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
}

// The message an operation raises; empty when it returns.
std::string MessageOf(const std::function<void()>& Operation) {
    try {
        Operation();
    } catch (const Exception& E) {
        return E.Message();
    }
    return "";
}

// A backup of blocks 6 and 8 in Folder.
std::string MakeBackup(const std::string& Folder, const TBackupFacts& F = Facts()) {
    TFileBackup Backup(Folder);
    Backup.SaveBlock(F, *Block(0xF8000, 0xF9FFF, 1));
    Backup.SaveBlock(F, *Block(0xFC000, 0xFFFFF, 2));
    return Backup.JsonPath();
}

} // namespace

TEST(BackupStore, RoundTripKeepsEveryFactAndEveryByte) {
    TTempDir Dir;
    const std::string Folder = Dir.File("state/px80flash/backups"); // made on the first save
    const TBackupFacts F = Facts();
    TFileBackup Backup(Folder);
    Backup.SetImageFiles({"prog.hex", "lang\xFF.hex"});
    EXPECT_FALSE(Backup.Exists());
    EXPECT_EQ(Backup.JsonPath(), "");
    Backup.SaveBlock(F, *Block(0xF8000, 0xF9FFF, 1));
    Backup.SaveBlock(F, *Block(0xFC000, 0xFFFFF, 2));
    Backup.SaveBlock(F, *Block(0xF8000, 0xF9FFF, 9)); // held already: kept as it was
    ASSERT_TRUE(Backup.Exists());

    // Two files with one base name, readable by their owner only.
    const std::string Json = Backup.JsonPath();
    ASSERT_EQ(Json.rfind(Folder + "/px80-backup-", 0), 0u) << Json;
    const std::string Hex = Json.substr(0, Json.size() - 5) + ".hex";
    EXPECT_EQ(fs::directory_iterator(Folder) == fs::directory_iterator(), false);
    std::size_t Files = 0;
    for ([[maybe_unused]] const auto& Entry : fs::directory_iterator(Folder))
        ++Files;
    EXPECT_EQ(Files, 2u) << "no temporary file left";
    for (const std::string& Path : {Json, Hex}) {
        struct stat Info {};
        ASSERT_EQ(::stat(Path.c_str(), &Info), 0);
        EXPECT_EQ(Info.st_mode & 0777, 0600u) << Path;
    }
    // The JSON file says what it is, in plain keys.
    const nlohmann::json Root = nlohmann::json::parse(ReadText(Json));
    EXPECT_EQ(Root.at("port"), "COM3");
    EXPECT_TRUE(Root.at("speed").is_number_integer());
    EXPECT_EQ(Root.at("speed"), 38400);
    EXPECT_EQ(Root.at("range").at("start"), "0xF9000");
    EXPECT_EQ(Root.at("sha256").get<std::string>().size(), 64u);

    // The HEX file is plain Intel HEX of the saved cells.
    TBinaryImage FromHex(0xA0000, 0x60000);
    FromHex.LoadFromHexFile(Hex);
    const auto Six = Block(0xF8000, 0xF9FFF, 1);
    const auto Eight = Block(0xFC000, 0xFFFFF, 2);
    for (std::uint32_t A = 0xA0000; A <= 0xFFFFF; ++A) {
        const std::int32_t Expected = Six->Contains(A)     ? Six->Cell(A)
                                      : Eight->Contains(A) ? Eight->Cell(A)
                                                           : TBinaryImage::UnwrittenCell;
        ASSERT_EQ(FromHex.Cell(A), Expected) << std::hex << A;
    }

    const TBackupInfo Info = ReadBackup(Json);
    EXPECT_EQ(Info.JsonPath, Json);
    EXPECT_EQ(Info.HexPath, Hex);
    EXPECT_EQ(Info.Port, F.Port);
    EXPECT_EQ(Info.Device, F.Device);
    EXPECT_EQ(Info.Speed, F.Speed);
    EXPECT_EQ(Info.BootVersion, F.BootVersion);
    EXPECT_EQ(Info.AcceptedID, F.AcceptedID);
    EXPECT_EQ(Info.ImageFiles, (std::vector<std::string>{"prog.hex", "lang\xFF.hex"}));
    EXPECT_EQ(Info.RangeStart, 0xF9000u);
    EXPECT_EQ(Info.RangeEnd, 0xFC7FFu);
    EXPECT_EQ(Info.Blocks, (std::vector<TBackupBlock>{{0xF8000, 0xF9FFF}, {0xFC000, 0xFFFFF}}));
    EXPECT_EQ(Info.Time.size(), std::string("2026-12-13T02:27:46+00:00").size()) << Info.Time;
    EXPECT_TRUE(Info.Problem.empty());

    // Loaded for a restore: the same cells.
    const auto Loaded = TFileBackup::Load(Json);
    EXPECT_EQ(Loaded->HeldBlocks(), (std::vector<std::uint32_t>{0xF8000, 0xFC000}));
    TBinaryImage Cells(0xFC000, 0x4000);
    ASSERT_TRUE(Loaded->HeldBlock(Cells));
    for (std::uint32_t A = 0xFC000; A <= 0xFFFFF; ++A)
        ASSERT_EQ(Cells.Cell(A), Eight->Cell(A));
    TBinaryImage NotHeld(0xFA000, 0x2000);
    EXPECT_FALSE(Loaded->HeldBlock(NotHeld));

    Backup.Discard();
    EXPECT_FALSE(Backup.Exists());
    EXPECT_EQ(Backup.DiscardError(), "");
    EXPECT_FALSE(fs::exists(Json));
    EXPECT_FALSE(fs::exists(Hex));
}

// A restore adds the blocks it saves to the backup it continues, and removes it on success.
TEST(BackupStore, LoadedBackupGrowsAndIsRemovedByDiscard) {
    TTempDir Dir;
    TFileBackup First(Dir.File("b"));
    First.SaveBlock(Facts(), *Block(0xF8000, 0xF9FFF, 1));
    const std::string Json = First.JsonPath();
    const std::string Time = ReadBackup(Json).Time;

    const auto Restore = TFileBackup::Load(Json);
    TBackupFacts Later = Facts();
    Later.Port = "COM7";
    Restore->SaveBlock(Later, *Block(0xFC000, 0xFFFFF, 2));
    EXPECT_EQ(Restore->JsonPath(), Json);
    const TBackupInfo Info = ReadBackup(Json);
    EXPECT_EQ(Info.Blocks, (std::vector<TBackupBlock>{{0xF8000, 0xF9FFF}, {0xFC000, 0xFFFFF}}));
    EXPECT_EQ(Info.Port, "COM3") << "the facts of the session that made it";
    EXPECT_EQ(Info.Time, Time);
    Restore->Discard();
    EXPECT_TRUE(fs::is_empty(Dir.File("b")));
}

TEST(BackupStore, DamagedBackupIsRefusedAndListedWithItsProblem) {
    struct TCase {
        const char* Name;
        std::function<void(const std::string& Json, const std::string& Hex)> Damage;
        std::string Problem; // after "Backup <json> "
    };
    const TCase Cases[] = {
        {"one saved byte changed, HEX still well formed",
         [](const std::string&, const std::string& Hex) {
             TBinaryImage Cells(0xA0000, 0x60000);
             Cells.LoadFromHexFile(Hex);
             Cells.Cell(0xF8123) ^= 0x01;
             WriteText(Hex, IntelHexText(Cells));
         },
         "is damaged: the saved bytes do not match their SHA-256"},
        {"HEX file cut short",
         [](const std::string&, const std::string& Hex) {
             const std::string Text = ReadText(Hex);
             WriteText(Hex, Text.substr(0, Text.size() / 2));
         },
         "is damaged: its HEX file: "},
        {"HEX file gone", [](const std::string&, const std::string& Hex) { fs::remove(Hex); },
         "is damaged: its HEX file: Cannot open file "},
        {"JSON cut short",
         [](const std::string& Json, const std::string&) {
             const std::string Text = ReadText(Json);
             WriteText(Json, Text.substr(0, Text.size() - 20));
         },
         "is damaged: not valid JSON"},
        {"JSON of something else",
         [](const std::string& Json, const std::string&) { WriteText(Json, "{\"a\": 1}"); },
         "is damaged: not a PX80 Flash Programmer backup"},
        {"a block listed that the HEX file lacks",
         [](const std::string& Json, const std::string&) {
             std::string Text = ReadText(Json);
             const auto At = Text.find("\"0xF8000\"");
             Text.replace(At, 9, "\"0xFA000\"");
             Text.replace(Text.find("\"0xF9FFF\""), 9, "\"0xFBFFF\"");
             WriteText(Json, Text);
         },
         "is damaged: its HEX file lacks bytes of a saved block"},
        {"a block that is no flash block",
         [](const std::string& Json, const std::string&) {
             std::string Text = ReadText(Json);
             Text.replace(Text.find("\"0xF9FFF\""), 9, "\"0xF9EFF\"");
             WriteText(Json, Text);
         },
         "is damaged: \"blocks\" holds 0xF8000..0xF9EFF, which is no flash block in order"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TTempDir Dir;
        const std::string Json = MakeBackup(Dir.File("b"));
        const std::string Hex = Json.substr(0, Json.size() - 5) + ".hex";
        Case.Damage(Json, Hex);
        const std::string Expected = "Backup " + Json + " " + Case.Problem;
        const std::string Message = MessageOf([&] { TFileBackup::Load(Json); });
        EXPECT_EQ(Message.substr(0, Expected.size()), Expected) << Message;
        EXPECT_EQ(MessageOf([&] { ReadBackup(Json); }), Message);
        const std::vector<TBackupInfo> Listed = ListBackups(Dir.File("b"));
        ASSERT_EQ(Listed.size(), 1u);
        EXPECT_EQ(Listed[0].JsonPath, Json);
        EXPECT_EQ(Listed[0].Problem, Message);
        EXPECT_TRUE(BackupsForRange(Listed, 0xF9000, 0xFC7FF).empty());
        // A damaged backup can still be removed.
        RemoveBackup(Json);
        EXPECT_TRUE(ListBackups(Dir.File("b")).empty());
    }
    TTempDir Dir;
    EXPECT_EQ(MessageOf([&] { ReadBackup(Dir.File("none.json")); }),
              "Backup " + Dir.File("none.json") + " cannot be read: No such file or directory");
}

// A crash after the HEX file got a new block and before the JSON file listed it: the backup
// is what it was before.
TEST(BackupStore, BlockInTheHexFileThatTheJsonFileDoesNotListIsIgnored) {
    TTempDir Dir;
    TFileBackup Backup(Dir.File("b"));
    Backup.SaveBlock(Facts(), *Block(0xF8000, 0xF9FFF, 1));
    const std::string Json = Backup.JsonPath();
    const std::string Hex = Json.substr(0, Json.size() - 5) + ".hex";
    TBinaryImage Cells(0xA0000, 0x60000);
    Cells.LoadFromHexFile(Hex);
    const auto Eight = Block(0xFC000, 0xFFFFF, 2);
    Cells.CopyFrom(0xFC000, Eight.get(), 0xFC000, 0x4000);
    WriteText(Hex, IntelHexText(Cells));
    const auto Loaded = TFileBackup::Load(Json);
    EXPECT_EQ(Loaded->HeldBlocks(), std::vector<std::uint32_t>{0xF8000});
}

TEST(BackupStore, ListingOldestFirstAndTheOnesForARange) {
    TTempDir Dir;
    const std::string Folder = Dir.File("b");
    EXPECT_TRUE(ListBackups(Folder).empty()) << "a folder not made yet holds none";
    TBackupFacts Old = Facts();
    Old.Time -= std::chrono::hours(30);
    const std::string A = MakeBackup(Folder, Facts());
    const std::string B = MakeBackup(Folder, Old);
    const std::string C = MakeBackup(Folder, Facts(0xF8800, 0xFDFFF));
    WriteText(Folder + "/notes.txt", "not a backup");
    WriteText(Folder + "/.px80-backup-x.json.AbC123", "a temporary file of a crash");

    const std::vector<TBackupInfo> All = ListBackups(Folder);
    ASSERT_EQ(All.size(), 3u);
    EXPECT_EQ(All[0].JsonPath, B);
    for (const TBackupInfo& Info : All) {
        EXPECT_TRUE(Info.Problem.empty()) << Info.Problem;
        EXPECT_EQ(Info.Port, "COM3");
        EXPECT_EQ(Info.Blocks.size(), 2u);
    }
    const std::vector<TBackupInfo> ForRange = BackupsForRange(All, 0xF9000, 0xFC7FF);
    ASSERT_EQ(ForRange.size(), 2u);
    EXPECT_EQ(ForRange[0].JsonPath, B);
    EXPECT_EQ(ForRange[1].JsonPath, A);
    EXPECT_EQ(BackupsForRange(All, 0xF8800, 0xFDFFF).size(), 1u);
    EXPECT_TRUE(BackupsForRange(All, 0xF9000, 0xFC8FF).empty());

    RemoveBackup(A);
    EXPECT_EQ(ListBackups(Folder).size(), 2u);
    EXPECT_FALSE(fs::exists(A.substr(0, A.size() - 5) + ".hex"));
    // Another program's JSON file is left alone.
    WriteText(Folder + "/settings.json", "{\"a\": 1}");
    EXPECT_EQ(MessageOf([&] {
                  RemoveBackup(Folder + "/settings.json");
              }).rfind("Cannot remove " + Folder + "/settings.json: not a backup", 0),
              0u);
    EXPECT_TRUE(fs::exists(Folder + "/settings.json"));
}

TEST(BackupStore, DefaultFolderFollowsXdgStateHome) {
    // Only this process's environment changes; nothing is made in either folder.
    const auto Keep = [](const char* Name) -> std::optional<std::string> {
        const char* Value = std::getenv(Name);
        return Value ? std::optional<std::string>(Value) : std::nullopt;
    };
    const auto Restore = [](const char* Name, const std::optional<std::string>& Value) {
        if (Value)
            ::setenv(Name, Value->c_str(), 1);
        else
            ::unsetenv(Name);
    };
    const std::optional<std::string> State = Keep("XDG_STATE_HOME"), Home = Keep("HOME");
    ::setenv("HOME", "/srv/home", 1);
    ::setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(DefaultBackupFolder(), "/srv/state/px80flash/backups");
    ::setenv("XDG_STATE_HOME", "relative/state", 1); // not absolute: ignored
    EXPECT_EQ(DefaultBackupFolder(), "/srv/home/.local/state/px80flash/backups");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(DefaultBackupFolder(), "/srv/home/.local/state/px80flash/backups");
    Restore("XDG_STATE_HOME", State);
    Restore("HOME", Home);
}

TEST(BackupStore, FolderThatCannotBeMadeFailsTheSave) {
    TTempDir Dir;
    WriteText(Dir.File("plain"), "a file where the folder should be");
    TFileBackup Backup(Dir.File("plain") + "/backups");
    EXPECT_EQ(MessageOf([&] { Backup.SaveBlock(Facts(), *Block(0xF8000, 0xF9FFF, 1)); }),
              "Cannot make folder " + Dir.File("plain") + "/backups: Not a directory");
    EXPECT_FALSE(Backup.Exists());
}

// The panels of a gang begin together: backups begun in the same millisecond by one process
// each get a name of their own, however their first saves interleave.
TEST(BackupStore, BackupsBegunTogetherNeverShareAName) {
    TTempDir Dir;
    const std::string Folder = Dir.File("backups");
    const TBackupFacts Same = Facts();
    constexpr int Count = 8;
    std::vector<std::unique_ptr<TFileBackup>> Backups;
    for (int i = 0; i < Count; ++i)
        Backups.push_back(std::make_unique<TFileBackup>(Folder));
    std::vector<std::thread> Threads;
    for (int i = 0; i < Count; ++i)
        Threads.emplace_back([&, i] {
            Backups[i]->SaveBlock(Same, *Block(0xF8000, 0xF9FFF, static_cast<std::uint32_t>(i)));
        });
    for (std::thread& T : Threads)
        T.join();
    std::set<std::string> Names;
    for (int i = 0; i < Count; ++i) {
        Names.insert(Backups[i]->JsonPath());
        // Each holds its own panel's bytes.
        TBinaryImage Kept(0xF8000, 0x2000);
        ASSERT_TRUE(TFileBackup::Load(Backups[i]->JsonPath())->HeldBlock(Kept));
        EXPECT_EQ(Kept.ByteAt(0xF8000),
                  Block(0xF8000, 0xF9FFF, static_cast<std::uint32_t>(i))->ByteAt(0xF8000));
    }
    EXPECT_EQ(Names.size(), static_cast<std::size_t>(Count));
}

// A file a durable write replaces keeps its mode, and its owner when root replaces it.
TEST(DurableFile, ReplacedFileKeepsItsOwnerAndMode) {
    TTempDir Dir;
    const std::string Folder = Dir.File("kept");
    MakeFolderDurably(Folder);
    WriteFileDurably(Folder, "facts.json", "{}");
    const std::string Path = Folder + "/facts.json";
    ASSERT_EQ(::chmod(Path.c_str(), 0640), 0);
    const bool Root = ::geteuid() == 0;
    if (Root) {
        ASSERT_EQ(::chown(Path.c_str(), 12345, 23456), 0);
    }
    WriteFileDurably(Folder, "facts.json", "{\"again\":1}");
    struct stat Info {};
    ASSERT_EQ(::stat(Path.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0640u);
    if (Root) {
        EXPECT_EQ(Info.st_uid, 12345u);
        EXPECT_EQ(Info.st_gid, 23456u);
    }
    std::ifstream File(Path);
    std::stringstream Text;
    Text << File.rdbuf();
    EXPECT_EQ(Text.str(), "{\"again\":1}");
}
