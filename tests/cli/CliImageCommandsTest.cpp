// px80flash-cli info, build, usage and help: the built program, run as a script would.
#include "cli/system/OutputFile.h"

#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

using namespace clitest;

namespace {

TEST(CliInfo, ProgramAlone) {
    const TRunResult R = RunCli({"info", Example("program.hex")});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    const auto Image = BuildImage(Example("program.hex"));
    // Four hex digits of a word and the terminating null fit in eight chars.
    char Checksum[8];
    // The expected checksum is not written out but formatted from the word that the test's own
    // build of the same image holds at 0xFEFFE, as four upper-case hex digits.
    std::snprintf(Checksum, sizeof Checksum, "%04X", Image->ReadWord(0xFEFFE, 0));
    const std::vector<std::string> Expected = {
        "Reading program.hex",
        "Software ID: A3-5C-19-77-0D-00-6B",
        "ID line: 4 FF-FF-FF-FF-FF-FF-FF,A3-5C-19-77-0D-00-6B",
        "Software level: 5",
        "Language 0: address 0xFC290, length 11598, lower bound 3, upper bound 5",
        "Language 1: address 0xF8DC0, length 13518, lower bound 4, upper bound 6",
        std::string("Checksum: ") + Checksum,
        "Highest address: 0xFFFFF",
    };
    // Info on the program alone must print exactly these eight lines, with a clean exit and
    // nothing on stderr.
    EXPECT_EQ(Lines(R.Out), Expected);
}

// Info reads the files in the order given and prints its table from the merged image, so the
// expected values come from BuildImage with the same inputs rather than from fixed addresses.
TEST(CliInfo, WithLanguagesShowsTheMergedTableAndChecksum) {
    const TRunResult R =
        RunCli({"info", Example("program.hex"), Example("polish.hex"), Example("spanish.hex")});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    const auto Image =
        BuildImage(Example("program.hex"), {Example("polish.hex"), Example("spanish.hex")});
    const std::vector<std::string> Out = Lines(R.Out);
    // Three Reading lines plus seven info lines; the assertion stops the test before the fixed
    // indexes below read past the end.
    ASSERT_EQ(Out.size(), 10u) << R.Out;
    EXPECT_EQ(Out[0], "Reading program.hex");
    EXPECT_EQ(Out[1], "Reading polish.hex");
    EXPECT_EQ(Out[2], "Reading spanish.hex");
    EXPECT_EQ(Out[5], "Software level: 5");
    char Line[128];
    // Only the start of each language line is fixed by the image. rfind(Line, 0) == 0 is a prefix
    // test, and the bounds are searched for anywhere in the line. The expected addresses are the
    // longs the merged image holds at 0xFEFE0 and 0xFEFE4.
    std::snprintf(Line, sizeof Line, "Language 0: address 0x%X,", Image->ReadLong(0xFEFE0, 0));
    EXPECT_EQ(Out[6].rfind(Line, 0), 0u) << Out[6];
    EXPECT_NE(Out[6].find("lower bound 5, upper bound 12"), std::string::npos) << Out[6];
    std::snprintf(Line, sizeof Line, "Language 1: address 0x%X,", Image->ReadLong(0xFEFE4, 0));
    EXPECT_EQ(Out[7].rfind(Line, 0), 0u) << Out[7];
    EXPECT_NE(Out[7].find("lower bound 1, upper bound 5"), std::string::npos) << Out[7];
    // The checksum line must match exactly, again taken from the merged image's word at 0xFEFFE.
    std::snprintf(Line, sizeof Line, "Checksum: %04X", Image->ReadWord(0xFEFFE, 0));
    EXPECT_EQ(Out[8], Line);
}

// One row of the parameterised info test below; Files, Out and Err hold small markers that the
// test expands before running or comparing.
struct TBadFileCase {
    const char* Name;
    std::vector<std::string> Files; // "@name" is a file of the test's folder
    std::vector<std::string> Out;   // "=ID" stands for the info lines of unknown-id.hex
    std::vector<std::string> Err;   // "@" stands for the test's folder
};

// Test names say which case it is; no need for the bytes of the case.
void PrintTo(const TBadFileCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

// Fixture for the table of bad inputs, where each row runs as its own named test.
class CliInfoBadFiles : public testing::TestWithParam<TBadFileCase> {};

// A program whose ID is in no line of the table, one without a default language, one with a
// bad checksum on line 3 and a folder.
void WriteBadPrograms(const TTempDir& Dir) {
    // unknown-id.hex is the example program with one word rewritten, so the rest of its info stays
    // as in program.hex, which UnknownIDLines relies on.
    auto Image = BuildImage(Example("program.hex"));
    Image->WriteWord(0xFFFE2, 0x5500, 0); // ID2 (0xFFFE3) becomes 55
    WriteFile(Dir / "unknown-id.hex", IntelHexText(*Image));
    // An image with the same 0xA0000 base and 0x60000 size as the others, with only its first cell
    // written.
    TBinaryImage NoLanguage(0xA0000, 0x60000);
    NoLanguage.Cell(0xA0000) = 0x12;
    WriteFile(Dir / "no-language.hex", IntelHexText(NoLanguage));
    WriteFile(Dir / "checksum.hex", ":02000004000AF0\n:0100000012ED\n:0100010034CB\n:00000001FF\n");
    // A folder with a .hex name, for the case where the program path is not a file.
    std::filesystem::create_directory(Dir / "folder.hex");
}

// What info shows of unknown-id.hex: everything but the ID line.
std::vector<std::string> UnknownIDLines() {
    // The checksum comes from the unmodified program, so the test expects the rewritten word not
    // to alter it; the ID shows the rewrite as its second byte, 55.
    const auto Image = BuildImage(Example("program.hex"));
    char Checksum[8];
    std::snprintf(Checksum, sizeof Checksum, "%04X", Image->ReadWord(0xFEFFE, 0));
    return {
        "Software ID: A3-55-19-77-0D-00-6B",
        "Software level: 5",
        "Language 0: address 0xFC290, length 11598, lower bound 3, upper bound 5",
        "Language 1: address 0xF8DC0, length 13518, lower bound 4, upper bound 6",
        std::string("Checksum: ") + Checksum,
        "Highest address: 0xFFFFF",
    };
}

// Every row must exit 1, with stdout and stderr matching line by line once the markers are
// expanded.
TEST_P(CliInfoBadFiles, ShowsTheWindowsMessageAndExits1) {
    const TBadFileCase& Case = GetParam();
    TTempDir Dir;
    // All bad files are made fresh in each row's own temporary folder, whichever of them the row
    // uses.
    WriteBadPrograms(Dir);
    std::vector<std::string> Arguments{"info"};
    for (const std::string& File : Case.Files)
        Arguments.push_back(File[0] == '@' ? Dir / File.substr(1) : Example(File));
    const TRunResult R = RunCli(Arguments);
    EXPECT_EQ(R.ExitCode, 1);
    std::vector<std::string> Out;
    for (const std::string& Line : Case.Out) {
        if (Line != "=ID") {
            Out.push_back(Line);
            continue;
        }
        // '=ID' expands to the six lines that info still prints for unknown-id.hex after its
        // Reading line.
        for (const std::string& Info : UnknownIDLines())
            Out.push_back(Info);
    }
    EXPECT_EQ(Lines(R.Out), Out);
    std::vector<std::string> Err = Case.Err;
    // Each '@' in the expected stderr becomes the folder's path with a trailing slash, so
    // '@absent.hex' reads as the full path of that file.
    for (std::string& Line : Err)
        for (std::size_t At; (At = Line.find('@')) != std::string::npos;)
            Line.replace(At, 1, Dir.Path() + "/");
    EXPECT_EQ(Lines(R.Err), Err);
}

// The rows show that info prints a Reading line for each file before failing on it, and that the
// unknown-ID case still prints the rest of its info; the last lambda makes each row's Name its
// test name.
INSTANTIATE_TEST_SUITE_P(
    Messages, CliInfoBadFiles,
    testing::Values(
        TBadFileCase{"MissingProgram",
                     {"@absent.hex"},
                     {"Reading absent.hex"},
                     {"Cannot open file @absent.hex.", "hint: @absent.hex does not exist"}},
        TBadFileCase{"MissingLanguage",
                     {"program.hex", "@absent.hex"},
                     {"Reading program.hex", "Reading absent.hex"},
                     {"Cannot open file @absent.hex.", "hint: @absent.hex does not exist"}},
        TBadFileCase{"ProgramIsAFolder",
                     {"@folder.hex"},
                     {"Reading folder.hex"},
                     {"Cannot open file @folder.hex.", "hint: @folder.hex is a folder"}},
        TBadFileCase{"IncompatibleLanguage",
                     {"program.hex", "english.hex", "incompatible.hex"},
                     {"Reading program.hex", "Reading english.hex", "Reading incompatible.hex"},
                     {"Last language is incompatible with software."}},
        TBadFileCase{"UnknownIDShowsWhatItCan",
                     {"@unknown-id.hex"},
                     {"Reading unknown-id.hex", "=ID"},
                     {"Unable to match Software to known ID list"}},
        TBadFileCase{"NoDefaultLanguage",
                     {"@no-language.hex"},
                     {"Reading no-language.hex"},
                     {"No default language in place."}},
        TBadFileCase{"BadChecksum",
                     {"@checksum.hex"},
                     {"Reading checksum.hex"},
                     {"@checksum.hex - Line 3 has an invalid checksum."}}),
    [](const testing::TestParamInfo<TBadFileCase>& Info) { return Info.param.Name; });

// Builds an Intel HEX image and reads the file back. Every cell from 0xA0000 to 0xFFFFF must then
// equal the test's own build of the same three inputs.
TEST(CliBuild, HexOutputReadsBackAsTheImage) {
    TTempDir Dir;
    const TRunResult R = RunCli({"build", Example("program.hex"), Example("english.hex"),
                                 Example("dutch.hex"), "-o", Dir / "image.hex"});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(Lines(R.Out), (std::vector<std::string>{"Reading program.hex", "Reading english.hex",
                                                      "Reading dutch.hex"}));
    const auto Image =
        BuildImage(Example("program.hex"), {Example("english.hex"), Example("dutch.hex")});
    TBinaryImage Again(0xA0000, 0x60000);
    Again.LoadFromHexFile(Dir / "image.hex");
    for (std::uint32_t a = 0xA0000; a <= 0xFFFFF; ++a)
        ASSERT_EQ(Again.Cell(a), Image->Cell(a)) << std::hex << a;
    // Written cells only: no record of FF padding where nothing was written.
    for (const std::string& Line : Lines(ReadFile(Dir / "image.hex")))
        ASSERT_LE(Line.size(), 1u + 2 * (5 + 32)) << Line;
}

// Compares build's binary output with srec_cat's conversion of build's own hex output, so the two
// formats are checked against each other rather than against a fixed file.
TEST(CliBuild, BinOutputEqualsSrecCatsConversionOfTheHex) {
    // SREC_CAT_PATH is empty when srec_cat was not found, and the test is then skipped rather than
    // failed.
    if (std::string(SREC_CAT_PATH).empty())
        GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    TTempDir Dir;
    const std::vector<std::string> Inputs = {Example("program.hex"), Example("german.hex"),
                                             Example("italian.hex")};
    std::vector<std::string> Arguments{"build"};
    Arguments.insert(Arguments.end(), Inputs.begin(), Inputs.end());
    // The same arguments with either -o or the --output= form, so both spellings of the option are
    // exercised.
    auto Hex = Arguments;
    Hex.insert(Hex.end(), {"-o", Dir / "image.hex"});
    auto Bin = Arguments;
    Bin.push_back("--output=" + Dir / "image.bin");
    ASSERT_EQ(RunCli(Hex).ExitCode, 0);
    ASSERT_EQ(RunCli(Bin).ExitCode, 0);
    // srec_cat keeps only 0xA0000 up to 0x100000, fills gaps there with 0xFF and shifts the result
    // down by 0xA0000, giving a 0x60000-byte file that starts at the image's base.
    const TRunResult Convert = RunProgram(
        {SREC_CAT_PATH, Dir / "image.hex", "-intel", "-crop", "0xA0000", "0x100000", "-fill",
         "0xFF", "0xA0000", "0x100000", "-offset", "-0xA0000", "-o", Dir / "srec.bin", "-binary"});
    ASSERT_EQ(Convert.ExitCode, 0) << Convert.Err;
    const std::string Ours = ReadFile(Dir / "image.bin");
    // 0x60000 bytes covers the whole range from 0xA0000 to 0xFFFFF.
    EXPECT_EQ(Ours.size(), 0x60000u);
    // EXPECT_TRUE on the comparison reports a mismatch without printing both 384 KiB strings.
    EXPECT_TRUE(Ours == ReadFile(Dir / "srec.bin"));
}

// The output names english.hex three ways: absolute, through a './' step, and relative to the
// working directory. Each must be recognised as an input, exit 2, print nothing on stdout and
// leave the file's bytes as they were.
TEST(CliBuild, RefusesToOverwriteAnInputFile) {
    TTempDir Dir;
    std::filesystem::copy_file(Example("program.hex"), Dir / "program.hex");
    std::filesystem::copy_file(Example("english.hex"), Dir / "english.hex");
    const std::string Before = ReadFile(Dir / "english.hex");
    for (const std::string& Output :
         {Dir / "english.hex", Dir.Path() + "/./english.hex", std::string("english.hex")}) {
        TRunOptions Options;
        // The working directory is the copies' folder, so the bare 'english.hex' input and output
        // both resolve there.
        Options.WorkingDirectory = Dir.Path();
        const TRunResult R =
            RunCli({"build", Dir / "program.hex", "english.hex", "-o", Output}, Options);
        EXPECT_EQ(R.ExitCode, 2) << Output;
        EXPECT_NE(R.Err.find("refusing to overwrite"), std::string::npos) << R.Err;
        EXPECT_EQ(R.Out, "");
    }
    EXPECT_EQ(ReadFile(Dir / "english.hex"), Before);
}

// Each argument list is a usage error: exit 2, stderr starting with the program's name prefix and
// containing a Usage line, and nothing on stdout.
TEST(CliArguments, BadArgumentsExit2WithAUsageLine) {
    TTempDir Dir;
    const std::string P = Example("program.hex");
    const std::vector<std::vector<std::string>> Cases = {
        {},
        {"erase"},
        {"info"},
        {"info", "--bogus", P},
        {"build", P},
        {"build", P, "-o", Dir / "image.srec"},
        {"flash"},
        {"flash", "--no-program", P},
        {"flash", "--no-verify=1", P},
        {"flash", P, "--port"},
        {"flash", "--baud", "4800", P},
        {"flash", "--baud=1", P},
        {"flash", "--port", "COM9", P},
        {"flash", "--port", "ttyS0", P},
        {"flash", "--id", "FF-FF-FF-FF-FF-FF-FF", P},
        {"flash", "--range", "0xF8000", P},
        {"flash", "--range", "0xF9FFF-0xF8000", P},
        {"flash", "--range", "0xF8000-0xF9FFF", P, P},
        {"flash", "--range", "0xF8000-0xF9FFF", "--id", "FF-FF", P},
        {"flash", P, P, P, P, P, P, P, P, P},
        {"read"},
        {"read", "-o", Dir / "x.hex", "--start", "0xFFFFF", "--end", "0xA0000"},
        {"read", "-o", Dir / "x.hex", "--start", "zz"},
        {"read", "-o", Dir / "x.hex", "--end", "3FFFFFFF"},
        {"read", "-o", Dir / "x.hex", "--start", "0", "--end", "FFFFFFFF"},
        {"read", "-o", Dir / "x.hex", "--start", "0x9FFFF", "--end", "0xA00FF"},
        {"read", "-o", Dir / "x.hex", "--start", "0xFFF00", "--end", "0x100000"},
        {"read", "-o"},
        {"verify"},
        {"verify", "--id", "FF-FF-FF-FF-FF-FF-FF", P},
        {"verify", "--range", "0xF8000-0xF9FFF"},
        {"verify", "--range", "0xF9FFF-0xF8000", P},
        {"verify", "--range", "0x9FF00-0xA00FF", P},
        {"verify", "--range", "0xFFF00-0x100000", P},
        {"verify", "--no-program", P},
        {"ports", "extra"},
    };
    for (const auto& Arguments : Cases) {
        const TRunResult R = RunCli(Arguments);
        // The joined arguments label any failure with the case that caused it.
        std::string Shown;
        for (const std::string& A : Arguments)
            Shown += A + " ";
        EXPECT_EQ(R.ExitCode, 2) << Shown;
        EXPECT_EQ(R.Err.rfind("px80flash-cli: ", 0), 0u) << Shown << R.Err;
        EXPECT_NE(R.Err.find("\nUsage: px80flash-cli"), std::string::npos) << Shown << R.Err;
        EXPECT_EQ(R.Out, "") << Shown;
    }
}

// flash --no-program is a usage error whose first stderr line names the option and points to
// px80flash-cli verify.
TEST(CliArguments, NoProgramIsRefusedNamingVerify) {
    const TRunResult R = RunCli({"flash", "--no-program", Example("program.hex")});
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(Lines(R.Err).front().rfind("px80flash-cli: --no-program ", 0), 0u) << R.Err;
    EXPECT_NE(Lines(R.Err).front().find("px80flash-cli verify"), std::string::npos) << R.Err;
}

// After '--' a name beginning with '-' is taken as a file, so info reads -program.hex from the
// working directory.
TEST(CliArguments, DoubleDashEndsTheOptions) {
    TTempDir Dir;
    std::filesystem::copy_file(Example("program.hex"), Dir / "-program.hex");
    TRunOptions Options;
    Options.WorkingDirectory = Dir.Path();
    const TRunResult R = RunCli({"info", "--", "-program.hex"}, Options);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(Lines(R.Out).front(), "Reading -program.hex");
}

TEST(CliArguments, HelpTextsAreWhole) {
    // Each option on a line of its own: no escape left in the text, no two options run together.
    for (const char* Command :
         {"info", "build", "flash", "verify", "read", "ports", "doctor", "backups"}) {
        // Every listed command, including doctor and backups, must print its help and exit 0.
        const TRunResult R = RunCli({Command, "--help"});
        EXPECT_EQ(R.ExitCode, 0) << Command;
        // A literal backslash-n in the output means an escape was printed as text.
        EXPECT_EQ(R.Out.find("\\n"), std::string::npos) << Command << ":\n" << R.Out;
        for (const std::string& Line : Lines(R.Out)) {
            // Only lines starting with two spaces and a dash count as option lines; keeping them
            // to 90 characters or fewer catches two options run together on one line.
            if (Line.rfind("  -", 0) == 0) {
                EXPECT_LE(Line.size(), 90u) << Command << ": " << Line;
            }
        }
    }
}

TEST(CliArguments, HelpForEachCommandAndVersion) {
    // Every option a command takes is in its help (the manual page is made from it), and the
    // command takes every option its help names.
    const std::vector<std::pair<std::string, std::vector<std::string>>> Commands = {
        {"info", {"-h", "--help"}},
        {"build", {"-h", "--help", "-o", "--output"}},
        {"flash", {"-h", "--help", "--port", "--baud", "--no-verify", "--range", "--id"}},
        {"verify", {"-h", "--help", "--port", "--baud", "--range", "--id"}},
        {"read",
         {"-h", "--help", "--port", "--baud", "--id", "-o", "--output", "--start", "--end"}},
        {"ports", {"-h", "--help"}},
    };
    for (const auto& [Command, Options] : Commands) {
        const TRunResult R = RunCli({Command, "--help"});
        EXPECT_EQ(R.ExitCode, 0) << Command;
        // Each help text must begin with the usage line for that command and print nothing on
        // stderr.
        EXPECT_EQ(R.Out.rfind("Usage: px80flash-cli " + Command, 0), 0u) << R.Out;
        EXPECT_EQ(R.Err, "");
        // " --id" followed by anything but more of a name.
        auto Mentions = [&Text = R.Out](const std::string& Option) {
            for (std::size_t At = 0; (At = Text.find(" " + Option, At)) != std::string::npos;
                 ++At) {
                const char After = Text[At + 1 + Option.size()];
                if (!std::isalnum(static_cast<unsigned char>(After)) && After != '-')
                    return true;
            }
            return false;
        };
        for (const std::string& Option : Options) {
            EXPECT_TRUE(Mentions(Option)) << Command << " " << Option;
            if (Option == "-h" || Option == "--help")
                continue;
            // Option=x may fail for other reasons; only an 'unknown option' message would mean the
            // command does not take an option that its help names.
            const TRunResult Taken = RunCli({Command, Option + "=x"});
            EXPECT_EQ(Taken.Err.find("unknown option"), std::string::npos)
                << Command << " " << Option << ": " << Taken.Err;
        }
    }
    // The top-level help must list each command at the start of an indented line, followed by a
    // space.
    const TRunResult Help = RunCli({"--help"});
    EXPECT_EQ(Help.ExitCode, 0);
    EXPECT_EQ(Help.Out.rfind("Usage: px80flash-cli", 0), 0u);
    for (const char* Command : {"info", "build", "flash", "verify", "read", "ports"})
        EXPECT_NE(Help.Out.find(std::string("\n  ") + Command + " "), std::string::npos) << Command;
    const TRunResult Version = RunCli({"--version"});
    EXPECT_EQ(Version.ExitCode, 0);
    // PX80_VERSION is a string literal joined to the text at compile time; the output must be
    // exactly this one line.
    EXPECT_EQ(Version.Out, "px80flash-cli " PX80_VERSION "\n");
}

// A copy of the program is run beside a settings file of its own. COM2 takes its device from
// [Ports], while COM1 and COM8 keep their /dev/ttyS names, and the ninth line starts the device
// list.
TEST(CliPorts, ListsTheEightPortsAndTheirMapping) {
    TTempDir Dir;
    // A copy of the program with a settings file of its own beside it.
    std::filesystem::copy_file(CliPath(), Dir / "px80flash-cli");
    WriteFile(Dir / "px80flash.ini", "[Comms]\nPort=0\n\n[Ports]\nCOM2=/dev/ttyUSB7\n");
    const TRunResult R = RunProgram({Dir / "px80flash-cli", "ports"});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    const std::vector<std::string> Out = Lines(R.Out);
    ASSERT_GE(Out.size(), 9u);
    EXPECT_EQ(Out[0], "COM1: /dev/ttyS0");
    EXPECT_EQ(Out[1], "COM2: /dev/ttyUSB7");
    EXPECT_EQ(Out[7], "COM8: /dev/ttyS7");
    EXPECT_EQ(Out[8], "Serial devices:");
}

} // namespace
