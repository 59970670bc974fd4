// A job's Database= and Station=: where its records go and the station they carry. Known keys,
// kept as written, each at most once and never empty.
#include "job/Job.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string HashA(64, 'a');
const std::string HashB(64, 'b');
const std::string Base =
    "[Job]\nProgram=p.hex\nProgram.SHA256=" + HashA + "\nImage.SHA256=" + HashB + "\n";

TEST(JobRecordsKeys, DatabaseAndStationAreReadInAnyCaseAndWrittenBackLast) {
    TTempFolder Folder;
    // One key is written in lower case and one in upper case. The values, a URL with '@' and '/'
    // and a station with spaces, must come back exactly as written.
    const std::string Name =
        Folder.Write("line.px80job", Base + "database=postgresql://px80@db.plant/line3\n"
                                            "STATION=Line 3 left\n");
    const TJob Job = LoadJob(Name).Job;
    EXPECT_EQ(Job.Database, "postgresql://px80@db.plant/line3");
    EXPECT_EQ(Job.Station, "Line 3 left");
    const std::string Text = JobText(Job);
    // Database and Station are written after Fast, in that order and with their canonical
    // spelling. Comparing only the tail keeps the test independent of the keys written before
    // them.
    const std::string Tail =
        "Fast=0\nDatabase=postgresql://px80@db.plant/line3\nStation=Line 3 left\n";
    // Without this guard, a Text shorter than Tail would make the unsigned subtraction wrap round,
    // and substr would throw instead of the test failing cleanly.
    ASSERT_GE(Text.size(), Tail.size());
    EXPECT_EQ(Text.substr(Text.size() - Tail.size()), Tail) << Text;

    // Written and read again: the same values.
    WriteJobFile(Name, Text);
    const TJob Again = LoadJob(Name).Job;
    EXPECT_EQ(Again.Database, Job.Database);
    EXPECT_EQ(Again.Station, Job.Station);

    // Absent: empty, and nothing written for them.
    const TJob Plain = LoadJob(Folder.Write("plain.px80job", Base)).Job;
    EXPECT_TRUE(Plain.Database.empty());
    EXPECT_TRUE(Plain.Station.empty());
    EXPECT_EQ(JobText(Plain).find("Database"), std::string::npos);
    EXPECT_EQ(JobText(Plain).find("Station"), std::string::npos);
}

TEST(JobRecordsKeys, EmptyOrTwiceIsRefusedWithItsLine) {
    struct TCase {
        std::string Text;
        std::string Message; // after "<file>"
    };
    const TCase Cases[] = {
        {Base + "Station=\n", ":5: key 'Station' has no value"},
        {Base + "Database=\n", ":5: key 'Database' has no value"},
        {Base + "Station=a\nstation=b\n", ":6: duplicate key 'station' (first on line 5)"},
        {Base + "Database=off\nDatabase=sqlite:x.db\n",
         ":6: duplicate key 'Database' (first on line 5)"},
    };
    TTempFolder Folder;
    for (const TCase& Case : Cases) {
        const std::string Name = Folder.Write("bad.px80job", Case.Text);
        try {
            LoadJob(Name);
            ADD_FAILURE() << Case.Text;
        } catch (const TJobFormatError& Error) {
            // The message must be the file's path followed exactly by the case's text, so both the
            // path and the line number are checked.
            EXPECT_EQ(Error.Message(), Name + Case.Message) << Case.Text;
        }
    }
}

} // namespace
