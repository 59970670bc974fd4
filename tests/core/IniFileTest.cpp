// The INI settings file: hand-written files read and written as the Windows profile routines
// would, and stored safely.
#include "core/IniFile.h"
#include "core/Exception.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TRead {
    const char* Name;
    std::string File;
    const char* Section;
    const char* Key;
    std::string Expected; // the string read with the default "<none>"
    int Integer;          // the integer read with the default -99
};

const TRead ReadCases[] = {
    {"names in other letter case", "[ports]\ncom1=/dev/ttyUSB0\n", "Ports", "COM1", "/dev/ttyUSB0",
     -99},
    {"blanks around names and value", "  [ Comms ]  \n  Port =  3  \n", "Comms", "Port", "3", 3},
    {"text after the header's bracket", "[Comms] ; serial\nPort=3\n", "Comms", "Port", "3", 3},
    {"the first of two sections counts", "[Comms]\nPort=1\n[comms]\nPort=2\n", "COMMS", "port", "1",
     1},
    {"only the first section is searched", "[Comms]\nSpeed=9600\n[comms]\nPort=2\n", "Comms",
     "Port", "<none>", -99},
    {"the first of two keys counts", "[Comms]\nPort=4\nport=5\n", "Comms", "Port", "4", 4},
    {"a header without bracket is no section", "[Ports\nCOM1=/dev/x\n", "Ports", "COM1", "<none>",
     -99},
    {"its lines stay in the section before", "[Comms]\n[Ports\nPort=3\n", "Comms", "Port", "3", 3},
    {"a key before every section", "Port=3\n[Comms]\n", "Comms", "Port", "<none>", -99},
    {"a key of the next section", "[Comms]\n[Ports]\nPort=3\n", "Comms", "Port", "<none>", -99},
    {"comments are no keys", "[Comms]\n;Port=5\n#Port=6\nPort=3\n", "Comms", "Port", "3", 3},
    {"windows line ends", "[Comms]\r\nPort=3\r\n", "Comms", "Port", "3", 3},
    {"byte order mark", "\xEF\xBB\xBF[Comms]\nPort=3\n", "Comms", "Port", "3", 3},
    {"last line without line end", "[Comms]\nPort=3", "Comms", "Port", "3", 3},
    {"quotes are taken off", "[Ports]\nCOM1=\"/dev/my port\"\n", "Ports", "COM1", "/dev/my port",
     -99},
    {"single quotes too", "[Ports]\nCOM1='/dev/x'\n", "Ports", "COM1", "/dev/x", -99},
    {"an \"=\" inside the value", "[Ports]\nCOM1=/dev/a=b\n", "Ports", "COM1", "/dev/a=b", -99},
    {"a line without \"=\" is no key", "[Comms]\nPort\n", "Comms", "Port", "<none>", -99},
    {"empty value", "[Comms]\nPort=\n", "Comms", "Port", "", -99},
    {"plus sign", "[Comms]\nPort=+3\n", "Comms", "Port", "+3", 3},
    {"minus sign", "[Comms]\nPort=-1\n", "Comms", "Port", "-1", -1},
    {"digits then text", "[Comms]\nPort=3x\n", "Comms", "Port", "3x", -99},
    {"two numbers", "[Comms]\nPort=1, 2\n", "Comms", "Port", "1, 2", -99},
    {"too large for an integer", "[Comms]\nPort=99999999999\n", "Comms", "Port", "99999999999",
     -99},
    {"two signs", "[Comms]\nPort=+-3\n", "Comms", "Port", "+-3", -99},
    {"hexadecimal", "[Comms]\nPort=0x3\n", "Comms", "Port", "0x3", -99},
};

TEST(IniFile, ReadsHandWrittenFiles) {
    for (const TRead& Case : ReadCases) {
        TTempFolder Folder;
        const std::string Name = Folder.Write("px80flash.ini", Case.File);
        const TIniFile Ini(Name);
        EXPECT_EQ(Ini.ReadString(Case.Section, Case.Key, "<none>"), Case.Expected) << Case.Name;
        EXPECT_EQ(Ini.ReadInteger(Case.Section, Case.Key, -99), Case.Integer) << Case.Name;
    }
}

TEST(IniFile, MissingFileReadsDefaults) {
    TTempFolder Folder;
    const TIniFile Ini(Folder.Path("none.ini"));
    EXPECT_EQ(Ini.ReadInteger("Comms", "Port", 7), 7);
    EXPECT_EQ(Ini.ReadString("Ports", "COM1", "x"), "x");
    EXPECT_FALSE(fs::exists(Folder.Path("none.ini")));
}

