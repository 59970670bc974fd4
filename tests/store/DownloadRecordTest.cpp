// The record line: valid JSON with every field, nulls where a download has no value, texts
// that survive any bytes; and the recorder's reading of a session's outcome.

#include "RecordTestSupport.h"

#include "flash/M16CFlash.h"
#include "image/BinaryImage.h"
#include "image/SoftwareIds.h"
#include "serial/EventLoopMessageClient.h"
#include "serial/SerialComms.h"
#include "store/DownloadRecord.h"
#include "store/DownloadRecorder.h"
#include "store/FileDigest.h"

#include <filesystem>

using namespace recordtest;

namespace {

TDownloadRecord FullRecord() {
    TDownloadRecord R;
    R.StartTime = "2026-05-04T09:30:12.345Z";
    R.EndTime = "2026-05-04T09:32:40.001Z";
    R.Host = "line3-pc";
    R.Port = "COM3";
    R.Device = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0";
    R.Speed = 57600;
    R.Program = TRecordFile{"/srv/fw/program.hex", std::string(64, 'a')};
    R.Languages = {{"/srv/fw/english.hex", std::string(64, 'b')}, {"/srv/fw/french.hex", {}}};
    R.Checksum = 0x0E34;
    R.SoftwareID = "A3-5C-19-77-0D-00-6B";
    R.AcceptedID = "FF-FF-FF-FF-FF-FF-FF";
    R.BootVersion = "VER.1.00";
    R.Result = drFailed;
    R.ErrorCode = 6;
    R.ErrorText = "Erase Failed";
    R.DurationMs = 147656;
    R.PagesProgrammed = 0;
    R.PagesVerified = 1536;
    R.JobName = "Line 3";
    R.JobSha256 = std::string(64, 'c');
    R.AfterLinesError = "Unable to set DTR of /dev/ttyUSB0 (Input/output error)";
    R.UnitData = "1042";
    return R;
}

// Keys of a written line in the order they appear.
std::vector<std::string> KeysInOrder(const std::string& Line, const nlohmann::json& Object) {
    std::vector<std::pair<std::string::size_type, std::string>> Found;
    for (const auto& [Key, Value] : Object.items())
        Found.emplace_back(Line.find("\"" + Key + "\":"), Key);
    std::sort(Found.begin(), Found.end());
    std::vector<std::string> Keys;
    for (const auto& Entry : Found)
        Keys.push_back(Entry.second);
    return Keys;
}

} // namespace

TEST(DownloadRecord, LineHoldsEveryFieldInOrder) {
    const std::string Line = DownloadRecordLine(FullRecord());
    ASSERT_FALSE(Line.empty());
    EXPECT_EQ(Line.back(), '\n');
    EXPECT_EQ(Line.find('\n'), Line.size() - 1);
    const nlohmann::json O = ParseLine(Line);
    EXPECT_EQ(KeysInOrder(Line, O), RecordKeys);

    EXPECT_EQ(O.at("start_time"), "2026-05-04T09:30:12.345Z");
    EXPECT_EQ(O.at("end_time"), "2026-05-04T09:32:40.001Z");
    EXPECT_EQ(O.at("host"), "line3-pc");
    EXPECT_EQ(O.at("port"), "COM3");
    EXPECT_EQ(O.at("device"), "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0");
    EXPECT_TRUE(O.at("speed").is_number_integer());
    EXPECT_EQ(O.at("speed"), 57600);
    EXPECT_EQ(O.at("program_file"), "/srv/fw/program.hex");
    EXPECT_EQ(O.at("program_sha256"), std::string(64, 'a'));
    const nlohmann::json Languages = O.at("language_files");
    ASSERT_EQ(Languages.size(), 2u);
    EXPECT_EQ(Languages[0].at("file"), "/srv/fw/english.hex");
    EXPECT_EQ(Languages[0].at("sha256"), std::string(64, 'b'));
    EXPECT_EQ(Languages[1].at("file"), "/srv/fw/french.hex");
    EXPECT_TRUE(Languages[1].at("sha256").is_null());
    EXPECT_EQ(O.at("checksum"), "0E34"); // as `info` prints it
    EXPECT_EQ(O.at("software_id"), "A3-5C-19-77-0D-00-6B");
    EXPECT_EQ(O.at("accepted_id"), "FF-FF-FF-FF-FF-FF-FF");
    EXPECT_EQ(O.at("boot_version"), "VER.1.00");
    EXPECT_EQ(O.at("result"), "failed");
    EXPECT_EQ(O.at("error_code"), 6);
    EXPECT_EQ(O.at("error_text"), "Erase Failed");
    EXPECT_EQ(O.at("duration_seconds").get<double>(), 147.656);
    EXPECT_TRUE(O.at("pages_programmed").is_number_integer());
    EXPECT_EQ(O.at("pages_programmed"), 0);
    EXPECT_EQ(O.at("pages_verified"), 1536);
    EXPECT_EQ(O.at("job_name"), "Line 3");
    EXPECT_EQ(O.at("job_sha256"), std::string(64, 'c'));
    EXPECT_EQ(O.at("after_lines_error"), "Unable to set DTR of /dev/ttyUSB0 (Input/output error)");
    EXPECT_EQ(O.at("unit_data"), "1042"); // text, as a list's hex bytes would be
}

