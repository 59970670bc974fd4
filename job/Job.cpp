/*
 * Reads, checks and writes job files, and checks a job's inputs against the hashes it pins.
 * LoadJob reads the file's bytes once, lets the INI reader parse the file, then reads the bytes
 * again so that what is parsed is what is hashed. It gathers each key under its canonical spelling
 * with its line number, and hands the map to a TJobReader. The reader's checks drive the building
 * of the TJob; ReadUnitDataKeys does the unit data group. JobText goes the other way, and
 * WriteJobFile puts the text in place by renaming a temporary file. InputSha256 and
 * JobInputProblem compare input files with their pinned hashes.
 */
#include "job/Job.h"

#include "core/IniFile.h"
#include "image/BinaryImage.h"
#include "store/Sha256.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Compared without regard to case, so "[job]" is taken as well.
constexpr const char* Section = "Job";
// KnownKey reads one digit after "Language", so this limit only works while it stays at 9 or
// below.
constexpr int MaxLanguages = 7;

// tolower gets an unsigned char because a negative char value is undefined for it; only single
// bytes are folded.
std::string Lower(std::string Text) {
    for (char& C : Text)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
}

// Takes off only blanks and tabs; a value of blanks alone gives the empty string.
std::string Trimmed(const std::string& Text) {
    const std::size_t First = Text.find_first_not_of(" \t");
    if (First == std::string::npos)
        return {};
    return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

// Always gives at least one item: "" gives one empty item, and "COM1,,COM2" gives "COM1", "" and
// "COM2", which List then refuses. With no comma left, substr takes the rest of the text.
std::vector<std::string> SplitList(const std::string& Text) {
    std::vector<std::string> Items;
    std::size_t Start = 0;
    for (;;) {
        const std::size_t Comma = Text.find(',', Start);
        Items.push_back(Trimmed(Text.substr(Start, Comma - Start)));
        if (Comma == std::string::npos)
            return Items;
        Start = Comma + 1;
    }
}

// The keys a job may hold, in the order a job is written; Language<n> and Language<n>.SHA256
// stand for the seven of each.
const char* const KnownKeys[] = {
    "Name",
    "Program",
    "Program.SHA256",
    "Image.SHA256",
    "SoftwareIDs",
    "Range",
    "Baud",
    "Verify",
    "Fast",
    "Ports",
    "Record",
    "BeforeLines",
    "AfterLines",
    "PresentLine",
    "Database",
    "Station",
    "UnitData.Address",
    "UnitData.Format",
    "UnitData.Start",
    "UnitData.Step",
    "UnitData.End",
    "UnitData.Counter",
    "UnitData.File",
    "UnitData.File.SHA256",
};

// The canonical spelling of Key, or empty when a job knows no such key.
std::string KnownKey(const std::string& Key) {
    // Known keys match in any case and come back in the spelling of KnownKeys: "program.sha256"
    // gives "Program.SHA256".
    for (const char* Known : KnownKeys)
        if (Lower(Key) == Lower(Known))
            return Known;
    // "language3.sha256" gives Digit '3' and Rest ".sha256", so "Language3.SHA256". "language0"
    // and "language12" (Digit '1', Rest "2") are refused; the size test makes sure there is a
    // digit to read.
    const std::string Folded = Lower(Key);
    const std::string Prefix = "language";
    if (Folded.size() > Prefix.size() && Folded.compare(0, Prefix.size(), Prefix) == 0) {
        const char Digit = Folded[Prefix.size()];
        const std::string Rest = Folded.substr(Prefix.size() + 1);
        if (Digit >= '1' && Digit <= '0' + MaxLanguages && (Rest.empty() || Rest == ".sha256"))
            return std::string("Language") + Digit + (Rest.empty() ? "" : ".SHA256");
    }
    return {};
}

// The line is kept so that checks made after parsing can still point at it.
struct TReadKey {
    std::string Value;
    int Line = 0;
};

// Looks keys up by their canonical spelling; each error goes through Fail, which names the file
// and the line.
class TJobReader {
public:
    TJobReader(std::string FileName, std::map<std::string, TReadKey> Keys)
        : FFileName(std::move(FileName)), FKeys(std::move(Keys)) {}

    // A Line of 0 leaves out ":line", as for a key that is missing altogether.
    [[noreturn]] void Fail(int Line, const std::string& Text) const {
        throw TJobFormatError(FFileName + (Line > 0 ? ":" + std::to_string(Line) : "") + ": " +
                              Text);
    }

    bool Has(const std::string& Key) const { return FKeys.count(Key) != 0; }
    // Gives 0 for an absent key, so a Fail about it names only the file.
    int LineOf(const std::string& Key) const { return Has(Key) ? FKeys.at(Key).Line : 0; }

    // LoadJob refuses empty values, so an empty result here always means the key is absent.
    std::string Optional(const std::string& Key) const {
        return Has(Key) ? FKeys.at(Key).Value : std::string();
    }
    std::string Required(const std::string& Key) const {
        if (!Has(Key))
            Fail(0, "no " + Key + " in [Job]");
        return FKeys.at(Key).Value;
    }
    // Required comes first, so a missing hash is reported as missing and not as malformed. The
    // value is lower-cased so that it compares equal to lower-case digests.
    std::string Hash(const std::string& Key) const {
        const std::string Value = Required(Key);
        if (!IsSha256Text(Value))
            Fail(LineOf(Key), Key + " is not a SHA-256 of 64 hex digits: '" + Value + "'");
        return Lower(Value);
    }
    // Only exactly "0" or "1" is taken; "true" or "yes" fails with the key's line.
    bool Flag(const std::string& Key, bool Default) const {
        if (!Has(Key))
            return Default;
        const std::string Value = FKeys.at(Key).Value;
        if (Value != "0" && Value != "1")
            Fail(LineOf(Key), Key + " must be 1 or 0, not '" + Value + "'");
        return Value == "1";
    }
    // An absent key gives no items. A trailing comma or ",," gives an empty item, which fails.
    std::vector<std::string> List(const std::string& Key) const {
        if (!Has(Key))
            return {};
        std::vector<std::string> Items = SplitList(FKeys.at(Key).Value);
        for (const std::string& Item : Items)
            if (Item.empty())
                Fail(LineOf(Key), Key + " has an empty item: '" + FKeys.at(Key).Value + "'");
        return Items;
    }

private:
    std::string FFileName;
    std::map<std::string, TReadKey> FKeys;
};

// The unit data keys: the form only, their values are checked by the commands that take them.
// A value needs its address and format, and comes from a counter or a list file, not both.
void ReadUnitDataKeys(const TJobReader& Reader, TUnitDataKeys& Unit) {
    // Every unit data key except UnitData.Address; none of them may be given without it.
    static const char* const Keys[] = {"UnitData.Format",     "UnitData.Start",   "UnitData.Step",
                                       "UnitData.End",        "UnitData.Counter", "UnitData.File",
                                       "UnitData.File.SHA256"};
    if (!Reader.Has("UnitData.Address")) {
        for (const char* Key : Keys)
            if (Reader.Has(Key))
                Reader.Fail(Reader.LineOf(Key), std::string(Key) + " without UnitData.Address");
        return;
    }
    Unit.Address = Reader.Required("UnitData.Address");
    // A value cannot be encoded or placed without its format, so the address alone is refused.
    if (!Reader.Has("UnitData.Format"))
        Reader.Fail(Reader.LineOf("UnitData.Address"), "UnitData.Address without UnitData.Format");
    Unit.Format = Reader.Optional("UnitData.Format");
    Unit.Counter = Reader.Optional("UnitData.Counter");
    // In the list file branch, UnitData.Counter is still taken, and the file's hash must be
    // present and well formed. Start, Step and End are not allowed.
    if (Reader.Has("UnitData.File")) {
        for (const char* Key : {"UnitData.Start", "UnitData.Step", "UnitData.End"})
            if (Reader.Has(Key))
                Reader.Fail(Reader.LineOf(Key),
                            std::string(Key) +
                                " beside UnitData.File: values come from a list file or a "
                                "counter, never both");
        Unit.File = Reader.Optional("UnitData.File");
        Unit.FileSha256 = Reader.Hash("UnitData.File.SHA256");
        return;
    }
    if (Reader.Has("UnitData.File.SHA256"))
        Reader.Fail(Reader.LineOf("UnitData.File.SHA256"),
                    "UnitData.File.SHA256 without UnitData.File");
    // A counter needs its Start. Step and End may be absent; their numbers are checked later, by
    // CheckedUnitData.
    if (!Reader.Has("UnitData.Start"))
        Reader.Fail(Reader.LineOf("UnitData.Address"),
                    "UnitData.Address without UnitData.Start or UnitData.File: where do the "
                    "values come from?");
    Unit.Start = Reader.Optional("UnitData.Start");
    Unit.Step = Reader.Optional("UnitData.Step");
    Unit.End = Reader.Optional("UnitData.End");
}

// The job's bytes, to be hashed and parsed as one: what is checked is what is hashed. Read
// as a program file is: a named pipe or a device in place of a job holds nothing up.
std::string ReadJobBytes(const std::string& FileName) {
    // The cap is MaxJobFileBytes (1 MiB); the message shows it in MiB by shifting 20 bits.
    std::string Bytes;
    switch (ReadProgramFile(FileName, Bytes, MaxJobFileBytes)) {
    case TFileRead::Read:
        return Bytes;
    case TFileRead::NotRegular:
        throw TJobFormatError(FileName + ": the job file is not a regular file");
    case TFileRead::TooLarge:
        throw TJobFormatError(FileName + ": the job file is larger than " +
                              std::to_string(MaxJobFileBytes >> 20) + " MiB");
    // Falls out of the switch into the throw below, which also covers any other outcome.
    case TFileRead::CannotOpen:
        break;
    }
    throw TJobFormatError(FileName + ": the job file cannot be read");
}

bool OneLine(const std::string& Value) {
    return Value.find_first_of("\r\n") == std::string::npos;
}

// A value as the INI reader gives it back: quoted when blanks or quotes at its ends would be
// taken off otherwise.
std::string Quoted(const std::string& Value) {
    if (Value.empty())
        return Value;
    const char First = Value.front();
    const char Last = Value.back();
    if (First == ' ' || First == '\t' || Last == ' ' || Last == '\t' || First == '"' ||
        First == '\'')
        return '"' + Value + '"';
    return Value;
}

} // namespace

