/*
 * Turns a job's unit data keys into a checked definition, and reads a list file of unit values.
 * CheckedUnitData parses the address and format and picks the pool name. For a list file it
 * returns the file and its pinned hash unread; for a counter it checks that Start, Step and End
 * are numbers that fit the format. ReadUnitDataList reads the list, checks its hash, normalises
 * each line with UnitDataValueText, and refuses repeated values.
 */
#include "job/UnitDataJob.h"

#include "image/AddressText.h"
#include "store/Sha256.h"

#include <cctype>
#include <map>

namespace {

// Takes off CR and LF as well, so lines of a CRLF list file come out clean.
std::string Trimmed(const std::string& Text) {
    const std::size_t First = Text.find_first_not_of(" \t\r\n");
    if (First == std::string::npos)
        return {};
    return Text.substr(First, Text.find_last_not_of(" \t\r\n") - First + 1);
}

std::string Lower(std::string Text) {
    for (char& C : Text)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
}

[[noreturn]] void Fail(const std::string& Key, const std::string& Why) {
    throw TUnitDataError(Key + ": " + Why);
}

// A counter value: decimal, at most 2^64 - 1.
std::uint64_t CounterNumber(const std::string& Key, const std::string& Text) {
    const auto Malformed = [&] {
        Fail(Key, "'" + Text + "' is not a decimal number of at most 18446744073709551615");
    };
    if (Text.empty())
        Malformed();
    std::uint64_t N = 0;
    for (const char C : Text) {
        if (C < '0' || C > '9')
            Malformed();
        const auto D = static_cast<std::uint64_t>(C - '0');
        if (N > (UINT64_MAX - D) / 10)
            Malformed();
        N = N * 10 + D;
    }
    return N;
}

} // namespace

// Returns nullopt when the job gives no unit data. Each error is raised as a TUnitDataError that
// names the key at fault.
std::optional<TUnitDataDefinition> CheckedUnitData(const TJob& Job) {
    const TUnitDataKeys& Given = Job.UnitData;
    if (!Given.Present())
        return std::nullopt;
    TUnitDataDefinition Unit;
    const auto Address = ParseAddress(Given.Address);
    if (!Address)
        Fail("UnitData.Address", "'" + Given.Address + "' is not a hex address");
    Unit.Address = *Address;
    try {
        Unit.Format = ParseUnitDataFormat(Given.Format);
    } catch (const TUnitDataError& Error) {
        Fail("UnitData.Format", Error.Message());
    }
    // The pool is the counter's name, or else the job's name; a name of blanks alone is refused.
    Unit.Pool = Given.Counter.empty() ? Job.Name : Given.Counter;
    if (Trimmed(Unit.Pool).empty())
        Fail("UnitData.Counter", "the pool needs a name: give UnitData.Counter or the job's Name");
    // The list file is not read here; Start, Step and End keep their defaults.
    if (Given.FromList()) {
        Unit.List = TJobInput{Given.File, Lower(Given.FileSha256)};
        return Unit;
    }
    if (!Unit.Format.Counts())
        Fail("UnitData.Format", UnitDataFormatText(Unit.Format) +
                                    " takes its values from a list file (UnitData.File), not "
                                    "from a counter");
    // CounterValueText is called only for its check; its text is dropped, and its error is raised
    // again under Key.
    const auto Fits = [&Unit](const std::string& Key, std::uint64_t N) {
        try {
            CounterValueText(Unit.Format, N);
        } catch (const TUnitDataError& Error) {
            Fail(Key, Error.Message());
        }
    };
    Unit.Start = CounterNumber("UnitData.Start", Given.Start);
    Fits("UnitData.Start", Unit.Start);
    // Without UnitData.Step, Step keeps its default.
    if (!Given.Step.empty()) {
        Unit.Step = CounterNumber("UnitData.Step", Given.Step);
        if (Unit.Step == 0)
            Fail("UnitData.Step", "a counter's step is 1 or more");
    }
    // With Start 10, End 5 fails. The End is checked against Start before it is checked against
    // the format.
    if (!Given.End.empty()) {
        Unit.End = CounterNumber("UnitData.End", Given.End);
        if (*Unit.End < Unit.Start)
            Fail("UnitData.End", Given.End + " is below UnitData.Start " + Given.Start);
        Fits("UnitData.End", *Unit.End);
    }
    return Unit;
}

// A file that cannot be read, or whose hash differs, is reported in Problem. Bad contents raise
// TUnitDataError naming the file and the line. An empty Sha256 skips the hash check.
TUnitDataList ReadUnitDataList(const std::string& FileName, const TUnitDataFormat& Format,
                               const std::string& Sha256) {
    TUnitDataList List;
    std::string Text;
    switch (ReadProgramFile(FileName, Text)) {
    case TFileRead::Read:
        break;
    case TFileRead::NotRegular:
        List.Problem = FileName + " is not a regular file";
        return List;
    case TFileRead::TooLarge:
        List.Problem = FileName + " is larger than " + std::to_string(MaxHexFileBytes >> 20) +
                       " MiB: too large for a list of unit values";
        return List;
    case TFileRead::CannotOpen:
        List.Problem = FileName + " cannot be read";
        return List;
    }
    TSha256 Hash;
    Hash.Add(Text.data(), Text.size());
    const std::string Digest = Lower(Hash.HexDigest());
    if (!Sha256.empty() && Digest != Lower(Sha256)) {
        List.Problem =
            FileName + " has changed: its SHA-256 is " + Digest + ", the job pins " + Lower(Sha256);
        return List;
    }

    // Keyed by the normalised value, so "007" and "7" in a number format, or "aa:bb" and "AABB" in
    // bytes:N, count as the same value.
    std::map<std::string, std::size_t> Seen; // value -> its line
    std::size_t LineNumber = 0;
    std::size_t Pos = 0;
    // A last line without '\n' ends at the text's end, and Pos then passes the size, which ends
    // the loop. Blank lines and comment lines are counted too, so line numbers match the file.
    while (Pos < Text.size()) {
        std::size_t Stop = Text.find('\n', Pos);
        if (Stop == std::string::npos)
            Stop = Text.size();
        const std::string Line = Trimmed(Text.substr(Pos, Stop - Pos));
        Pos = Stop + 1;
        ++LineNumber;
        if (Line.empty() || Line.front() == '#')
            continue;
        const std::string Where = FileName + ":" + std::to_string(LineNumber) + ": ";
        std::string Value;
        try {
            Value = UnitDataValueText(Format, Line);
        } catch (const TUnitDataError& Error) {
            throw TUnitDataError(Where + Error.Message());
        }
        const auto [Earlier, New] = Seen.emplace(Value, LineNumber);
        if (!New)
            throw TUnitDataError(Where + "'" + Line + "' is the value of line " +
                                 std::to_string(Earlier->second) +
                                 " again: each value goes into one panel only");
        List.Values.push_back(Value);
    }
    // A file of only blanks and comments is refused.
    if (List.Values.empty())
        throw TUnitDataError(FileName + ": the list holds no unit values");
    // Set only once every line has been taken, as the digest of the bytes that were parsed.
    List.Sha256 = Digest;
    return List;
}