struct TWrite {
    const char* Section;
    const char* Key;
    const char* Value;
};

struct TWriteCase {
    const char* Name;
    std::string Before; // "<none>": no file
    std::vector<TWrite> Writes;
    std::string After;
};

// The four keys the window writes at exit, in its order.
const std::vector<TWrite> ExitWrites = {{"FlashOptions", "Program", "1"},
                                        {"FlashOptions", "Verify", "1"},
                                        {"Comms", "Port", "0"},
                                        {"Comms", "Speed", "38400"}};

const TWriteCase WriteCases[] = {
    {"new file", "<none>", ExitWrites,
     "[FlashOptions]\nProgram=1\nVerify=1\n\n[Comms]\nPort=0\nSpeed=38400\n"},
    {"empty file", "", ExitWrites,
     "[FlashOptions]\nProgram=1\nVerify=1\n\n[Comms]\nPort=0\nSpeed=38400\n"},
    {"same values: the file stays as it is",
     "[FlashOptions]\nProgram=1\nVerify=1\n\n[Comms]\nPort=0\nSpeed=38400\n", ExitWrites,
     "[FlashOptions]\nProgram=1\nVerify=1\n\n[Comms]\nPort=0\nSpeed=38400\n"},
    {"hand-written: comments, order and letter case stay",
     "; PX80 bench 3\n[ports]\ncom1=/dev/ttyUSB0\n\n; the operator's choice\n[comms]\n"
     "speed = 57600\nport = 3 ; COM4\n\n[flashoptions]\nverify=0\n",
     ExitWrites,
     "; PX80 bench 3\n[ports]\ncom1=/dev/ttyUSB0\n\n; the operator's choice\n[comms]\n"
     "speed = 38400\nport = 0\n\n[flashoptions]\nverify=1\nProgram=1\n"},
    {"a missing key goes after its section's last entry, before the next section's comment",
     "[Comms]\nPort=2\n\n; serial devices\n[Ports]\nCOM1=/dev/ttyS0\n",
     {{"Comms", "Speed", "9600"}},
     "[Comms]\nPort=2\nSpeed=9600\n\n; serial devices\n[Ports]\nCOM1=/dev/ttyS0\n"},
    {"a section with comments only",
     "[Comms]\n; nothing yet\n\n[Ports]\n",
     {{"Comms", "Port", "1"}},
     "[Comms]\nPort=1\n; nothing yet\n\n[Ports]\n"},
    {"a header without bracket and every key stay",
     "[Ports\nCOM1=/dev/x\n[Comms]\nPort=2\nExtra=yes\n", ExitWrites,
     "[Ports\nCOM1=/dev/x\n[Comms]\nPort=0\nExtra=yes\nSpeed=38400\n\n[FlashOptions]\nProgram=1\n"
     "Verify=1\n"},
    {"no second section beside one in other letter case",
     "[comms]\nport=5\n",
     {{"Comms", "Port", "1"}, {"COMMS", "Speed", "9600"}},
     "[comms]\nport=1\nSpeed=9600\n"},
    {"the first of two sections is written",
     "[comms]\nPort=1\n[Comms]\nPort=2\n",
     {{"Comms", "Port", "7"}},
     "[comms]\nPort=7\n[Comms]\nPort=2\n"},
    {"windows line ends are kept and used for new lines",
     "[Comms]\r\nPort=2\r\n",
     {{"Comms", "Port", "4"}, {"Comms", "Speed", "9600"}, {"FlashOptions", "Program", "1"}},
     "[Comms]\r\nPort=4\r\nSpeed=9600\r\n\r\n[FlashOptions]\r\nProgram=1\r\n"},
    {"a changed last line keeps its missing line end",
     "[Comms]\nPort=2",
     {{"Comms", "Port", "3"}},
     "[Comms]\nPort=3"},
    {"a key added after a last line without line end",
     "[Comms]\nPort=2",
     {{"Comms", "Speed", "9600"}},
     "[Comms]\nPort=2\nSpeed=9600\n"},
    {"a section added after a last line without line end",
     "[Comms]\nPort=2",
     {{"Ports", "COM1", "/dev/x"}},
     "[Comms]\nPort=2\n\n[Ports]\nCOM1=/dev/x\n"},
    {"byte order mark",
     "\xEF\xBB\xBF[Comms]\nPort=1\n",
     {{"Comms", "Port", "2"}},
     "\xEF\xBB\xBF[Comms]\nPort=2\n"},
    {"keys before every section stay there",
     "Port=9\n",
     {{"Comms", "Port", "1"}},
     "Port=9\n\n[Comms]\nPort=1\n"},
    {"blank lines at the end",
     "[Comms]\nPort=1\n\n\n",
     {{"Ports", "COM2", "/dev/y"}},
     "[Comms]\nPort=1\n\n\n[Ports]\nCOM2=/dev/y\n"},
    {"a value is one line",
     "",
     {{"Records", "File", "/tmp/a\nb\r"}},
     "[Records]\nFile=/tmp/a b \n"},
};

