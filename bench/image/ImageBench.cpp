// Image benchmarks: LoadImage of the example program with seven languages, and
// LoadFromHexFile of a HEX file that covers the whole 0xA0000..0xFFFFF range. After the
// Google Benchmark table the same run compares whole processes: this program loading a file
// once against srec_cat converting the same file to binary, wall time, CPU time and peak
// memory (ru_maxrss) of each, from fork/exec and wait4.
//
//     image_bench [Google Benchmark options] [--compare-runs=N]   (N = 0: no comparison)
//     image_bench --load-image PROGRAM [LANGUAGE...]   (one load, used by the comparison)
//     image_bench --load-hex FILE                      (one load, used by the comparison)
//     image_bench --noop                               (start and exit: the comparison's floor)
//     image_bench --write-full-range FILE              (the full-range HEX file it measures)
#include "core/Exception.h"
#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Built once at static initialisation; every in-process benchmark and every child started by the
// comparison reads these same example files.
const std::string Examples = PX80_EXAMPLES_DIR;
const std::vector<std::string> SevenLanguages = {
    Examples + "/english.hex", Examples + "/german.hex",  Examples + "/french.hex",
    Examples + "/spanish.hex", Examples + "/italian.hex", Examples + "/dutch.hex",
    Examples + "/polish.hex"};
const std::string ProgramFile = Examples + "/program.hex";

// Filled in by main before Compare or any benchmark runs; the full-range benchmark and the
// comparison use these paths and rely on that order.
std::string WorkDir;
std::string FullRangeFile;
std::string SelfPath;

// Discards LoadImage's messages, so only the loading itself is timed and the load children print
// nothing.
class TNullLog : public TLogSink {
public:
    void Clear() override {}
    void Append(const std::string&) override {}
};

// A HEX file of 0x60000 random bytes, 32 per record, extended linear address records: what
// a tool chain writes for a program that fills the whole flash.
void WriteFullRangeFile(const std::string& FileName) {
    // A fixed seed gives the same bytes on every run, so the file's content and size are the same
    // each time.
    std::mt19937 Random(20261212);
    std::ofstream Out(FileName, std::ios::binary);
    std::string Text; // one record at a time, so this process stays small
    // Appends two uppercase hex digits of Value's low byte; the masks drop higher bits, e.g. 0x1A5
    // gives "A5".
    auto Hex2 = [&Text](unsigned Value) {
        static const char Digits[] = "0123456789ABCDEF";
        Text += Digits[Value >> 4 & 0xF];
        Text += Digits[Value & 0xF];
    };
    // Writes one record and flushes it at once; the checksum is the two's complement of the low
    // byte of length, both offset bytes, type and data, e.g. the end record (length 0, type 1)
    // sums to 1 and ends in FF.
    auto Record = [&](unsigned Type, unsigned Offset, const std::uint8_t* Data, unsigned Length) {
        Text += ':';
        unsigned Sum = Length + (Offset >> 8) + (Offset & 0xFF) + Type;
        Hex2(Length);
        Hex2(Offset >> 8);
        Hex2(Offset);
        Hex2(Type);
        for (unsigned i = 0; i < Length; ++i) {
            Hex2(Data[i]);
            Sum += Data[i];
        }
        // When the sum's low byte is 0 this is 0x100, which Hex2 writes as "00".
        Hex2(0x100 - (Sum & 0xFF));
        Text += "\r\n";
        Out << Text;
        Text.clear();
    };
    // 0x60000 / 32 gives 12288 data records; 32 divides 0x10000, so no record crosses a 64 KB
    // boundary.
    for (std::uint32_t Address = 0xA0000; Address < 0x100000; Address += 32) {
        if ((Address & 0xFFFF) == 0) {
            // Big-endian upper 16 address bits, e.g. 0xB0000 gives 00 0B; one such record opens
            // each of the six 64 KB segments, the first at 0xA0000.
            const std::uint8_t Upper[2] = {0, static_cast<std::uint8_t>(Address >> 16)};
            Record(4, 0, Upper, 2);
        }
        std::uint8_t Data[32];
        for (auto& b : Data)
            b = static_cast<std::uint8_t>(Random());
        Record(0, Address & 0xFFFF, Data, 32);
    }
    Record(1, 0, nullptr, 0);
}

// --- In-process benchmarks ----------------------------------------------------------------

void BM_LoadImage_ProgramPlusSevenLanguages(benchmark::State& State) {
    TNullLog Log;
    // Reassigned by each LoadImage call; DoNotOptimize keeps the result from being dropped.
    std::unique_ptr<TBinaryImage> Image;
    for (auto _ : State) {
        LoadImage(ProgramFile, SevenLanguages, Image, Log);
        benchmark::DoNotOptimize(Image.get());
    }
}
BENCHMARK(BM_LoadImage_ProgramPlusSevenLanguages)->Unit(benchmark::kMillisecond);

