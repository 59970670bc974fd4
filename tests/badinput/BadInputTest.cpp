// Bad input, row by row, through the two ways a program image is built: the dialog's LoadImage
// and the command line (info, build and flash). Each row gives its own message and exit code;
// nothing crashes or hangs, no image is handed on after a failure, build writes no output file
// and flash never touches the port.
#include "core/Exception.h"
#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"
#include "tests/support/HexRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t NobodyUser = 65534;
constexpr gid_t NobodyGroup = 65534;

std::string ReadText(const std::string& FileName) {
    std::ifstream File(FileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& FileName, const std::string& Bytes) {
    std::ofstream File(FileName, std::ios::binary | std::ios::trunc);
    File.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// The example file's lines, line ends removed.
std::vector<std::string> ExampleLines(const std::string& Name) {
    std::vector<std::string> Lines;
    std::istringstream Text(ReadText(std::string(PX80_EXAMPLES_DIR) + "/" + Name));
    for (std::string Line; std::getline(Text, Line);) {
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        Lines.push_back(Line);
    }
    return Lines;
}

std::string JoinLines(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines)
        Text += Line + "\r\n";
    return Text;
}

std::string LinearAddress(std::uint32_t Address) {
    return HexRecord(4, 0,
                     {static_cast<std::uint8_t>(Address >> 24),
                      static_cast<std::uint8_t>(Address >> 16 & 0xFF)});
}

// The example program with Extra lines placed before its start-address and end records;
// Line is set to the 1-based number of the first extra line.
std::string ProgramWith(const std::vector<std::string>& Extra, std::size_t* Line = nullptr) {
    std::vector<std::string> Lines = ExampleLines("program.hex");
    const std::size_t At = Lines.size() - 2; // before :04000005... and :00000001FF
    if (Line)
        *Line = At + 1;
    Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(At), Extra.begin(), Extra.end());
    return JoinLines(Lines);
}

// A language block from 0: header offsets, the two bound strings, some content.
std::string LanguageText(std::uint16_t LowerOffset, std::uint16_t UpperOffset,
                         const std::string& Bounds, std::size_t Size) {
    std::vector<std::uint8_t> Block = {
        static_cast<std::uint8_t>(LowerOffset & 0xFF), static_cast<std::uint8_t>(LowerOffset >> 8),
        static_cast<std::uint8_t>(UpperOffset & 0xFF), static_cast<std::uint8_t>(UpperOffset >> 8)};
    Block.insert(Block.end(), Bounds.begin(), Bounds.end());
    while (Block.size() < Size)
        Block.push_back(static_cast<std::uint8_t>(0x41 + Block.size() % 26));
    std::vector<std::string> Lines;
    for (std::size_t At = 0; At < Block.size(); At += 32) {
        const std::size_t Count = std::min<std::size_t>(32, Block.size() - At);
        Lines.push_back(
            HexRecord(0, static_cast<std::uint16_t>(At),
                      std::vector<std::uint8_t>(Block.begin() + At, Block.begin() + At + Count)));
    }
    Lines.push_back(":00000001FF");
    return JoinLines(Lines);
}

// The text a general error box shows: a full stop added after a last character above ".".
std::string BoxText(const std::string& Message) {
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.')
        return Message + ".";
    return Message;
}

struct TRun {
    int ExitCode = -1;
    int Signal = 0;
    bool TimedOut = false;
    std::string Out;
    std::string Err;
};

