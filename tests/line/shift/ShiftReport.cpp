/*
 * Reads the process's open files, threads and resident memory from /proc, makes the run's seed,
 * and turns a shift's result into a text report. The report has a headline with the panel rate and
 * the seed that replays the run, a fixed-width table with one row per slot, a resources line, and
 * each check with its first breaches. The run calls the resource reading and the seed; the report
 * only reads the finished result.
 */
#include "Shift.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <malloc.h>
#include <random>
#include <sstream>
#include <thread>

namespace {

std::size_t OpenFiles() {
    std::size_t Count = 0;
    // If /proc/self/fd cannot be opened, the count stays 0.
    if (DIR* Folder = ::opendir("/proc/self/fd")) {
        while (const dirent* Entry = ::readdir(Folder))
            Count += Entry->d_name[0] != '.';
        ::closedir(Folder);
        // The directory stream opened above holds a descriptor of its own, which is listed among
        // the rest.
        --Count; // the listing's own
    }
    return Count;
}

// A "Name: value" line of /proc/self/status, as a number.
std::uint64_t StatusValue(const std::string& Name) {
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line))
        if (Line.rfind(Name + ":", 0) == 0)
            return std::strtoull(Line.c_str() + Name.size() + 1, nullptr, 10);
    return 0;
}

std::string MiB(std::uint64_t Bytes) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "%.1f MiB", static_cast<double>(Bytes) / (1024.0 * 1024.0));
    return Text;
}

std::string Seconds(std::chrono::milliseconds Time) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "%.2f s", static_cast<double>(Time.count()) / 1000.0);
    return Text;
}

} // namespace

// The process at this moment: memory that was freed goes back to the system first, so that
// what is read is what is held. Each figure is the least of a few readings a moment apart.
TShiftResources ReadShiftResources() {
    TShiftResources Least;
    for (int i = 0; i < 3; ++i) {
        ::malloc_trim(0);
        TShiftResources Now;
        Now.OpenFiles = OpenFiles();
        Now.Threads = StatusValue("Threads");
        // VmRSS is given in kB.
        Now.MemoryBytes = StatusValue("VmRSS") * 1024;
        // Each figure keeps its own least, so the three may come from different readings; with the
        // 200 ms pauses, a call takes about 0.6 s.
        if (i == 0 || Now.OpenFiles < Least.OpenFiles)
            Least.OpenFiles = Now.OpenFiles;
        if (i == 0 || Now.Threads < Least.Threads)
            Least.Threads = Now.Threads;
        if (i == 0 || Now.MemoryBytes < Least.MemoryBytes)
            Least.MemoryBytes = Now.MemoryBytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return Least;
}

std::uint64_t ShiftSeed() {
    // An empty variable counts as unset; text that is not a number gives 0.
    if (const char* Text = std::getenv("PX80_SHIFT_SEED"); Text && *Text)
        return std::strtoull(Text, nullptr, 10);
    std::random_device Device;
    // Two draws make one 64-bit number, cut to at most nine decimal digits so it is easy to
    // retype.
    return (static_cast<std::uint64_t>(Device()) << 32 | Device()) % 1000000000ULL;
}

std::string ShiftReport(const TShiftResult& Result) {
    std::ostringstream Out;
    std::uint64_t Panels = 0;
    for (const TShiftSlotFigures& Slot : Result.Slots)
        Panels += Slot.Panels;
    // With no elapsed time, the rate prints as 0 rather than dividing by zero.
    const double Minutes = static_cast<double>(Result.Elapsed.count()) / 60000.0;
    char Line[512];
    std::snprintf(Line, sizeof(Line),
                  "shift: %zu slots, %llu panels in %s (%.0f panels/min), seed %llu "
                  "(PX80_SHIFT_SEED=%llu replays its faults)\n",
                  Result.Slots.size(), static_cast<unsigned long long>(Panels),
                  Seconds(Result.Elapsed).c_str(), Minutes > 0 ? Panels / Minutes : 0.0,
                  static_cast<unsigned long long>(Result.Seed),
                  static_cast<unsigned long long>(Result.Seed));
    Out << Line;
    std::snprintf(Line, sizeof(Line),
                  "%-28s %-12s %6s %6s %6s %5s %6s %6s %5s %6s %7s %6s %5s %9s %9s\n", "slot",
                  "kind", "panels", "arrive", "record", "ok", "failed", "faulty", "hung", "pulled",
                  "restart", "bounce", "slow", "unit mean", "worst");
    Out << Line;
    for (const TShiftSlotFigures& Slot : Result.Slots) {
        std::string Port = Slot.Port;
        // Only the part after the last slash of the port is shown, so the column holds the link's
        // own name.
        if (const auto Slash = Port.rfind('/'); Slash != std::string::npos)
            Port = Port.substr(Slash + 1);
        std::snprintf(Line, sizeof(Line),
                      "%-28s %-12s %6llu %6llu %6llu %5llu %6llu %6llu %5llu %6llu %7llu %6llu "
                      "%5llu %9s %9s\n",
                      Port.c_str(), Slot.Kind.c_str(), static_cast<unsigned long long>(Slot.Panels),
                      static_cast<unsigned long long>(Slot.Arrivals),
                      static_cast<unsigned long long>(Slot.Records),
                      static_cast<unsigned long long>(Slot.Ok),
                      static_cast<unsigned long long>(Slot.Failed),
                      static_cast<unsigned long long>(Slot.Faulty),
                      static_cast<unsigned long long>(Slot.HungUp),
                      static_cast<unsigned long long>(Slot.Unplugged),
                      static_cast<unsigned long long>(Slot.Restarts),
                      static_cast<unsigned long long>(Slot.Bounces),
                      static_cast<unsigned long long>(Slot.SlowOff), Seconds(Slot.MeanUnit).c_str(),
                      Seconds(Slot.WorstUnit).c_str());
        Out << Line;
    }
    if (Result.Baseline && Result.End) {
        const TShiftResources& A = *Result.Baseline;
        const TShiftResources& B = *Result.End;
        // The change is signed and in KiB: 40.0 MiB, then 40.5 MiB, prints +512 KiB.
        std::snprintf(
            Line, sizeof(Line),
            "resources: %zu open files, %zu threads, %s resident after the first units; "
            "%zu, %zu, %s at the end (%+lld KiB)\n",
            A.OpenFiles, A.Threads, MiB(A.MemoryBytes).c_str(), B.OpenFiles, B.Threads,
            MiB(B.MemoryBytes).c_str(),
            (static_cast<long long>(B.MemoryBytes) - static_cast<long long>(A.MemoryBytes)) / 1024);
        Out << Line;
    } else if (Result.Baseline) {
        Out << "resources: read after the first units only\n";
    } else {
        Out << "resources: not read (sanitizer build, or too few units)\n";
    }
    for (const TShiftResult::TCheck& Check : Result.Checks) {
        Out << (Check.Breaches.empty() ? "  passed  " : "  FAILED  ") << Check.Name;
        if (!Check.Breaches.empty())
            Out << " (" << Check.Breaches.size() << ")";
        Out << "\n";
        // At most eight breaches are printed per check; 11 breaches print eight, then "... and 3
        // more".
        for (std::size_t i = 0; i < Check.Breaches.size() && i < 8; ++i)
            Out << "            " << Check.Breaches[i] << "\n";
        if (Check.Breaches.size() > 8)
            Out << "            ... and " << Check.Breaches.size() - 8 << " more\n";
    }
    return Out.str();
}