// Accepts either case; callers lower-case the value before they compare it.
bool IsSha256Text(const std::string& Text) {
    if (Text.size() != 64)
        return false;
    for (const char C : Text)
        if (!std::isxdigit(static_cast<unsigned char>(C)))
            return false;
    return true;
}

// When the path cannot be made absolute, the path as given is used, and the folder may then be
// relative. Normalising first drops "." and "..": "jobs/./a.px80job" gives "<current
// folder>/jobs".
std::string JobFolderOf(const std::string& JobFileName) {
    std::error_code Error;
    fs::path Path = fs::absolute(JobFileName, Error);
    if (Error)
        Path = JobFileName;
    return Path.lexically_normal().parent_path().string();
}

// With Folder "/x/jobs", "../hex/p.hex" gives "/x/hex/p.hex".
std::string TJobFile::Resolve(const std::string& Path) const {
    const fs::path Given(Path);
    if (Given.is_absolute())
        return Path;
    return (fs::path(Folder) / Given).lexically_normal().string();
}

TJobFile LoadJob(const std::string& FileName) {
    // These bytes are the ones hashed below. The INI reader opens the file again by its name.
    const std::string Bytes = ReadJobBytes(FileName);
    const TIniFile Ini(FileName);
    // The INI reader reads the file again: a job changed in between is not the job hashed.
    std::string Again;
    // Any difference between the two reads, or an INI read that failed, counts as a change.
    if (ReadProgramFile(FileName, Again, MaxJobFileBytes) != TFileRead::Read || Again != Bytes ||
        !Ini.Readable())
        throw TJobFormatError(FileName + ": the job file changed while it was read");

    // Canonical key, then its value and line, for TJobReader.
    std::map<std::string, TReadKey> Keys;
    // Set together, but kept apart: InJob refuses keys before the section, and SawJob refuses a
    // second section and a file without one.
    bool InJob = false;
    bool SawJob = false;
    const auto Fail = [&FileName](int Line, const std::string& Text) {
        throw TJobFormatError(FileName + ":" + std::to_string(Line) + ": " + Text);
    };
    for (const TIniEntry& Entry : Ini.Entries()) {
        switch (Entry.Kind) {
        case TIniEntry::ieMalformed:
            Fail(Entry.LineNumber, "malformed line '" + Entry.Text + "'");
            break;
        // One section only, named Job in any case.
        case TIniEntry::ieSection:
            if (Lower(Entry.Section) != Lower(Section))
                Fail(Entry.LineNumber, "section '" + Entry.Text + "': a job has only [Job]");
            if (SawJob)
                Fail(Entry.LineNumber, "a second [Job] section");
            if (const std::string After = Trimmed(Entry.Text.substr(Entry.Text.find(']') + 1));
                !After.empty() && After.front() != ';' && After.front() != '#')
                Fail(Entry.LineNumber, "malformed line '" + Entry.Text + "'");
            InJob = SawJob = true;
            break;
        case TIniEntry::ieKey: {
            if (!InJob)
                Fail(Entry.LineNumber, "key '" + Entry.Key + "' before the [Job] section");
            // Keys are stored by their canonical spelling, so "PROGRAM" and "Program" count as the
            // same key for the duplicate test.
            const std::string Key = KnownKey(Entry.Key);
            if (Key.empty())
                Fail(Entry.LineNumber, "unknown key '" + Entry.Key + "'");
            if (Keys.count(Key))
                Fail(Entry.LineNumber, "duplicate key '" + Entry.Key + "' (first on line " +
                                           std::to_string(Keys[Key].Line) + ")");
            // Refusing empty values here is what lets TJobReader treat an empty value as an absent
            // key.
            if (Entry.Value.empty())
                Fail(Entry.LineNumber, "key '" + Entry.Key + "' has no value");
            Keys[Key] = TReadKey{Entry.Value, Entry.LineNumber};
            break;
        }
        }
    }
    if (!SawJob)
        throw TJobFormatError(FileName + ": no [Job] section");

    const TJobReader Reader(FileName, Keys);
    TJobFile Result;
    Result.FileName = FileName;
    Result.Folder = JobFolderOf(FileName);
    // The hash is of the first read, which the second read has shown to match the file.
    TSha256 Hash;
    Hash.Add(Bytes.data(), Bytes.size());
    Result.Sha256 = Hash.HexDigest();
    TJob& Job = Result.Job;
    // The default is the file name without folder or extension: "line3.px80job" gives "line3".
    Job.Name = Reader.Has("Name") ? Reader.Optional("Name") : fs::path(FileName).stem().string();
    Job.Program = {Reader.Required("Program"), Reader.Hash("Program.SHA256")};
    Job.ImageSha256 = Reader.Hash("Image.SHA256");
    // Language3 with no Language2 fails because one language has been read and not two, and the
    // message names Language2. Each language that is present needs its hash.
    for (int i = 1; i <= MaxLanguages; ++i) {
        const std::string Key = "Language" + std::to_string(i);
        const std::string HashKey = Key + ".SHA256";
        if (!Reader.Has(Key)) {
            if (Reader.Has(HashKey))
                Reader.Fail(Reader.LineOf(HashKey), HashKey + " without " + Key);
            continue;
        }
        if (static_cast<int>(Job.Languages.size()) != i - 1)
            Reader.Fail(Reader.LineOf(Key),
                        Key + " without Language" + std::to_string(Job.Languages.size() + 1));
        Job.Languages.push_back({Reader.Optional(Key), Reader.Hash(HashKey)});
    }
    Job.Range = Reader.Optional("Range");
    Job.SoftwareIDs = Reader.List("SoftwareIDs");
    // Language1 must exist here, since languages are numbered without gaps, so its line can be
    // named.
    if (Job.Ranged() && !Job.Languages.empty())
        Reader.Fail(Reader.LineOf("Language1"), "a Range job takes no language files");
    if (!Job.Ranged() && Reader.Has("SoftwareIDs"))
        Reader.Fail(Reader.LineOf("SoftwareIDs"),
                    "SoftwareIDs goes with Range; a program image brings its own IDs");
    Job.Baud = Reader.Optional("Baud");
    // Verify defaults to on and Fast to off when the keys are absent.
    Job.Verify = Reader.Flag("Verify", true);
    Job.Fast = Reader.Flag("Fast", false);
    Job.Ports = Reader.List("Ports");
    Job.Record = Reader.Optional("Record");
    Job.BeforeLines = Reader.Optional("BeforeLines");
    Job.AfterLines = Reader.Optional("AfterLines");
    Job.PresentLine = Reader.Optional("PresentLine");
    Job.Database = Reader.Optional("Database");
    Job.Station = Reader.Optional("Station");
    ReadUnitDataKeys(Reader, Job.UnitData);
    return Result;
}

