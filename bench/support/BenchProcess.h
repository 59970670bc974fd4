#pragma once

// What the benchmarks share to run the programs they measure: a temporary folder with a
// settings folder of its own, children started with their output where the benchmark wants it,
// and the simulated panel in a process of its own, so that none of its time is counted.

#include <string>
#include <sys/types.h>
#include <vector>

// A temporary folder, removed with everything in it at the end.
class TBenchFolder {
public:
    explicit TBenchFolder(const std::string& Prefix);
    ~TBenchFolder();
    TBenchFolder(const TBenchFolder&) = delete;
    TBenchFolder& operator=(const TBenchFolder&) = delete;
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }
    // This process's environment with the children's settings and state in this folder.
    std::vector<std::string> ChildEnvironment() const;

private:
    std::string FPath;
};

// Where a child's standard output and error go: a file ("" : inherited), or standard output to
// a pipe whose reading end Spawn returns.
struct TChildStreams {
    std::string Stdout;
    std::string Stderr;
    bool StdoutPipe = false;
    bool Append = false; // to the files, rather than replacing them
};

// Starts Arguments[0] (a path); the pipe's reading end, if asked for, into *Pipe.
pid_t Spawn(std::vector<std::string> Arguments, std::vector<std::string> Environment,
            const TChildStreams& Streams, int* Pipe = nullptr);

// The reading end of a pipe, line by line.
class TLineReader {
public:
    explicit TLineReader(int Fd) : FFd(Fd) {}
    ~TLineReader();
    TLineReader(const TLineReader&) = delete;
    TLineReader& operator=(const TLineReader&) = delete;
    // The next line within TimeoutMs; false at the end or on time-out.
    bool Next(std::string& Line, int TimeoutMs);

private:
    int FFd;
    std::string FBuffer;
    bool FEnded = false;
};

// m16c-bootsim with Arguments, serving Panels panels: started, and waited for until it has
// printed the terminal of each; its notes to NotesFile ("": inherited). Stopped at the end.
class TSimProcess {
public:
    TSimProcess(const std::vector<std::string>& Arguments, int Panels,
                const std::string& NotesFile = {});
    ~TSimProcess();
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;
    // The terminal paths it printed, one a panel.
    const std::vector<std::string>& Terminals() const { return FTerminals; }

private:
    void Stop();

    pid_t FPid = -1;
    std::vector<std::string> FTerminals;
};