TEST(IniFile, WritesChangeOnlyTheirOwnLine) {
    for (const TWriteCase& Case : WriteCases) {
        TTempFolder Folder;
        const std::string Name = Folder.Path("px80flash.ini");
        if (Case.Before != "<none>")
            Folder.Write("px80flash.ini", Case.Before);
        TIniFile Ini(Name);
        for (const TWrite& Write : Case.Writes)
            Ini.WriteString(Write.Section, Write.Key, Write.Value);
        EXPECT_EQ(Folder.Read("px80flash.ini"), Case.After) << Case.Name;
        // What was written reads back, through this object and a new one.
        for (const TWrite& Write : Case.Writes) {
            EXPECT_EQ(Ini.ReadString(Write.Section, Write.Key, "<none>"),
                      TIniFile(Name).ReadString(Write.Section, Write.Key, "<none>"))
                << Case.Name;
        }
        EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"px80flash.ini"}) << Case.Name;
    }
}

TEST(IniFile, WriteIntegerWritesDecimal) {
    TTempFolder Folder;
    TIniFile Ini(Folder.Path("a.ini"));
    Ini.WriteInteger("Comms", "Speed", 57600);
    Ini.WriteInteger("Comms", "Port", -1);
    EXPECT_EQ(Folder.Read("a.ini"), "[Comms]\nSpeed=57600\nPort=-1\n");
    EXPECT_EQ(Ini.ReadInteger("Comms", "Speed", 0), 57600);
}

TEST(IniFile, EachWriteKeepsWhatOthersChangedMeanwhile) {
    TTempFolder Folder;
    const std::string Name = Folder.Write("a.ini", "[Comms]\nPort=1\n");
    TIniFile Ini(Name);
    Folder.Write("a.ini", "[Comms]\nPort=1\n[Ports]\nCOM1=/dev/ttyUSB0\n");
    Ini.WriteInteger("Comms", "Port", 2);
    EXPECT_EQ(Folder.Read("a.ini"), "[Comms]\nPort=2\n[Ports]\nCOM1=/dev/ttyUSB0\n");
}

TEST(IniFile, TheFileKeepsItsMode) {
    for (const fs::perms Mode : {fs::perms(0600), fs::perms(0640), fs::perms(0664)}) {
        TTempFolder Folder;
        const std::string Name = Folder.Write("a.ini", "[Comms]\nPort=1\n");
        fs::permissions(Name, Mode);
        TIniFile(Name).WriteInteger("Comms", "Port", 2);
        EXPECT_EQ(fs::status(Name).permissions(), Mode);
        EXPECT_EQ(Folder.Read("a.ini"), "[Comms]\nPort=2\n");
    }
}

TEST(IniFile, AReadOnlyFileIsNotReplaced) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    TTempFolder Folder;
    const std::string Name = Folder.Write("a.ini", "[Comms]\nPort=1\n");
    fs::permissions(Name, fs::perms(0444));
    try {
        TIniFile(Name).WriteInteger("Comms", "Port", 2);
        FAIL();
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), "Unable to write to " + Name);
    }
    EXPECT_EQ(Folder.Read("a.ini"), "[Comms]\nPort=1\n");
    EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"a.ini"});
}

TEST(IniFile, AWritableFileInAFolderWeMayNotWriteIsWrittenInPlace) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any folder";
    TTempFolder Folder;
    fs::create_directory(Folder.Path("locked"));
    const std::string Name = Folder.Write("locked/a.ini", "; kept\n[Comms]\nPort=1\n");
    fs::permissions(Name, fs::perms(0666));
    fs::permissions(Folder.Path("locked"), fs::perms(0555));
    TIniFile(Name).WriteInteger("Comms", "Port", 2);
    fs::permissions(Folder.Path("locked"), fs::perms(0755));
    EXPECT_EQ(Folder.Read("locked/a.ini"), "; kept\n[Comms]\nPort=2\n");
    EXPECT_EQ(Folder.Entries("locked"), std::vector<std::string>{"a.ini"});
}