TEST(DownloadRecord, MissingValuesAreNullNeverLeftOut) {
    TDownloadRecord R;
    R.StartTime = "2026-05-04T09:30:12.345Z";
    R.EndTime = R.StartTime;
    R.Host = "h";
    R.Result = drAborted;
    const std::string Line = DownloadRecordLine(R);
    const nlohmann::json O = ParseLine(Line);
    EXPECT_EQ(KeysInOrder(Line, O), RecordKeys);
    for (const char* Key : {"port",
                            "device",
                            "speed",
                            "program_file",
                            "program_sha256",
                            "checksum",
                            "software_id",
                            "accepted_id",
                            "boot_version",
                            "error_code",
                            "error_text",
                            "duration_seconds",
                            "pages_programmed",
                            "pages_verified",
                            "unit",
                            "job_name",
                            "job_sha256",
                            "after_lines_error",
                            "restored_from",
                            "record_id",
                            "run_id",
                            "unit_data"})
        EXPECT_TRUE(O.at(Key).is_null()) << Key;
    EXPECT_TRUE(O.at("language_files").is_array());
    EXPECT_TRUE(O.at("language_files").empty());
    EXPECT_EQ(O.at("result"), "aborted");
    EXPECT_EQ(O.at("mode"), "standard");
}

// Whatever bytes a name or a reply holds, the line stays one line of valid JSON: quotes,
// backslashes, line breaks and control characters escaped, bytes that are not UTF-8 replaced;
// the boot loader's version bytes read one character each, as the window shows them.
TEST(DownloadRecord, AnyTextStaysOneLineOfJson) {
    struct TCase {
        std::string Raw;
        std::string Read; // as UTF-8
    };
    const std::vector<TCase> Cases = {
        {"plain", "plain"},
        {"a \"quoted\" \\name\\", "a \"quoted\" \\name\\"},
        {"two\nlines\r\tand\x01\x1f", "two\nlines\r\tand\x01\x1f"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"bad\xFFutf8\xC3", "bad\xEF\xBF\xBDutf8\xEF\xBF\xBD"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Raw);
        TDownloadRecord R = FullRecord();
        R.Program = TRecordFile{"/x/" + Case.Raw, {}};
        R.Languages = {{Case.Raw, {}}};
        R.Device = Case.Raw;
        R.ErrorText = Case.Raw;
        const std::string Line = DownloadRecordLine(R);
        EXPECT_EQ(Line.find('\n'), Line.size() - 1);
        const nlohmann::json O = ParseLine(Line);
        EXPECT_EQ(O.at("program_file"), "/x/" + Case.Read);
        EXPECT_EQ(O.at("language_files")[0].at("file"), Case.Read);
        EXPECT_EQ(O.at("device"), Case.Read);
        EXPECT_EQ(O.at("error_text"), Case.Read);
    }

    TDownloadRecord R = FullRecord();
    R.BootVersion = "V\xE9r\xC3\xA9.\x80\xFF";
    const nlohmann::json O = ParseLine(DownloadRecordLine(R));
    EXPECT_EQ(O.at("boot_version"), "V\xC3\xA9r\xC3\x83\xC2\xA9.\xC2\x80\xC3\xBF");
}

