/*
 * Builds the one-line JSON text of a TDownloadRecord. TJsonLine collects "key":value pairs after
 * an opening brace, and Finish closes the object and adds the newline. DownloadRecordLine feeds it
 * every field in a fixed order, writing each absent optional as null. Texts pass through
 * ValidUtf8, or Latin1AsUtf8 for the boot version, before QuotedText escapes them, while durations
 * and the checksum are formatted here.
 */
#include "store/DownloadRecord.h"

#include "store/Utf8Text.h"

namespace {

// The fields in their fixed order, written by hand: a reader of the raw file sees when and
// where first, and the numbers never depend on the program's locale.
class TJsonLine {
public:
    // FText starts as "{" so that Name can tell the first pair by a size of exactly 1.
    TJsonLine() { FText = "{"; }

    void String(const char* Key, const std::string& Utf8) {
        Name(Key);
        Quoted(Utf8);
    }
    void String(const char* Key, const std::optional<std::string>& Utf8) {
        if (Utf8)
            String(Key, *Utf8);
        else
            Null(Key);
    }
    void Raw(const char* Key, const std::string& Json) {
        Name(Key);
        FText += Json;
    }
    // std::to_string gives plain decimal for any integer type: a Speed of 115200 is written as
    // 115200, unquoted.
    template <typename T> void Number(const char* Key, const std::optional<T>& Value) {
        if (Value)
            Raw(Key, std::to_string(*Value));
        else
            Null(Key);
    }
    void Null(const char* Key) { Raw(Key, "null"); }

    // A JSON string of valid UTF-8 text.
    static std::string QuotedText(const std::string& Utf8) {
        std::string Out = "\"";
        for (const char C : Utf8) {
            const auto Byte = static_cast<unsigned char>(C);
            switch (C) {
            case '"':
                Out += "\\\"";
                break;
            case '\\':
                Out += "\\\\";
                break;
            case '\n':
                Out += "\\n";
                break;
            case '\r':
                Out += "\\r";
                break;
            case '\t':
                Out += "\\t";
                break;
            default:
                if (Byte < 0x20) {
                    static const char Hex[] = "0123456789abcdef";
                    Out += "\\u00";
                    Out += Hex[Byte >> 4];
                    Out += Hex[Byte & 0xF];
                } else {
                    Out += C;
                }
            }
        }
        return Out + "\"";
    }

    std::string Finish() { return FText + "}\n"; }

private:
    // Every pair but the first is preceded by a comma, because the only text before the first pair
    // is the opening brace.
    void Name(const char* Key) {
        if (FText.size() > 1)
            FText += ",";
        Quoted(Key);
        FText += ":";
    }
    void Quoted(const std::string& Utf8) { FText += QuotedText(Utf8); }

    std::string FText;
};

// A file whose digest could not be read is written as {"file":"/a/b.hex","sha256":null}.
std::string FileObject(const TRecordFile& File) {
    std::string Sha = File.Sha256 ? TJsonLine::QuotedText(*File.Sha256) : "null";
    return "{\"file\":" + TJsonLine::QuotedText(ValidUtf8(File.Name)) + ",\"sha256\":" + Sha + "}";
}

// Seconds with three decimals, from milliseconds.
std::string Seconds(std::int64_t Ms) {
    // Examples: 1234 gives "1.234", 5 gives "0.005", and -1500 gives "-1.500". The magnitude is
    // taken by unsigned negation so the most negative int64 does not overflow, and the fraction is
    // left-padded to three digits.
    const bool Negative = Ms < 0;
    const std::uint64_t Abs = Negative ? 0 - static_cast<std::uint64_t>(Ms) : Ms;
    std::string Fraction = std::to_string(Abs % 1000);
    Fraction.insert(0, 3 - Fraction.size(), '0');
    return (Negative ? "-" : "") + std::to_string(Abs / 1000) + "." + Fraction;
}

// Always four upper-case digits, most significant first: 0x0A3F gives "0A3F".
std::string Hex4(std::uint16_t Word) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string Text;
    for (int Shift = 12; Shift >= 0; Shift -= 4)
        Text += Hex[(Word >> Shift) & 0xF];
    return Text;
}

} // namespace

const char* DownloadResultText(TDownloadResult Result) {
    switch (Result) {
    case drOk:
        return "ok";
    case drAborted:
        return "aborted";
    case drFailed:
        return "failed";
    }
    // Reached only for a value outside the enum, which is then reported as failed.
    return "failed";
}

std::string DownloadRecordLine(const TDownloadRecord& Record) {
    // Keeps absence as absence, so a missing text becomes null rather than "".
    const auto Utf8 = [](const std::optional<std::string>& Text) -> std::optional<std::string> {
        if (!Text)
            return std::nullopt;
        return ValidUtf8(*Text);
    };

    TJsonLine Line;
    Line.String("start_time", ValidUtf8(Record.StartTime));
    Line.String("end_time", ValidUtf8(Record.EndTime));
    Line.String("host", ValidUtf8(Record.Host));
    Line.String("port", Utf8(Record.Port));
    Line.String("device", Utf8(Record.Device));
    Line.Number("speed", Record.Speed);
    // Without a program file both fields are still written, as null, so the line always has the
    // same keys.
    if (Record.Program) {
        Line.String("program_file", ValidUtf8(Record.Program->Name));
        Line.String("program_sha256", Record.Program->Sha256);
    } else {
        Line.Null("program_file");
        Line.Null("program_sha256");
    }
    // Always an array, "[]" when no language files were merged.
    std::string Languages = "[";
    for (const TRecordFile& File : Record.Languages) {
        if (Languages.size() > 1)
            Languages += ",";
        Languages += FileObject(File);
    }
    Line.Raw("language_files", Languages + "]");
    // The checksum is written as a hex string, e.g. 0x1234 as "1234", not as a JSON number.
    Line.String("checksum", Record.Checksum ? std::optional(Hex4(*Record.Checksum)) : std::nullopt);
    Line.String("software_id", Utf8(Record.SoftwareID));
    Line.String("accepted_id", Utf8(Record.AcceptedID));
    if (Record.BootVersion)
        Line.String("boot_version", Latin1AsUtf8(*Record.BootVersion));
    else
        Line.Null("boot_version");
    Line.String("result", std::string(DownloadResultText(Record.Result)));
    Line.Number("error_code", Record.ErrorCode);
    Line.String("error_text", Utf8(Record.ErrorText));
    if (Record.DurationMs)
        Line.Raw("duration_seconds", Seconds(*Record.DurationMs));
    else
        Line.Null("duration_seconds");
    Line.Number("pages_programmed", Record.PagesProgrammed);
    Line.Number("pages_verified", Record.PagesVerified);
    Line.Number("unit", Record.Unit);
    Line.String("mode", ValidUtf8(Record.Mode));
    Line.String("job_name", Utf8(Record.JobName));
    Line.String("job_sha256", Record.JobSha256);
    Line.String("after_lines_error", Utf8(Record.AfterLinesError));
    Line.String("restored_from", Utf8(Record.RestoredFrom));
    // An empty RecordId is written as null.
    Line.String("record_id",
                Record.RecordId.empty() ? std::nullopt : std::optional(ValidUtf8(Record.RecordId)));
    Line.String("run_id", Utf8(Record.RunId));
    Line.String("unit_data", Utf8(Record.UnitData));
    return Line.Finish();
}
