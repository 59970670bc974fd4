#pragma once

#include "image/BinaryImage.h"
#include "sim/SimulatedPanel.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace clitest {

// The example files of the project.
std::string Example(const std::string& Name);
// The built program.
std::string CliPath();

// The software ID of the example program (line 4 of the supported-ID table).
inline const std::string ExampleID = "A3-5C-19-77-0D-00-6B";

// A folder of its own for one test, removed with everything in it at the end.
class TTempDir {
public:
    enum TAccess {
        Private,   // mode 700
        ForOthers, // mode 755, in a place other users can reach: for runs as another user
    };
    explicit TTempDir(TAccess Access = Private);
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

private:
    std::string FPath;
};

struct TRunResult {
    int ExitCode = -1; // -1 when the process did not exit normally
    int Signal = 0;    // the signal that ended it, if one did
    std::string Out;
    std::string Err;
    bool TimedOut = false;
};

struct TRunOptions {
    std::string WorkingDirectory;
    // Standard error on a pseudo-terminal instead of a pipe.
    bool ErrTerminal = false;
    // Called with the whole standard output so far whenever more arrives; may signal the
    // process (its pid is the second argument).
    std::function<void(const std::string& Out, int Pid)> OnOutput;
    // The same for standard error.
    std::function<void(const std::string& Err, int Pid)> OnError;
    std::chrono::milliseconds Timeout{60000};
    // Run as this user and group (a test running as root dropping its rights); -1: as we are.
    int User = -1;
    int Group = -1;
    // XDG_STATE_HOME of the program (where its backups go); empty: a folder shared by the
    // test program's runs.
    std::string StateHome;
    // XDG_CONFIG_HOME of the program (where its settings file is); empty: an empty folder
    // shared by the test program's runs.
    std::string ConfigHome;
    // Called with the process's pid right after it was started, before its output is read.
    std::function<void(int Pid)> OnStart;
    // Descriptors the process gets besides its pipes: {its number, ours}, set up after the
    // pipes (so standard output can be given one of ours; Out stays empty then).
    std::vector<std::pair<int, int>> Descriptors;
};

// Runs a program (Arguments[0] is its path) and collects its output and exit code.
TRunResult RunProgram(const std::vector<std::string>& Arguments, const TRunOptions& Options = {});
// Runs px80flash-cli with these arguments.
TRunResult RunCli(const std::vector<std::string>& Arguments, const TRunOptions& Options = {});
// Runs the same program built with the boot-loader pauses cut short, for whole sessions that
// would take minutes at the real pacing.
TRunResult RunCliFast(const std::vector<std::string>& Arguments, const TRunOptions& Options = {});

// Output split into lines (a last line without a line end counts too).
std::vector<std::string> Lines(const std::string& Text);

std::string ReadFile(const std::string& FileName);
void WriteFile(const std::string& FileName, const std::string& Bytes);

// The program image of Program and Languages, built as File > Open does.
std::unique_ptr<TBinaryImage> BuildImage(const std::string& Program,
                                         const std::vector<std::string>& Languages = {});

// A simulated panel holding the older example program with the example ID, busy times cut
// short; started.
std::unique_ptr<TSimulatedPanel> StartPanel(TDeviceOptions Device = {},
                                            const std::string& ImageFile = "old_program.hex");

// Copies of the program and of Files (examples, by name) in Dir, for a run as another user who
// may not be able to reach the build folder or the checkout; returns the program's path.
std::string CopyProgramInto(const TTempDir& Dir, const std::vector<std::string>& Files = {});

// A followed by B.
std::vector<std::string> Join(std::vector<std::string> A, const std::vector<std::string>& B);

// "--port" and the terminal of each panel, for a gang.
std::vector<std::string> PortOptions(const std::vector<std::unique_ptr<TSimulatedPanel>>& Panels);

// One block, 0xFA000..0xFBFFF, for the --range form: quick to flash. BlockByte(a) is its byte
// at a; BlockFile writes it as Intel HEX into Dir and returns the file's path.
std::uint8_t BlockByte(std::uint32_t Address);
std::string BlockFile(const TTempDir& Dir);

// The six lines of a complete default session.
std::vector<std::string> DefaultSessionLines(const std::string& Version = "VER.1.00");

} // namespace clitest