TEST(IniFile, ALinkStaysALinkAndItsTargetIsWritten) {
    struct TCase {
        const char* Name;
        bool Relative;
        bool TargetExists;
    };
    for (const TCase Case : {TCase{"absolute", false, true}, TCase{"relative", true, true},
                             TCase{"dangling", true, false}}) {
        TTempFolder Folder;
        fs::create_directory(Folder.Path("real"));
        if (Case.TargetExists)
            Folder.Write("real/settings.ini", "; kept\n[Comms]\nPort=1\n");
        fs::create_symlink(Case.Relative ? fs::path("real/settings.ini")
                                         : fs::path(Folder.Path("real/settings.ini")),
                           Folder.Path("px80flash.ini"));
        // A link to a link as well.
        fs::create_symlink("px80flash.ini", Folder.Path("again.ini"));
        TIniFile Ini(Folder.Path("again.ini"));
        EXPECT_EQ(Ini.ReadInteger("Comms", "Port", 0), Case.TargetExists ? 1 : 0) << Case.Name;
        Ini.WriteInteger("Comms", "Port", 5);
        EXPECT_TRUE(fs::is_symlink(Folder.Path("px80flash.ini"))) << Case.Name;
        EXPECT_TRUE(fs::is_symlink(Folder.Path("again.ini"))) << Case.Name;
        EXPECT_EQ(Folder.Read("real/settings.ini"),
                  Case.TargetExists ? "; kept\n[Comms]\nPort=5\n" : "[Comms]\nPort=5\n")
            << Case.Name;
        EXPECT_EQ(Folder.Entries("real"), std::vector<std::string>{"settings.ini"}) << Case.Name;
    }
}

// Root rewriting a user's settings leaves them the user's, with their mode.
TEST(IniFile, RewrittenByRootTheFileKeepsItsOwnerAndMode) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TTempFolder Folder;
    const std::string Name = Folder.Path("px80flash.ini");
    TIniFile(Name).WriteInteger("Comms", "Port", 1);
    ASSERT_EQ(::chown(Name.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(Name.c_str(), 0640), 0);
    TIniFile(Name).WriteInteger("Comms", "Port", 2);
    struct stat Info {};
    ASSERT_EQ(::stat(Name.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_uid, 12345u);
    EXPECT_EQ(Info.st_gid, 23456u);
    EXPECT_EQ(Info.st_mode & 07777, 0640u);
    EXPECT_EQ(Folder.Read("px80flash.ini"), "[Comms]\nPort=2\n");
}

TEST(IniFile, MissingFoldersAreMadeWhenWriting) {
    TTempFolder Folder;
    const std::string Name = Folder.Path("config/px80flash/px80flash.ini");
    const TIniFile Reader(Name);
    EXPECT_EQ(Reader.ReadInteger("Comms", "Port", 3), 3);
    EXPECT_FALSE(fs::exists(Folder.Path("config"))); // reading makes nothing
    TIniFile(Name).WriteInteger("Comms", "Port", 4);
    EXPECT_EQ(Folder.Read("config/px80flash/px80flash.ini"), "[Comms]\nPort=4\n");
}

TEST(IniFile, WhatIsNoRegularFileIsNeitherReadNorReplaced) {
    struct TCase {
        const char* Name;
        std::function<void(const std::string&)> Make;
    };
    const TCase Cases[] = {
        {"folder", [](const std::string& Path) { fs::create_directory(Path); }},
        // Read, a FIFO would wait for a writer for ever.
        {"fifo", [](const std::string& Path) { ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0); }},
    };
    for (const TCase& Case : Cases) {
        TTempFolder Folder;
        const std::string Name = Folder.Path("px80flash.ini");
        Case.Make(Name);
        TIniFile Ini(Name);
        EXPECT_EQ(Ini.ReadInteger("Comms", "Port", 6), 6) << Case.Name;
        try {
            Ini.WriteInteger("Comms", "Port", 1);
            ADD_FAILURE() << Case.Name;
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), "Unable to write to " + Name) << Case.Name;
        }
        EXPECT_EQ(fs::status(Name).type(), Case.Name == std::string("folder")
                                               ? fs::file_type::directory
                                               : fs::file_type::fifo);
        EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"px80flash.ini"}) << Case.Name;
    }
}

