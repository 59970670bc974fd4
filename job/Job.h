#pragma once

#include "core/Exception.h"
#include "job/UnitDataKeys.h"

#include <cstdint>
#include <string>
#include <vector>

class TBinaryImage;

// A job: everything a line needs to flash one product, pinned by the SHA-256 of each input and
// of the image they make, so that a changed file is noticed before any panel is touched. Kept
// as an INI file (*.px80job) with one section, [Job]. Values are kept as they are written; the
// commands that run a job check the ones they take (ports, speed, range, IDs, line sequences)
// as they check their own options.

// A job file that cannot be taken: its text names the file and, where there is one, the line.
class TJobFormatError : public Exception {
public:
    using Exception::Exception;
};

// A file the job was made from, and the SHA-256 of what it held then (lower-case hex).
struct TJobInput {
    std::string Path; // as written in the job: relative to the job's folder, or absolute
    std::string Sha256;
};

struct TJob {
    std::string Name;
    TJobInput Program;
    std::vector<TJobInput> Languages; // in merge order; none for a range job
    std::string ImageSha256;
    std::vector<std::string> SoftwareIDs; // range jobs only; empty when absent
    std::string Range;                    // "START-END" as --range takes it; empty: a program job
    std::string Baud;                     // bit/s; empty: the session's default
    bool Verify = true;
    bool Fast = false;
    std::vector<std::string> Ports; // COM names or device paths; empty when absent
    std::string Record;             // the record file; empty: no records
    std::string BeforeLines;
    std::string AfterLines;
    std::string PresentLine;
    // Where its records go besides Record: as --database takes it ("off", "sqlite:PATH", a
    // PostgreSQL URI); empty: the command line's or the settings' choice.
    std::string Database;
    // The name its records carry as their station; empty: the host name.
    std::string Station;
    // A value written into every panel, different for each; absent when Address is empty.
    TUnitDataKeys UnitData;

    bool Ranged() const { return !Range.empty(); }
};

// A job as read from its file.
struct TJobFile {
    std::string FileName; // as given
    std::string Folder;   // absolute: where its relative paths lead from
    std::string Sha256;   // of the file's bytes
    TJob Job;

    // Path resolved against the job's folder (absolute paths stay as they are).
    std::string Resolve(const std::string& Path) const;
};

// Reads and checks a job's form: one [Job] section, each key known and given once, hashes of
// 64 hex digits, Verify and Fast 0 or 1, Language1.. numbered without gaps, each file with its
// hash. Raises TJobFormatError naming the file, the line and what is wrong with it.
TJobFile LoadJob(const std::string& FileName);

// The job as the text of its file. Raises TJobFormatError for a value that a job file cannot
// hold (a line break, a ',' inside a port or ID, a blank at the start or end of a list item).
std::string JobText(const TJob& Job);

// Writes Text to FileName whole or not at all (a temporary file beside it, renamed over it).
// Raises Exception "Unable to write to <FileName>".
void WriteJobFile(const std::string& FileName, const std::string& Text);

// How a job made in JobFolder names File: relative when File lies in JobFolder or below it,
// else absolute. Paths are made absolute against the current folder first.
std::string JobPathFor(const std::string& JobFolder, const std::string& File);

// The folder of a job file, absolute.
std::string JobFolderOf(const std::string& JobFileName);

// What is wrong with one input of the job: empty when it is there and holds what the job pins,
// else a text naming the file (and both hashes when they differ). An input is read as the HEX
// reader reads a program file: a regular file of at most MaxHexFileBytes, so that a named pipe
// or a device never holds up the command that checks it.
std::string JobInputProblem(const TJobFile& Job, const TJobInput& Input);

// The SHA-256 of the input file Path (lower-case hex), or the text that says why it cannot be
// an input: missing or unreadable, no regular file, or too large.
struct TInputDigest {
    std::string Sha256;  // empty when Problem is not
    std::string Problem; // names Path
};
TInputDigest InputSha256(const std::string& Path);

// The most bytes a job file may hold; one is a few hundred.
constexpr std::uint64_t MaxJobFileBytes = std::uint64_t{1} << 20;

// The image's bytes over its whole range, unwritten cells as FF, hashed: 64 lower-case hex
// digits.
std::string ImageSha256(const TBinaryImage& Image);

// Whether Text is 64 hex digits (either case).
bool IsSha256Text(const std::string& Text);