// Add skips empty values, so absent keys stay absent when the text is read again. Verify and Fast
// are always written. Hashes are written in lower case. JobText does not test how keys go
// together; LoadJob does that.
std::string JobText(const TJob& Job) {
    std::string Text = "[Job]\n";
    const auto Fail = [](const std::string& Key, const std::string& Why) {
        throw TJobFormatError("a job cannot keep this " + Key + ": " + Why);
    };
    const auto Add = [&](const std::string& Key, const std::string& Value) {
        if (Value.empty())
            return;
        if (!OneLine(Value))
            Fail(Key, "it holds a line break");
        Text += Key + "=" + Quoted(Value) + "\n";
    };
    // Refuses any item that List could not give back as it is: a comma would split it, and
    // SplitList would trim a blank or drop an empty item. An empty list gives an empty value,
    // which Add skips.
    const auto AddList = [&](const std::string& Key, const std::vector<std::string>& Items) {
        std::string Value;
        for (const std::string& Item : Items) {
            if (Item.find(',') != std::string::npos)
                Fail(Key, "'" + Item + "' holds a ','");
            if (Item.empty() || Trimmed(Item) != Item)
                Fail(Key, "'" + Item + "' is empty or starts or ends with a blank");
            Value += (Value.empty() ? "" : ",") + Item;
        }
        Add(Key, Value);
    };
    Add("Name", Job.Name);
    Add("Program", Job.Program.Path);
    Add("Program.SHA256", Lower(Job.Program.Sha256));
    for (std::size_t i = 0; i < Job.Languages.size(); ++i) {
        const std::string Key = "Language" + std::to_string(i + 1);
        Add(Key, Job.Languages[i].Path);
        Add(Key + ".SHA256", Lower(Job.Languages[i].Sha256));
    }
    Add("Image.SHA256", Lower(Job.ImageSha256));
    AddList("SoftwareIDs", Job.SoftwareIDs);
    Add("Range", Job.Range);
    Add("Baud", Job.Baud);
    Add("Verify", Job.Verify ? "1" : "0");
    Add("Fast", Job.Fast ? "1" : "0");
    AddList("Ports", Job.Ports);
    Add("Record", Job.Record);
    Add("BeforeLines", Job.BeforeLines);
    Add("AfterLines", Job.AfterLines);
    Add("PresentLine", Job.PresentLine);
    Add("Database", Job.Database);
    Add("Station", Job.Station);
    const TUnitDataKeys& Unit = Job.UnitData;
    Add("UnitData.Address", Unit.Address);
    Add("UnitData.Format", Unit.Format);
    Add("UnitData.Start", Unit.Start);
    Add("UnitData.Step", Unit.Step);
    Add("UnitData.End", Unit.End);
    Add("UnitData.Counter", Unit.Counter);
    Add("UnitData.File", Unit.File);
    Add("UnitData.File.SHA256", Lower(Unit.FileSha256));
    return Text;
}

