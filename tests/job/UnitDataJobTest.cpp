// A job's unit data: its keys read and written back, the form refused with its line, the values
// checked, and the list file read.
#include "job/UnitDataJob.h"

#include "TempFolder.h"
#include "store/Sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string HashA(64, 'a');
const std::string HashB(64, 'b');
const std::string Base = "[Job]\nName=Panel 7\nProgram=p.hex\nProgram.SHA256=" + HashA +
                         "\nImage.SHA256=" + HashB + "\n";

// Gives the lowercase hex digest of Text's bytes, to compare with the hash ReadUnitDataList
// reports and checks.
std::string Sha256Of(const std::string& Text) {
    TSha256 Hash;
    Hash.Add(Text.data(), Text.size());
    return Hash.HexDigest();
}

TEST(UnitDataJob, KeysAreReadInAnyCaseAndWrittenBack) {
    TTempFolder Folder;
    const std::string Counter = Folder.Write(
        "counter.px80job", Base + "unitdata.address=0xFC010\nUNITDATA.FORMAT=u32le\n"
                                  "UnitData.Start=1000\nUnitData.Step=2\nUnitData.End=1998\n"
                                  "UnitData.Counter=serials\n");
    const TJob Job = LoadJob(Counter).Job;
    EXPECT_EQ(Job.UnitData.Address, "0xFC010");
    EXPECT_EQ(Job.UnitData.Counter, "serials");
    const std::string Text = JobText(Job);
    EXPECT_NE(Text.find("UnitData.Address=0xFC010\nUnitData.Format=u32le\nUnitData.Start=1000\n"
                        "UnitData.Step=2\nUnitData.End=1998\nUnitData.Counter=serials\n"),
              std::string::npos)
        << Text;
    WriteJobFile(Counter, Text);
    // The round trip goes through WriteJobFile and LoadJob. CheckedUnitData then parses the
    // strings: Address as hex with a "0x" prefix, Start, Step and End as decimals, and Counter as
    // the Pool.
    const auto Unit = CheckedUnitData(LoadJob(Counter).Job);
    ASSERT_TRUE(Unit);
    EXPECT_EQ(Unit->Address, 0xFC010u);
    EXPECT_EQ(Unit->Format, ParseUnitDataFormat("u32le"));
    EXPECT_EQ(Unit->Start, 1000u);
    EXPECT_EQ(Unit->Step, 2u);
    EXPECT_EQ(Unit->End, 1998u);
    EXPECT_EQ(Unit->Pool, "serials");
    // A counter job has no list file.
    EXPECT_FALSE(Unit->List);

    const std::string Listed =
        Folder.Write("list.px80job", Base +
                                         "UnitData.Address=FC010\nUnitData.Format=bytes:6\n"
                                         "UnitData.File=macs.txt\nUnitData.File.SHA256=" +
                                         std::string(64, 'C') + "\n");
    const auto FromList = CheckedUnitData(LoadJob(Listed).Job);
    ASSERT_TRUE(FromList);
    EXPECT_EQ(FromList->Pool, "Panel 7"); // the job's Name by default
    ASSERT_TRUE(FromList->List);
    EXPECT_EQ(FromList->List->Path, "macs.txt");
    EXPECT_EQ(FromList->List->Sha256, std::string(64, 'c'));
    // With no UnitData.Step given, the step defaults to 1.
    EXPECT_EQ(FromList->Step, 1u);

    // Without unit data: nothing, and nothing written.
    const TJob Plain = LoadJob(Folder.Write("plain.px80job", Base)).Job;
    // Without UnitData.Address, CheckedUnitData gives an empty result instead of throwing.
    EXPECT_FALSE(CheckedUnitData(Plain));
    EXPECT_EQ(JobText(Plain).find("UnitData"), std::string::npos);
}