TEST(IniFile, AFolderThatCannotBeMadeIsAWriteFailure) {
    TTempFolder Folder;
    Folder.Write("plain", "not a folder");
    const std::string Name = Folder.Path("plain/px80flash/px80flash.ini");
    try {
        TIniFile(Name).WriteInteger("Comms", "Port", 1);
        FAIL();
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), "Unable to write to " + Name);
    }
    EXPECT_EQ(Folder.Read("plain"), "not a folder");
}

// A reader that takes a file as a whole sees every line that means something, with its number,
// so that it can name what it refuses.
TEST(IniFile, EntriesListEveryMeaningfulLineWithItsNumber) {
    TTempFolder Folder;
    const std::string Name = Folder.Write("job.ini", "\xEF\xBB\xBF; comment\r\n"
                                                     "Loose=1\r\n"
                                                     "\r\n"
                                                     " [ Job ] trailing\r\n"
                                                     "  Name = \"My job\" \r\n"
                                                     "# another comment\n"
                                                     "name=second\n"
                                                     "no equals sign\n"
                                                     "=no key\n"
                                                     "[Broken\n"
                                                     "Empty=\n"
                                                     "[Other]\n"
                                                     "Key=a=b");
    const TIniFile Ini(Name);
    EXPECT_TRUE(Ini.Exists());
    EXPECT_TRUE(Ini.Readable());
    struct TExpected {
        TIniEntry::TKind Kind;
        int Line;
        const char* Section;
        const char* Key;
        const char* Value;
        const char* Text;
    };
    const TExpected Expected[] = {
        {TIniEntry::ieKey, 2, "", "Loose", "1", "Loose=1"},
        {TIniEntry::ieSection, 4, "Job", "", "", "[ Job ] trailing"},
        {TIniEntry::ieKey, 5, "Job", "Name", "My job", "Name = \"My job\""},
        {TIniEntry::ieKey, 7, "Job", "name", "second", "name=second"},
        {TIniEntry::ieMalformed, 8, "Job", "", "", "no equals sign"},
        {TIniEntry::ieMalformed, 9, "Job", "", "", "=no key"},
        {TIniEntry::ieMalformed, 10, "Job", "", "", "[Broken"},
        {TIniEntry::ieKey, 11, "Job", "Empty", "", "Empty="},
        {TIniEntry::ieSection, 12, "Other", "", "", "[Other]"},
        {TIniEntry::ieKey, 13, "Other", "Key", "a=b", "Key=a=b"},
    };
    const std::vector<TIniEntry> Entries = Ini.Entries();
    ASSERT_EQ(Entries.size(), std::size(Expected));
    for (std::size_t i = 0; i < Entries.size(); ++i) {
        EXPECT_EQ(Entries[i].Kind, Expected[i].Kind) << i;
        EXPECT_EQ(Entries[i].LineNumber, Expected[i].Line) << i;
        EXPECT_EQ(Entries[i].Section, Expected[i].Section) << i;
        EXPECT_EQ(Entries[i].Key, Expected[i].Key) << i;
        EXPECT_EQ(Entries[i].Value, Expected[i].Value) << i;
        EXPECT_EQ(Entries[i].Text, Expected[i].Text) << i;
    }
    EXPECT_EQ(Ini.Keys("JOB"), (std::vector<std::string>{"Name", "name", "Empty"}));
    EXPECT_EQ(Ini.Keys("Missing"), std::vector<std::string>{});
    // The settings reads are what they were: the first key of a name counts.
    EXPECT_EQ(Ini.ReadString("Job", "Name", "<none>"), "My job");
}

TEST(IniFile, AMissingFileHasNoEntries) {
    TTempFolder Folder;
    const TIniFile Ini(Folder.Path("none.ini"));
    EXPECT_FALSE(Ini.Exists());
    EXPECT_TRUE(Ini.Readable());
    EXPECT_TRUE(Ini.Entries().empty());
    fs::create_directory(Folder.Path("folder.ini"));
    const TIniFile Folder2(Folder.Path("folder.ini"));
    EXPECT_TRUE(Folder2.Exists());
    EXPECT_FALSE(Folder2.Readable());
}

} // namespace