// The temporary name is "." plus the file name plus 8 random hex digits, in the target's own
// folder, so the rename replaces the job in one step and a half-written file is never seen under
// the job's name. A bare file name gives an empty Folder, and the temporary file goes in the
// current folder.
void WriteJobFile(const std::string& FileName, const std::string& Text) {
    const auto Fail = [&FileName] { throw Exception("Unable to write to " + FileName); };
    const fs::path Target(FileName);
    const fs::path Folder = Target.parent_path();
    std::random_device Random;
    char Suffix[16];
    std::snprintf(Suffix, sizeof Suffix, ".%08x", static_cast<unsigned>(Random()));
    const fs::path Temporary = Folder / ("." + Target.filename().string() + Suffix);
    {
        // The block closes the stream before the rename.
        std::ofstream File(Temporary, std::ios::binary | std::ios::trunc);
        File << Text;
        // Flushes first, so that a failed write shows in the stream's state before it is tested.
        File.flush();
        if (!File) {
            std::error_code Ignored;
            fs::remove(Temporary, Ignored);
            Fail();
        }
    }
    std::error_code Error;
    fs::rename(Temporary, Target, Error);
    // The temporary file is removed, and any error while removing it is left aside before the
    // failure is raised.
    if (Error) {
        fs::remove(Temporary, Error);
        Fail();
    }
}