TEST(UnitDataJob, FormRefusedWithItsLine) {
    struct TCase {
        std::string Keys; // from line 6
        std::string Message;
    };
    const std::string Sha = "UnitData.File.SHA256=" + HashA + "\n";
    const TCase Cases[] = {
        {"UnitData.Format=u16le\n", ":6: UnitData.Format without UnitData.Address"},
        {"UnitData.Address=FC000\nUnitData.Start=1\n",
         ":6: UnitData.Address without UnitData.Format"},
        {"UnitData.Address=FC000\nUnitData.Format=u16le\n",
         ":6: UnitData.Address without UnitData.Start or UnitData.File"},
        {"UnitData.Address=FC000\nUnitData.Format=u16le\nUnitData.File=a.txt\n" + Sha +
             "UnitData.Start=1\n",
         ":10: UnitData.Start beside UnitData.File: values come from a list file or a counter, "
         "never both"},
        {"UnitData.Address=FC000\nUnitData.Format=u16le\nUnitData.File=a.txt\n",
         ": no UnitData.File.SHA256 in [Job]"},
        {"UnitData.Address=FC000\nUnitData.Format=u16le\nUnitData.Start=1\n" + Sha,
         ":9: UnitData.File.SHA256 without UnitData.File"},
        {"UnitData.Address=FC000\nUnitData.Format=u16le\nUnitData.Start=1\nUnitData.Colour=red\n",
         ":9: unknown key 'UnitData.Colour'"},
        {"UnitData.Address=FC000\nUnitData.Format=u16le\nUnitData.Start=1\nUnitData.start=2\n",
         ":9: duplicate key 'UnitData.start' (first on line 8)"},
    };
    TTempFolder Folder;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Keys);
        const std::string Name = Folder.Write("bad.px80job", Base + Case.Keys);
        try {
            LoadJob(Name);
            FAIL() << "taken";
        } catch (const TJobFormatError& Error) {
            // rfind with position 0 tests only that the message begins with the expected text, so
            // a message may carry more detail after it.
            EXPECT_EQ(Error.Message().rfind(Name + Case.Message, 0), 0u) << Error.Message();
        }
    }
}

TEST(UnitDataJob, ValuesThatDoNotFitAreRefusedNamingTheKey) {
    struct TCase {
        TUnitDataKeys Given;
        std::string Message; // empty: taken
    };
    // The first five fields are Address, Format, Start, Step and End, in that order, as the
    // messages show. Each range is tested at its edge: u16le takes 65535 but not 65536, u32be
    // takes 4294967295 but not one more, and ascii:4 refuses 10000 for its fifth digit. The
    // twenty-digit Start exceeds 18446744073709551615 and is called not a decimal, just like "-1".
    const TCase Cases[] = {
        {{"FC000", "u16le", "65535", "", "", "", "", ""}, ""},
        {{"FC000", "u16le", "65536", "", "", "", "", ""}, "UnitData.Start: '65536' does not fit"},
        {{"FC000", "u16le", "1", "", "65536", "", "", ""}, "UnitData.End: '65536' does not fit"},
        {{"FC000", "u32be", "1", "", "4294967296", "", "", ""},
         "UnitData.End: '4294967296' does not fit u32be"},
        {{"FC000", "u32be", "1", "", "4294967295", "", "", ""}, ""},
        {{"FC000", "ascii:4", "1", "", "10000", "", "", ""}, "UnitData.End: '10000' has more"},
        {{"FC000", "u16le", "5", "", "4", "", "", ""}, "UnitData.End: 4 is below"},
        {{"FC000", "u16le", "1", "0", "", "", "", ""}, "UnitData.Step: a counter's step"},
        {{"FC000", "u16le", "-1", "", "", "", "", ""}, "UnitData.Start: '-1' is not a decimal"},
        {{"FC000", "u16le", "99999999999999999999", "", "", "", "", ""},
         "UnitData.Start: '99999999999999999999' is not a decimal"},
        {{"FCG00", "u16le", "1", "", "", "", "", ""}, "UnitData.Address: 'FCG00' is not a hex"},
        {{"FC000", "u24le", "1", "", "", "", "", ""}, "UnitData.Format: unknown unit data format"},
        {{"FC000", "bytes:6", "1", "", "", "", "", ""},
         "UnitData.Format: bytes:6 takes its values from a list file"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Given.Format + " " + Case.Given.Start + " " + Case.Given.End);
        TJob Job;
        Job.Name = "line";
        Job.UnitData = Case.Given;
        // An empty Message marks a case that must be taken without an error.
        if (Case.Message.empty()) {
            EXPECT_NO_THROW(CheckedUnitData(Job));
            continue;
        }
        try {
            CheckedUnitData(Job);
            FAIL() << "taken";
        } catch (const TUnitDataError& Error) {
            EXPECT_EQ(Error.Message().rfind(Case.Message, 0), 0u) << Error.Message();
        }
    }
}

