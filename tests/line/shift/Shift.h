#pragma once

// A shift compressed into minutes: stations on simulated panels that an operator puts on and
// takes off, one after another in every slot, with faults drawn at random: panels that hang the
// line up mid-download, that fail their erase or a page program, that read back garbled bytes;
// presence contacts that bounce; adapters pulled and plugged back; panels left on whose CPU
// restarts, and panels taken off late. Afterwards every slot's records are held against what
// the operator did and what each panel's flash holds. Shared by the short test and the long
// benchmark.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TShiftOptions {
    std::string Folder; // an empty folder of the run's own: jobs, records, links
    std::size_t Slots = 4;
    std::uint64_t UnitsPerSlot = 25;
    std::uint64_t Seed = 1;
    // Open files, threads and memory are read once this many units have ended, and again at
    // the end; off in sanitizer builds, whose run-times keep memory of their own.
    bool CheckResources = true;
    std::uint64_t ResourceBaselineUnits = 50;
    std::uint64_t MaxMemoryGrowthBytes = 1024 * 1024;
    // The whole run gives up after this long (the checks then fail).
    std::chrono::seconds Limit{1800};
    bool Progress = false; // a line on standard error every few dozen units
};

// What the process holds at one moment.
struct TShiftResources {
    std::size_t OpenFiles = 0;
    std::size_t Threads = 0;
    std::uint64_t MemoryBytes = 0; // resident
};

// One slot's figures.
struct TShiftSlotFigures {
    std::string Port;
    std::string Kind;                      // "answers", "fast" or "present line"
    std::uint64_t Panels = 0;              // panels put on
    std::uint64_t Arrivals = 0;            // arrivals the station told
    std::uint64_t Records = 0;             // records of this port
    std::uint64_t Ok = 0;                  // records "ok"
    std::uint64_t Failed = 0;              // other records
    std::uint64_t Faulty = 0;              // panels that had a fault of their own
    std::uint64_t HungUp = 0;              // panels that hung the line up
    std::uint64_t Unplugged = 0;           // adapter pulled and plugged back
    std::uint64_t Restarts = 0;            // CPU restarts of panels left on
    std::uint64_t Bounces = 0;             // presence-contact bounces
    std::uint64_t SlowOff = 0;             // panels left on well beyond the departure time
    std::chrono::milliseconds MeanUnit{0}; // arrival to record, mean and worst
    std::chrono::milliseconds WorstUnit{0};
};

struct TShiftResult {
    std::uint64_t Seed = 0;
    std::vector<TShiftSlotFigures> Slots;
    std::chrono::milliseconds Elapsed{0};
    bool TimedOut = false;
    std::optional<TShiftResources> Baseline; // when resources were checked
    std::optional<TShiftResources> End;
    // Each check by its name, and every breach of it; a check with none passed.
    struct TCheck {
        std::string Name;
        std::vector<std::string> Breaches;
    };
    std::vector<TCheck> Checks;

    bool Passed() const;
};

// The seed from PX80_SHIFT_SEED when set (decimal), else a fresh one.
std::uint64_t ShiftSeed();

// Runs the shift; raises std::exception only when the run cannot be set up.
TShiftResult RunShift(const TShiftOptions& Options);

// The figures and every check, for a person: a few dozen lines, breaches listed (at most a
// few per check) with the seed that replays them.
std::string ShiftReport(const TShiftResult& Result);