// With JobFolder "/x/jobs", "/x/jobs/hex/p.hex" gives "hex/p.hex", and "/x/p.hex" (relative
// "../p.hex") gives "/x/p.hex". An empty relative path, where there is no relative path at all,
// also gives the absolute path. If File cannot be made absolute, it is returned as given.
std::string JobPathFor(const std::string& JobFolder, const std::string& File) {
    std::error_code Error;
    fs::path Absolute = fs::absolute(File, Error);
    if (Error)
        return File;
    Absolute = Absolute.lexically_normal();
    const fs::path Relative = Absolute.lexically_relative(fs::path(JobFolder).lexically_normal());
    if (Relative.empty() || *Relative.begin() == "..")
        return Absolute.string();
    return Relative.string();
}

// Covers Size bytes from StartAddress, each read through ByteAt. The whole range is gathered first
// and then hashed in one Add.
std::string ImageSha256(const TBinaryImage& Image) {
    std::string Bytes;
    Bytes.reserve(Image.Size());
    for (std::uint32_t Offset = 0; Offset < Image.Size(); ++Offset)
        Bytes.push_back(static_cast<char>(Image.ByteAt(Image.StartAddress() + Offset)));
    TSha256 Hash;
    Hash.Add(Bytes.data(), Bytes.size());
    return Hash.HexDigest();
}