// Runs the command line in Folder, output to files, killed after 60 s. Unprivileged runs it as
// nobody, from a copy in Folder: nobody may not be able to reach the build folder (a checkout
// in a home folder of mode 700).
TRun RunCli(const std::vector<std::string>& Arguments, const std::string& Folder,
            bool Unprivileged = false) {
    std::string Program = PX80_CLI_PATH;
    if (Unprivileged) {
        Program = Folder + "/px80flash-cli";
        std::error_code Error;
        fs::copy_file(PX80_CLI_PATH, Program, fs::copy_options::overwrite_existing, Error);
    }
    std::vector<std::string> Full{Program};
    Full.insert(Full.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Argv;
    for (std::string& Argument : Full)
        Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    // No settings file of whoever runs the tests: the row's folder has none. Backups, if a
    // download ever kept one, go there too, never into the user's own folder.
    std::vector<std::string> Environment;
    for (char** Entry = environ; *Entry; ++Entry)
        if (std::strncmp(*Entry, "XDG_CONFIG_HOME=", 16) != 0 &&
            std::strncmp(*Entry, "XDG_STATE_HOME=", 15) != 0)
            Environment.emplace_back(*Entry);
    Environment.push_back("XDG_CONFIG_HOME=" + Folder);
    Environment.push_back("XDG_STATE_HOME=" + Folder);
    std::vector<char*> Envp;
    for (std::string& Entry : Environment)
        Envp.push_back(Entry.data());
    Envp.push_back(nullptr);
    const std::string OutFile = Folder + "/.stdout";
    const std::string ErrFile = Folder + "/.stderr";
    std::fflush(nullptr);
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        const int Out = ::open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int In = ::open("/dev/null", O_RDONLY);
        if (Out < 0 || Err < 0 || In < 0 || ::dup2(In, 0) < 0 || ::dup2(Out, 1) < 0 ||
            ::dup2(Err, 2) < 0 || ::chdir(Folder.c_str()) != 0)
            ::_exit(126);
        if (Unprivileged && (::setgid(NobodyGroup) != 0 || ::setuid(NobodyUser) != 0))
            ::_exit(126);
        ::execve(Argv[0], Argv.data(), Envp.data());
        ::_exit(127);
    }
    TRun Run;
    if (Pid < 0)
        return Run;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int Status = 0;
    for (;;) {
        const pid_t Done = ::waitpid(Pid, &Status, WNOHANG);
        if (Done == Pid)
            break;
        if (std::chrono::steady_clock::now() > Deadline) {
            Run.TimedOut = true;
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, &Status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(Status))
        Run.ExitCode = WEXITSTATUS(Status);
    if (WIFSIGNALED(Status))
        Run.Signal = WTERMSIG(Status);
    Run.Out = ReadText(OutFile);
    Run.Err = ReadText(ErrFile);
    return Run;
}

// Where a folder that the user nobody can enter may be made: the temporary folder, unless one
// of the folders above it is closed to other users; /tmp then.
std::string OpenTemporaryFolder() {
    const fs::path Temporary = fs::temp_directory_path();
    for (fs::path At = Temporary; !At.empty(); At = At.parent_path()) {
        struct stat Info {};
        if (::stat(At.c_str(), &Info) != 0 || (Info.st_mode & S_IXOTH) == 0)
            return "/tmp";
        if (At == At.root_path())
            break;
    }
    return Temporary.string();
}

// A fresh folder for one row, open to an unprivileged user, removed at the end.
class TFolder {
public:
    TFolder() {
        std::string Template = OpenTemporaryFolder() + "/px80bad.XXXXXX";
        if (!::mkdtemp(Template.data()))
            throw std::runtime_error("mkdtemp failed");
        FPath = Template;
        ::chmod(FPath.c_str(), 0755);
    }
    ~TFolder() {
        std::error_code Ignored;
        fs::remove_all(FPath, Ignored);
    }
    std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// What a row puts in its folder: the program file and the language files, as paths.
struct TFiles {
    std::string Program;
    std::vector<std::string> Languages;
    // Reading needs fewer rights than we have (root reads a file of mode 000 all the same).
    bool ReadUnprivileged = false;
};

enum class TExpect {
    Refused,  // LoadImage raises Message; the command line exits 1 showing it
    Accepted, // a good image after all, equal to the one of Reference
    TooMany,  // more language files than slots: a usage error on the command line
};

struct TBadInput {
    std::string Name;
    // Makes the files in the folder; returns them and sets Message (paths included) and, where
    // the command line tells why, Hint: the line it adds below the message.
    std::function<TFiles(const TFolder&, std::string& Message, std::string& Hint)> Make;
    TExpect Expect = TExpect::Refused;
    // For Accepted: the files whose image this one must equal.
    std::function<TFiles(const TFolder&)> Reference;
};

void PrintTo(const TBadInput& Row, std::ostream* Out) {
    *Out << Row.Name;
}

// Runs LoadImage as the dialog does: the window's earlier image is destroyed whatever happens.
std::unique_ptr<TBinaryImage> BuildAsDialog(const TFiles& Files, std::optional<std::string>& Error,
                                            TLogLines& Log) {
    auto Image = std::make_unique<TBinaryImage>(ProgramImageStart, ProgramImageSize);
    const bool Drop = Files.ReadUnprivileged && ::geteuid() == 0;
    if (Drop && (::setegid(NobodyGroup) != 0 || ::seteuid(NobodyUser) != 0))
        ADD_FAILURE() << "cannot drop rights";
    try {
        LoadImage(Files.Program, Files.Languages, Image, Log);
    } catch (const Exception& E) {
        Error = E.Message();
    }
    if (Drop && (::seteuid(0) != 0 || ::setegid(0) != 0))
        ADD_FAILURE() << "cannot take rights back";
    return Image;
}

std::vector<std::string> Arguments(const TFiles& Files) {
    std::vector<std::string> Result{Files.Program};
    Result.insert(Result.end(), Files.Languages.begin(), Files.Languages.end());
    return Result;
}

bool AllLinesRead(const std::string& Out) {
    std::istringstream Lines(Out);
    for (std::string Line; std::getline(Lines, Line);)
        if (Line.rfind("Reading ", 0) != 0)
            return false;
    return true;
}

class BadInput : public ::testing::TestWithParam<TBadInput> {};

TEST_P(BadInput, GivesItsMessageAndExitCodeAndNoImage) {
    const TBadInput& Row = GetParam();
    TFolder Folder;
    std::string Message;
    std::string Hint;
    const TFiles Files = Row.Make(Folder, Message, Hint);

    // The dialog's image building.
    std::optional<std::string> Error;
    TLogLines Log;
    std::unique_ptr<TBinaryImage> Image = BuildAsDialog(Files, Error, Log);
    const TExpect Expect = Row.Expect;
    switch (Expect) {
    case TExpect::Refused:
        EXPECT_FALSE(Image) << "a partly built image was handed on";
        ASSERT_TRUE(Error.has_value()) << "accepted";
        EXPECT_EQ(*Error, Message);
        break;
    case TExpect::TooMany:
        EXPECT_FALSE(Image);
        EXPECT_EQ(Error.value_or(""), "Too many language files: the language table holds 7");
        break;
    case TExpect::Accepted: {
        ASSERT_FALSE(Error.has_value()) << *Error;
        ASSERT_TRUE(Image);
        if (!Row.Reference)
            break;
        std::optional<std::string> ReferenceError;
        TLogLines ReferenceLog;
        auto Reference = BuildAsDialog(Row.Reference(Folder), ReferenceError, ReferenceLog);
        ASSERT_TRUE(Reference) << ReferenceError.value_or("");
        EXPECT_EQ(std::memcmp(Image->Cells(), Reference->Cells(),
                              ProgramImageSize * sizeof(std::int32_t)),
                  0)
            << "the image differs from the reference";
        break;
    }
    }

    // The command line: info, build and flash (on a port that does not exist, which it must
    // never reach with a bad image).
    const bool Unprivileged = Files.ReadUnprivileged && ::geteuid() == 0;
    const std::string Output = Folder / "out.hex";
    const std::vector<std::vector<std::string>> Commands = {
        {"info"}, {"build", "-o", Output}, {"flash", "--port", Folder / "no-such-port"}};
    for (const std::vector<std::string>& Command : Commands) {
        std::vector<std::string> Line = Command;
        const std::vector<std::string> Inputs = Arguments(Files);
        Line.insert(Line.end(), Inputs.begin(), Inputs.end());
        const TRun Run = RunCli(Line, Folder.Path(), Unprivileged);
        SCOPED_TRACE(Command.front());
        ASSERT_FALSE(Run.TimedOut) << "hung";
        ASSERT_EQ(Run.Signal, 0) << "crashed: " << Run.Err;
        switch (Expect) {
        case TExpect::Refused:
            EXPECT_EQ(Run.ExitCode, 1) << Run.Err;
            EXPECT_EQ(Run.Err, BoxText(Message) + "\n" + (Hint.empty() ? "" : Hint + "\n"));
            EXPECT_TRUE(AllLinesRead(Run.Out)) << Run.Out;
            EXPECT_FALSE(fs::exists(Output)) << "build wrote an image";
            break;
        case TExpect::TooMany:
            EXPECT_EQ(Run.ExitCode, 2) << Run.Err;
            EXPECT_EQ(Run.Err.rfind("px80flash-cli: at most seven language files\nUsage: ", 0), 0u)
                << Run.Err;
            EXPECT_TRUE(Run.Out.empty()) << Run.Out;
            EXPECT_FALSE(fs::exists(Output));
            break;
        case TExpect::Accepted:
            // info and build succeed; flash gets as far as the port.
            if (Command.front() == "flash") {
                EXPECT_EQ(Run.ExitCode, 3) << Run.Err;
            } else {
                EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
            }
            break;
        }
        std::error_code Ignored;
        fs::remove(Output, Ignored);
    }
}

std::string Example(const std::string& Name) {
    return std::string(PX80_EXAMPLES_DIR) + "/" + Name;
}

TFiles ProgramOnly(const std::string& Path) {
    return {Path, {}, false};
}

std::vector<TBadInput> Rows() {
    std::vector<TBadInput> R;
    auto Refused = [&](std::string Name, std::function<TFiles(const TFolder&, std::string&)> Make) {
        R.push_back({std::move(Name),
                     [Make](const TFolder& F, std::string& M, std::string&) { return Make(F, M); },
                     TExpect::Refused, nullptr});
    };
    // A file that cannot be read at all: the message, and a hint that says why.
    auto Unreadable = [&](std::string Name,
                          std::function<TFiles(const TFolder&, std::string&, std::string&)> Make) {
        R.push_back({std::move(Name), std::move(Make), TExpect::Refused, nullptr});
    };

    Unreadable("MissingFile", [](const TFolder& F, std::string& M, std::string& H) {
        M = "Cannot open file " + F / "missing.hex";
        H = "hint: " + F / "missing.hex" + " does not exist";
        return ProgramOnly(F / "missing.hex");
    });
    Unreadable("Directory", [](const TFolder& F, std::string& M, std::string& H) {
        fs::create_directory(F / "folder.hex");
        M = "Cannot open file " + F / "folder.hex";
        H = "hint: " + F / "folder.hex" + " is a folder";
        return ProgramOnly(F / "folder.hex");
    });
    // A named pipe with no writer: opening it to read would wait for ever.
    Unreadable("NamedPipe", [](const TFolder& F, std::string& M, std::string& H) {
        ::mkfifo((F / "pipe.hex").c_str(), 0644);
        M = "Cannot open file " + F / "pipe.hex";
        H = "hint: " + F / "pipe.hex" + " is a named pipe, not a regular file";
        return ProgramOnly(F / "pipe.hex");
    });
    // A device that never ends: reading it whole would never finish. Only looked at, never
    // written.
    Unreadable("EndlessDevice", [](const TFolder&, std::string& M, std::string& H) {
        M = "Cannot open file /dev/zero";
        H = "hint: /dev/zero is a character device, not a regular file";
        return ProgramOnly("/dev/zero");
    });
    // Root reads a file of mode 000 all the same: the row then reads it as nobody.
    Unreadable("UnreadableFile", [](const TFolder& F, std::string& M, std::string& H) {
        WriteText(F / "locked.hex", ReadText(Example("program.hex")));
        ::chmod((F / "locked.hex").c_str(), 0);
        M = "Cannot open file " + F / "locked.hex";
        H = "hint: no permission to read " + F / "locked.hex";
        TFiles Files = ProgramOnly(F / "locked.hex");
        Files.ReadUnprivileged = true;
        return Files;
    });
    Refused("BinaryGarbage", [](const TFolder& F, std::string& M) {
        std::string Garbage = "\x89PNG";
        std::uint32_t X = 12345;
        for (int I = 0; I < 4096; ++I) {
            X = X * 1103515245u + 12345u;
            Garbage.push_back(static_cast<char>(0x80 | (X >> 16 & 0x7F))); // no NUL, CR or LF
        }
        WriteText(F / "garbage.hex", Garbage);
        M = F / "garbage.hex" + " - Line 1 is not a valid record";
        return ProgramOnly(F / "garbage.hex");
    });
    Refused("EmptyFile", [](const TFolder& F, std::string& M) {
        WriteText(F / "empty.hex", "");
        M = F / "empty.hex" + " - Failed to locate end record marker";
        return ProgramOnly(F / "empty.hex");
    });
    Refused("LineOf100000Characters", [](const TFolder& F, std::string& M) {
        std::vector<std::string> Lines = ExampleLines("program.hex");
        Lines.insert(Lines.begin() + 2, ":" + std::string(99999, 'A'));
        WriteText(F / "long.hex", JoinLines(Lines));
        M = F / "long.hex" + " - Line 3 is not a valid record";
        return ProgramOnly(F / "long.hex");
    });
    // The text ends at the NUL: the rest of line 3 and everything after it are not read.
    Refused("NulInTheMiddle", [](const TFolder& F, std::string& M) {
        std::vector<std::string> Lines = ExampleLines("program.hex");
        Lines[2].insert(6, 1, '\0');
        WriteText(F / "nul.hex", JoinLines(Lines));
        M = F / "nul.hex" + " - Line 3 is not a valid record";
        return ProgramOnly(F / "nul.hex");
    });
    Refused("OverlappingRecords", [](const TFolder& F, std::string& M) {
        // The first data record of the file again, after its own extended address record.
        const std::vector<std::string> Lines = ExampleLines("program.hex");
        std::size_t Line = 0;
        WriteText(F / "overlap.hex", ProgramWith({Lines[0], Lines[1]}, &Line));
        M = F / "overlap.hex" + " - Line " + std::to_string(Line + 1) +
            " has overwritten existing data";
        return ProgramOnly(F / "overlap.hex");
    });
    Refused("AddressBelowTheRange", [](const TFolder& F, std::string& M) {
        std::size_t Line = 0;
        WriteText(F / "below.hex",
                  ProgramWith({LinearAddress(0x90000), HexRecord(0, 0xFFFF, {0x12})}, &Line));
        M = F / "below.hex" + " - Line " + std::to_string(Line + 1) +
            " has an invalid address range";
        return ProgramOnly(F / "below.hex");
    });
    Refused("AddressAboveTheRange", [](const TFolder& F, std::string& M) {
        std::size_t Line = 0;
        // One byte at 0x100000, just above the range.
        WriteText(F / "above.hex",
                  ProgramWith({LinearAddress(0x100000), HexRecord(0, 0x0000, {0x12})}, &Line));
        M = F / "above.hex" + " - Line " + std::to_string(Line + 1) +
            " has an invalid address range";
        return ProgramOnly(F / "above.hex");
    });
    Refused("BadChecksum", [](const TFolder& F, std::string& M) {
        std::vector<std::string> Lines = ExampleLines("program.hex");
        Lines[4].back() = Lines[4].back() == '0' ? '1' : '0';
        WriteText(F / "checksum.hex", JoinLines(Lines));
        M = F / "checksum.hex" + " - Line 5 has an invalid checksum";
        return ProgramOnly(F / "checksum.hex");
    });
    Refused("NoDefaultLanguage", [](const TFolder& F, std::string& M) {
        WriteText(F / "nolang.hex", JoinLines({HexRecord(4, 0, {0x00, 0x0A}),
                                               HexRecord(0, 0, {1, 2, 3, 4}), ":00000001FF"}));
        M = "No default language in place.";
        return ProgramOnly(F / "nolang.hex");
    });

    // Language files with a malformed header, each merged into the example program.
    auto Language = [&](std::string Name, std::string Text, std::string Message) {
        Refused("Language" + std::move(Name), [Text, Message](const TFolder& F, std::string& M) {
            WriteText(F / "lang.hex", Text);
            M = Message;
            return TFiles{Example("program.hex"), {Example("english.hex"), F / "lang.hex"}};
        });
    };
    Language("LowerBoundOffsetOutside", LanguageText(0xFFF0, 6, std::string("4\0005\0", 4), 64),
             "Language header points outside the program image");
    Language("UpperBoundOffsetOutside", LanguageText(4, 0xFFFF, std::string("4\0005\0", 4), 64),
             "Language header points outside the program image");
    Language("BoundsNotDigits", LanguageText(4, 7, std::string("x!\0?\0", 5), 64),
             "Last language is incompatible with software");
    Language("Incompatible", ReadText(Example("incompatible.hex")),
             "Last language is incompatible with software");
    Language("Empty", JoinLines({HexRecord(0, 0, {0x04}), ":00000001FF"}), "Language is empty");
    Language("NothingInIt", ":00000001FF\r\n", "Language is empty");
    Refused("LanguageTooLarge", [](const TFolder& F, std::string& M) {
        WriteText(F / "lang.hex", JoinLines({HexRecord(0, 0x7FFF, {0x04, 0x00}), ":00000001FF"}));
        M = F / "lang.hex" + " - Line 1 has an invalid address range";
        return TFiles{Example("program.hex"), {Example("english.hex"), F / "lang.hex"}};
    });
    // A bound string without its zero byte inside the block would be read on into whatever
    // lies above it (padding, the language before it).
    Language("BoundWithoutEnd", LanguageText(4, 62, std::string("4\0", 2), 63),
             "Language bound runs past the end of the language");
    Refused("LanguageOverProgramData", [](const TFolder& F, std::string& M) {
        // Program data just below the example's lowest language: the third one meets it.
        WriteText(F / "program.hex",
                  ProgramWith({LinearAddress(0xF0000), HexRecord(0, 0x8D00, {1, 2, 3, 4})}));
        M = "Language data area overwritten !";
        return TFiles{F / "program.hex",
                      {Example("english.hex"), Example("german.hex"), Example("french.hex")}};
    });

    // Records out of order are no error: the same image as the file in order.
    R.push_back({"RecordsOutOfOrder",
                 [](const TFolder& F, std::string&, std::string&) {
                     std::vector<std::string> Lines = ExampleLines("program.hex");
                     // Pairs of (extended address, data record), last pair first.
                     std::vector<std::string> Reversed;
                     std::string Extended;
                     std::vector<std::pair<std::string, std::string>> Records;
                     for (std::size_t I = 0; I + 2 < Lines.size(); ++I) {
                         if (Lines[I].compare(7, 2, "04") == 0)
                             Extended = Lines[I];
                         else
                             Records.emplace_back(Extended, Lines[I]);
                     }
                     for (auto It = Records.rbegin(); It != Records.rend(); ++It) {
                         Reversed.push_back(It->first);
                         Reversed.push_back(It->second);
                     }
                     Reversed.insert(Reversed.end(), Lines.end() - 2, Lines.end());
                     WriteText(F / "reversed.hex", JoinLines(Reversed));
                     return ProgramOnly(F / "reversed.hex");
                 },
                 TExpect::Accepted,
                 [](const TFolder&) { return ProgramOnly(Example("program.hex")); }});

    R.push_back({"EightLanguageFiles",
                 [](const TFolder&, std::string&, std::string&) {
                     TFiles Files{Example("program.hex"), {}};
                     for (const char* Name : {"english", "german", "french", "spanish", "italian",
                                              "dutch", "polish", "english"})
                         Files.Languages.push_back(Example(std::string(Name) + ".hex"));
                     return Files;
                 },
                 TExpect::TooMany, nullptr});
    return R;
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<TBadInput>& Info) {
                             return Info.param.Name;
                         });

} // namespace