void BM_LoadFromHexFile_FullRange(benchmark::State& State) {
    for (auto _ : State) {
        // A fresh image for each iteration, so no load starts from the previous iteration's cells.
        TBinaryImage Image(ProgramImageStart, ProgramImageSize);
        Image.LoadFromHexFile(FullRangeFile);
        benchmark::DoNotOptimize(Image.Cells());
    }
    // Reports throughput as HEX text read: iterations times the file's size in bytes.
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(FullRangeFile)));
}
BENCHMARK(BM_LoadFromHexFile_FullRange)->Unit(benchmark::kMillisecond);

void BM_UpdateChecksum(benchmark::State& State) {
    // Loaded once outside the loop, so only UpdateChecksum is timed, applied again and again to
    // the same image.
    TBinaryImage Image(ProgramImageStart, ProgramImageSize);
    Image.LoadFromHexFile(ProgramFile);
    for (auto _ : State)
        UpdateChecksum(Image);
}
BENCHMARK(BM_UpdateChecksum)->Unit(benchmark::kMicrosecond);

// --- Whole processes ----------------------------------------------------------------------

struct TProcessRun {
    double WallMs;
    double CpuMs;
    long MaxRssKb;
};

// Starts a child found on PATH and waits for it with wait4 to get its own resource usage; wall
// time runs from before the spawn to after the wait. Throws if the spawn fails, the wait fails, or
// the child ends by signal or with a nonzero code.
TProcessRun RunProcess(const std::vector<std::string>& Arguments) {
    std::vector<char*> Argv;
    for (const auto& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // Standard output goes to /dev/null so a child's output never mixes with the report; standard
    // error is left as it is.
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto Started = std::chrono::steady_clock::now();
    pid_t Pid = 0;
    if (posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&Actions);
        throw Exception("cannot start " + Arguments[0]);
    }
    posix_spawn_file_actions_destroy(&Actions);
    int Status = 0;
    rusage Usage{};
    if (::wait4(Pid, &Status, 0, &Usage) != Pid || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        throw Exception(Arguments[0] + " failed");
    const auto Ended = std::chrono::steady_clock::now();
    // Converts a timeval to milliseconds, e.g. 1 s and 250000 us give 1250 ms.
    auto Ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {std::chrono::duration<double, std::milli>(Ended - Started).count(),
            Ms(Usage.ru_utime) + Ms(Usage.ru_stime), Usage.ru_maxrss};
}

struct TSummary {
    double WallMs; // median
    double CpuMs;  // median
    long MaxRssKb; // largest
};

// One unrecorded run first, then Runs recorded ones. After sorting, index size/2 is the middle of
// an odd count (index 7 of 15) and the upper middle of an even one. Runs must be at least one,
// which main ensures before calling Compare.
TSummary Measure(const std::vector<std::string>& Arguments, int Runs) {
    std::vector<double> Wall, Cpu;
    long Rss = 0;
    RunProcess(Arguments); // warm the page cache
    for (int i = 0; i < Runs; ++i) {
        const TProcessRun Run = RunProcess(Arguments);
        Wall.push_back(Run.WallMs);
        Cpu.push_back(Run.CpuMs);
        Rss = std::max(Rss, Run.MaxRssKb);
    }
    std::sort(Wall.begin(), Wall.end());
    std::sort(Cpu.begin(), Cpu.end());
    return {Wall[Wall.size() / 2], Cpu[Cpu.size() / 2], Rss};
}

std::vector<std::string> SrecCatToBinary(const std::string& HexFile) {
    // srec_cat reads Intel HEX, moves addresses down by 0xA0000 so the binary starts at the
    // range's first address, and writes out.bin in the work folder.
    return {"srec_cat",           HexFile,  "-intel", "-offset", "-0xA0000", "-o",
            WorkDir + "/out.bin", "-binary"};
}

// Holds the comparison text until after the benchmark table, so the two don't interleave.
std::string Report;

void Print(const char* Format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* Format, ...) {
    char Line[256];
    va_list Arguments;
    va_start(Arguments, Format);
    // vsnprintf truncates anything beyond 255 characters; the report lines here fit.
    std::vsnprintf(Line, sizeof Line, Format, Arguments);
    va_end(Arguments);
    Report += Line;
}

// Runs before the in-process benchmarks, while this process is still small: a child's peak RSS
// is never below its parent's high-water mark at the spawn (the kernel records the shared
// memory's mark at exec), so the "nothing" line shows that floor.
void Compare(int Runs) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Ours;
        std::vector<std::string> SrecCat;
    };
    std::vector<std::string> LoadImageArgs = {SelfPath, "--load-image", ProgramFile};
    LoadImageArgs.insert(LoadImageArgs.end(), SevenLanguages.begin(), SevenLanguages.end());
    // In the first case srec_cat converts only program.hex, as its name says; ours also loads the
    // seven languages.
    const TCase Cases[] = {
        {"program.hex + 7 languages (srec_cat: program.hex)", LoadImageArgs,
         SrecCatToBinary(ProgramFile)},
        {"full range 0xA0000..0xFFFFF",
         {SelfPath, "--load-hex", FullRangeFile},
         SrecCatToBinary(FullRangeFile)},
    };
    Print("\nWhole processes, median of %d runs (wall and user+sys CPU), peak RSS:\n", Runs);
    Print("%-50s %-9s %9s %9s %10s\n", "file", "program", "wall ms", "cpu ms", "peak KiB");
    // Measured first, before the cases, as the baseline each case line is read against.
    const TSummary Floor = Measure({SelfPath, "--noop"}, Runs);
    Print("%-50s %-9s %9.2f %9.2f %10ld\n", "(nothing: start and exit)", "ours", Floor.WallMs,
          Floor.CpuMs, Floor.MaxRssKb);
    for (const auto& Case : Cases) {
        const TSummary Ours = Measure(Case.Ours, Runs);
        const TSummary Theirs = Measure(Case.SrecCat, Runs);
        Print("%-50s %-9s %9.2f %9.2f %10ld\n", Case.Name, "ours", Ours.WallMs, Ours.CpuMs,
              Ours.MaxRssKb);
        Print("%-50s %-9s %9.2f %9.2f %10ld\n", "", "srec_cat", Theirs.WallMs, Theirs.CpuMs,
              Theirs.MaxRssKb);
        // Ours as a percentage of srec_cat: below 100 means this program took less.
        Print("%-50s %-9s %8.0f%% %8.0f%% %9.0f%%\n", "", "ratio",
              100 * Ours.WallMs / Theirs.WallMs, 100 * Ours.CpuMs / Theirs.CpuMs,
              100.0 * Ours.MaxRssKb / Theirs.MaxRssKb);
    }
}