// A line written by an earlier build of this program: the same record gives the same bytes,
// a port name that is not UTF-8 included, with the fields added since at the end.
TEST(DownloadRecord, SameBytesAsEarlierBuilds) {
    const std::vector<std::string> Old = FileLines(PX80_STORE_TEST_DATA "/old-record.jsonl");
    ASSERT_EQ(Old.size(), 1u);
    TDownloadRecord R;
    R.StartTime = "2026-12-13T10:31:14.163Z";
    R.EndTime = "2026-12-13T10:31:26.619Z";
    R.Host = "vm";
    R.Port = "/tmp/i19a_fx/pan\xE9l";
    R.Device = R.Port;
    R.Speed = 57600;
    R.Program = TRecordFile{"/tmp/i19a_fx/pr\xC3\xB3gram.hex",
                            "6c8481256d84fcb0ed1d237ac04cf21b3af20aef0593828c8b8622aaf6b0af1e"};
    R.AcceptedID = "A3-5C-19-77-0D-00-6B";
    R.BootVersion = "VER.1.00";
    R.Result = drFailed;
    R.ErrorCode = 7;
    R.ErrorText = "Programming failed";
    R.DurationMs = 12455;
    R.PagesProgrammed = 56;
    R.PagesVerified = 0;
    // The earlier build's fields byte for byte, then those that came later: the unit of a
    // station run, the mode, the job (null outside one) and the lines' failure after the
    // session (null when there was none).
    ASSERT_EQ(Old[0].back(), '}');
    EXPECT_EQ(DownloadRecordLine(R),
              Old[0].substr(0, Old[0].size() - 1) +
                  ",\"unit\":null,\"mode\":\"standard\",\"job_name\":null,"
                  "\"job_sha256\":null,\"after_lines_error\":null,\"restored_from\":null,"
                  "\"record_id\":null,\"run_id\":null,\"unit_data\":null}\n");
}

TEST(DownloadRecord, DurationInSecondsWithMilliseconds) {
    const std::vector<std::pair<std::int64_t, std::string>> Cases = {
        {0, "0.000"}, {5, "0.005"}, {999, "0.999"}, {1000, "1.000"}, {147656, "147.656"}};
    for (const auto& [Ms, Text] : Cases) {
        TDownloadRecord R;
        R.DurationMs = Ms;
        const std::string Line = DownloadRecordLine(R);
        EXPECT_NE(Line.find("\"duration_seconds\":" + Text + ","), std::string::npos) << Line;
    }
}

// ----- recorder ------------------------------------------------------------------------------

TEST(DownloadRecorder, FailureTextGivesItsCode) {
    const std::vector<std::pair<std::string, std::optional<int>>> Cases = {
        {"Data outside M16C flash range", 0},
        {"Failed to open communications port", 1},
        {"Failed to synchronise comms - Restart CPU", 2},
        {"Unable to set baud - Restart CPU", 3},
        {"Failed to read bootloader version", 4},
        {"Software ID not matched", 5},
        {"Erase Failed", 6},
        {"Programming failed", 7},
        {"Verify Failed", 8},
        {"Unknown exception - 9", std::nullopt},
        {"Verify Failed.", std::nullopt},
        {"Cannot open file missing.hex", std::nullopt},
    };
    for (const auto& [Text, Code] : Cases) {
        SCOPED_TRACE(Text);
        TDownloadRecorder Recorder;
        Recorder.Failed(Text);
        const TDownloadRecord& R = Recorder.Finish(nullptr);
        EXPECT_EQ(R.Result, drFailed);
        EXPECT_EQ(R.ErrorCode, Code);
        EXPECT_EQ(R.ErrorText, Text);
    }

    TDownloadRecorder Recorder;
    Recorder.Failed(feVerifyFailed);
    const TDownloadRecord& R = Recorder.Finish(nullptr);
    EXPECT_EQ(R.ErrorCode, 8);
    EXPECT_EQ(R.ErrorText, "Verify Failed");
}

TEST(DownloadRecorder, ResultFollowsWhatTheSessionReported) {
    struct TCase {
        const char* Name;
        std::vector<TFlashProgress> Stages;
        bool Failed;
        TDownloadResult Result;
    };
    const std::vector<TCase> Cases = {
        {"completed",
         {fpStarted, fpImageReady, fpIDChecked, fpErased, fpProgrammed, fpVerified},
         false,
         drOk},
        {"failed", {fpStarted, fpImageReady}, true, drFailed},
        {"stopped", {fpStarted, fpImageReady, fpErased}, false, drAborted},
        {"stopped before anything", {}, false, drAborted},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TDownloadRecorder Recorder;
        for (TFlashProgress Stage : Case.Stages)
            Recorder.Progress(Stage);
        if (Case.Failed)
            Recorder.Failed("Erase Failed");
        const TDownloadRecord& R = Recorder.Finish(nullptr);
        EXPECT_EQ(R.Result, Case.Result);
        EXPECT_EQ(R.ErrorCode.has_value(), Case.Result == drFailed);
        EXPECT_EQ(R.ErrorText.has_value(), Case.Result == drFailed);
        EXPECT_FALSE(R.BootVersion); // no controller, no session to ask
        EXPECT_TRUE(R.DurationMs.has_value());
        EXPECT_FALSE(R.EndTime.empty());
    }
}

