// A shift compressed: by default 8 slots x 200 panels (about half an hour), panels put on and
// taken off with faults drawn at random, every slot's records checked against what each panel
// holds, and open files, threads and memory read after the first 50 units and at the end.
// Prints the figures and the checks; exit code 1 when a check failed.
//
//   station_shift_bench [--slots N] [--units N-PER-SLOT]
//
// PX80_SHIFT_SEED replays a run's faults (its seed is printed first).
#include "Shift.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    TShiftOptions Options;
    Options.Slots = 8;
    Options.UnitsPerSlot = 200;
    Options.Limit = std::chrono::seconds(3 * 3600);
    Options.Progress = true;
    for (int i = 1; i < argc; ++i) {
        const std::string Argument = argv[i];
        if ((Argument == "--slots" || Argument == "--units") && i + 1 < argc) {
            const unsigned long Value = std::strtoul(argv[++i], nullptr, 10);
            if (Value == 0) {
                std::cerr << "station_shift_bench: " << Argument << " needs a number above 0\n";
                return 2;
            }
            (Argument == "--slots" ? Options.Slots : Options.UnitsPerSlot) = Value;
        } else {
            std::cerr << "usage: station_shift_bench [--slots N] [--units N-PER-SLOT]\n";
            return 2;
        }
    }
    Options.Seed = ShiftSeed();
    std::string Folder =
        (std::filesystem::temp_directory_path() / "px80-shift-bench-XXXXXX").string();
    if (!::mkdtemp(Folder.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    Options.Folder = Folder;
    std::printf("shift seed %llu (PX80_SHIFT_SEED=%llu replays it): %zu slots x %llu panels\n",
                static_cast<unsigned long long>(Options.Seed),
                static_cast<unsigned long long>(Options.Seed), Options.Slots,
                static_cast<unsigned long long>(Options.UnitsPerSlot));
    std::fflush(stdout);
    int Code = 2;
    try {
        const TShiftResult Result = RunShift(Options);
        std::cout << ShiftReport(Result) << std::flush;
        Code = Result.Passed() ? 0 : 1;
    } catch (const std::exception& Error) {
        std::cerr << "station_shift_bench: " << Error.what() << "\n";
    }
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
    return Code;
}