TEST(UnitDataJob, ListFileValuesInOrderAndBadLinesNamed) {
    TTempFolder Folder;
    // The list file mixes '#' comments, blank lines, CRLF line ends, surrounding spaces and three
    // separator styles, ':' '-' or none, in either case. Every value comes back as upper-case hex
    // without separators, in file order.
    const std::string Text = "# MAC addresses of lot 4\r\n\r\n00:1A:2B:3C:4D:5E\r\n"
                             "  00-1a-2b-3c-4d-5f  \n001A2B3C4D60\n\n# end\n";
    const std::string Macs = Folder.Write("macs.txt", Text);
    const TUnitDataFormat Bytes6 = ParseUnitDataFormat("bytes:6");
    const TUnitDataList List = ReadUnitDataList(Macs, Bytes6, Sha256Of(Text));
    EXPECT_EQ(List.Problem, "");
    EXPECT_EQ(List.Values,
              (std::vector<std::string>{"001A2B3C4D5E", "001A2B3C4D5F", "001A2B3C4D60"}));
    EXPECT_EQ(List.Sha256, Sha256Of(Text));

    const std::string Serials = Folder.Write("serials.txt", "0042\n43\n#x\n9999\n");
    // In ascii:4, leading zeros are dropped, so "0042" is read as "42", and "#x" is a comment.
    EXPECT_EQ(ReadUnitDataList(Serials, ParseUnitDataFormat("ascii:4")).Values,
              (std::vector<std::string>{"42", "43", "9999"}));

    // A changed file and a missing one: problems, not values.
    EXPECT_NE(ReadUnitDataList(Macs, Bytes6, HashA).Problem.find("has changed"), std::string::npos);
    EXPECT_NE(ReadUnitDataList(Folder.Path("none.txt"), Bytes6).Problem.find("cannot be read"),
              std::string::npos);

    struct TCase {
        std::string Format;
        std::string Text;
        std::string Message; // after the file's name
    };
    // Duplicates are found by value, not text: "007" repeats 7, and "0A-0B" holds the same bytes
    // as "0a0b". A list with only comments and blank lines has no line to name.
    const TCase Cases[] = {
        {"bytes:6", "00:1A:2B:3C:4D:5E\n00:1A:2B:3C:4D\n", ":2: '00:1A:2B:3C:4D' is 5 bytes"},
        {"bytes:6", "# a\n\n00:1A:2B:3C:4D:5E:6F\n", ":3: '00:1A:2B:3C:4D:5E:6F' is 7 bytes"},
        {"u16le", "1\n65536\n", ":2: '65536' does not fit u16le"},
        {"ascii:4", "1\n\n12345\n", ":3: '12345' has more digits than ascii:4"},
        {"u32le", "7\n8\n007\n", ":3: '007' is the value of line 1 again"},
        {"bytes:2", "0a0b\n0A-0B\n", ":2: '0A-0B' is the value of line 1 again"},
        {"u16le", "# nothing\n\n", ": the list holds no unit values"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        const std::string Name = Folder.Write("bad.txt", Case.Text);
        try {
            ReadUnitDataList(Name, ParseUnitDataFormat(Case.Format));
            FAIL() << "taken";
        } catch (const TUnitDataError& Error) {
            EXPECT_EQ(Error.Message().rfind(Name + Case.Message, 0), 0u) << Error.Message();
        }
    }
}

} // namespace