// The load mode run as a child: --load-hex succeeds only if loading reached address 0xFFFFF;
// otherwise Argv[2] is the program and any further arguments are languages. An exception is
// printed and returns 1, which RunProcess reports as a failure.
int LoadOnce(int Argc, char** Argv) {
    try {
        if (std::strcmp(Argv[1], "--load-hex") == 0 && Argc == 3) {
            TBinaryImage Image(ProgramImageStart, ProgramImageSize);
            Image.LoadFromHexFile(Argv[2]);
            return Image.HighestAddress() == 0xFFFFF ? 0 : 1;
        }
        TNullLog Log;
        std::unique_ptr<TBinaryImage> Image;
        LoadImage(Argv[2], std::vector<std::string>(Argv + 3, Argv + Argc), Image, Log);
        return Image ? 0 : 1;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
}

} // namespace

int main(int Argc, char** Argv) {
    // Child modes are checked before any folder is made or benchmark set up, so the children stay
    // small and write nothing.
    if (Argc == 2 && std::strcmp(Argv[1], "--noop") == 0)
        return 0;
    if (Argc == 3 && std::strcmp(Argv[1], "--write-full-range") == 0) {
        WriteFullRangeFile(Argv[2]);
        return 0;
    }
    if (Argc >= 3 &&
        (std::strcmp(Argv[1], "--load-hex") == 0 || std::strcmp(Argv[1], "--load-image") == 0))
        return LoadOnce(Argc, Argv);

    // --compare-runs= is taken out of the arguments so Google Benchmark never sees it; a negative
    // or non-numeric value gives 0, which skips the comparison.
    int Runs = 15;
    std::vector<char*> Rest;
    for (int i = 0; i < Argc; ++i) {
        if (std::strncmp(Argv[i], "--compare-runs=", 15) == 0)
            Runs = std::max(0, std::atoi(Argv[i] + 15));
        else
            Rest.push_back(Argv[i]);
    }
    int RestCount = static_cast<int>(Rest.size());

    // mkdtemp replaces the trailing XXXXXX in place and creates the folder.
    char Template[] = "/tmp/px80-image-bench-XXXXXX";
    if (!::mkdtemp(Template)) {
        std::perror("mkdtemp");
        return 1;
    }
    WorkDir = Template;
    FullRangeFile = WorkDir + "/full_range.hex";
    // The running executable's path on Linux, so each comparison child runs this same program.
    SelfPath = std::filesystem::canonical("/proc/self/exe").string();
    // Written before both the comparison and the benchmarks, which read it.
    WriteFullRangeFile(FullRangeFile);

    int Result = 0;
    try {
        if (Runs > 0)
            Compare(Runs);
    } catch (const std::exception& E) {
        Print("comparison failed: %s\n", E.what());
        Result = 1;
    }
    // Receives the arguments with --compare-runs removed; RestCount and Rest stay in step.
    benchmark::Initialize(&RestCount, Rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The comparison, held until now, prints after the table; the work folder is removed and any
    // error in removing it is ignored.
    std::fputs(Report.c_str(), stdout);
    std::error_code Ignored;
    std::filesystem::remove_all(WorkDir, Ignored);
    return Result;
}