// Start takes port, device and speed from the controller and forgets the last outcome; the
// files and the image stay for the next download of the same image.
TEST(DownloadRecorder, StartTakesThePortAndKeepsTheImage) {
    TTempFolder Folder;
    const std::string Program = Folder.Path("program.hex");
    { std::ofstream(Program, std::ios::binary) << "abc"; }
    TBinaryImage Image(0xA0000, 0x60000);
    Image.Cell(0xFEFFE) = 0x34;
    Image.Cell(0xFEFFF) = 0xBE;
    const std::uint8_t ID[7] = {0xA3, 0x5C, 0x19, 0x77, 0x0D, 0x00, 0x6B};
    for (int I = 0; I < 7; ++I)
        Image.Cell(SoftwareIdAddresses[I]) = ID[I];

    TMessageHost Host;
    TM16CFlash Flash(&Host);
    TSerialComms::SetDevicePath(spCOM3, "/nonexistent/px80-ttyUSB2");
    Flash.SetCommPort(spCOM3);
    Flash.SetBaud(cb57600);

    TDownloadRecorder Recorder;
    Recorder.SetFiles(Program, {Folder.Path("missing.hex")});
    Recorder.SetImage(&Image);
    Recorder.Start(Flash);
    Recorder.Failed("Erase Failed");
    Recorder.Finish(nullptr);
    Recorder.Start(Flash);
    Recorder.Progress(fpVerified);
    const TDownloadRecord R = Recorder.Finish(nullptr);
    TSerialComms::ResetDevicePaths();

    EXPECT_EQ(R.Port, "COM3");
    EXPECT_EQ(R.Device, "/nonexistent/px80-ttyUSB2");
    EXPECT_EQ(R.Speed, 57600u);
    EXPECT_FALSE(R.Host.empty());
    EXPECT_EQ(R.Result, drOk);
    EXPECT_FALSE(R.ErrorCode);
    EXPECT_FALSE(R.ErrorText);
    ASSERT_TRUE(R.Program);
    EXPECT_EQ(R.Program->Name, Program);
    EXPECT_EQ(R.Program->Sha256,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_EQ(R.Languages.size(), 1u);
    EXPECT_EQ(R.Languages[0].Name, Folder.Path("missing.hex"));
    EXPECT_FALSE(R.Languages[0].Sha256);
    EXPECT_EQ(R.Checksum, 0xBE34);
    EXPECT_EQ(R.SoftwareID, "A3-5C-19-77-0D-00-6B");
    // Start and end times are UTC, ISO 8601, and in order.
    for (const std::string& Time : {R.StartTime, R.EndTime})
        EXPECT_EQ(Time.size(), 24u) << Time;
    EXPECT_EQ(R.StartTime.back(), 'Z');
    EXPECT_LE(R.StartTime, R.EndTime);
}

// A window over part of the flash has a checksum word or an ID only when it covers them; an
// unwritten cell it covers reads FF, as it is programmed.
TEST(DownloadRecorder, ImageValuesOnlyWhereTheImageReaches) {
    struct TCase {
        std::uint32_t Start, End;
        std::optional<std::uint16_t> Checksum;
        std::optional<std::string> ID;
    };
    const std::vector<TCase> Cases = {
        {0xA0000, 0xFFFFF, 0xFFFF, "FF-FF-FF-FF-FF-FF-FF"},
        {0xFA000, 0xFBFFF, std::nullopt, std::nullopt},
        {0xFC000, 0xFFFFF, 0xFFFF, "FF-FF-FF-FF-FF-FF-FF"},
        {0xFEFFE, 0xFEFFF, 0xFFFF, std::nullopt},
        {0xFEFFF, 0xFFFF0, std::nullopt, std::nullopt},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Start);
        TBinaryImage Image(Case.Start, Case.End - Case.Start + 1);
        TDownloadRecorder Recorder;
        Recorder.SetImage(&Image);
        EXPECT_EQ(Recorder.Record().Checksum, Case.Checksum);
        EXPECT_EQ(Recorder.Record().SoftwareID, Case.ID);
        Recorder.SetImage(nullptr);
        EXPECT_FALSE(Recorder.Record().Checksum);
        EXPECT_FALSE(Recorder.Record().SoftwareID);
    }
}

TEST(DownloadRecorder, RelativeFileNamesBecomeAbsolute) {
    const TRecordFile File = RecordFile("no-such-folder/../no-such-file.hex");
    EXPECT_EQ(File.Name, (std::filesystem::current_path() / "no-such-file.hex").string());
    EXPECT_FALSE(File.Sha256);
    // A folder has no contents to digest.
    TTempFolder Folder;
    EXPECT_FALSE(FileSha256(Folder.Path("")));
}