// Only a Read gives a digest, lower-cased so that it compares with the lower-cased pins. Each
// other outcome becomes a Problem that names Path.
TInputDigest InputSha256(const std::string& Path) {
    std::string Bytes;
    switch (ReadProgramFile(Path, Bytes)) {
    case TFileRead::Read: {
        TSha256 Hash;
        Hash.Add(Bytes.data(), Bytes.size());
        return {Lower(Hash.HexDigest()), {}};
    }
    case TFileRead::NotRegular:
        return {{}, Path + " is not a regular file"};
    case TFileRead::TooLarge:
        return {{},
                Path + " is larger than " + std::to_string(MaxHexFileBytes >> 20) +
                    " MiB: too large for an Intel HEX file of the flash"};
    case TFileRead::CannotOpen:
        break;
    }
    return {{}, Path + " cannot be read"};
}

// The input is resolved against the job's folder and compared with the pin as exact text; LoadJob
// has already lower-cased the pins.
std::string JobInputProblem(const TJobFile& Job, const TJobInput& Input) {
    const TInputDigest Digest = InputSha256(Job.Resolve(Input.Path));
    if (!Digest.Problem.empty())
        return Digest.Problem;
    if (Digest.Sha256 != Input.Sha256)
        return Job.Resolve(Input.Path) + " has changed: its SHA-256 is " + Digest.Sha256 +
               ", the job pins " + Input.Sha256;
    return {};
}
