// A shift compressed into a couple of minutes: four slots, panels put on and taken off one
// after another, with faults drawn at random (tests/station/shift). Its seed is printed first;
// PX80_SHIFT_SEED replays it. The long run is bench/station's station_shift_bench.
#include "TempFolder.h"

#include "Shift.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

TEST(StationShift, EverySlotKeepsItsPromisesThroughAShiftOfFaults) {
    TTempFolder Folder;
    TShiftOptions Options;
    Options.Folder = Folder.Path();
    Options.Slots = 4;
    Options.UnitsPerSlot = 20;
    Options.Seed = ShiftSeed();
    Options.Limit = std::chrono::seconds(720);
#if PX80_SHIFT_SANITIZED
    // The sanitizers' run-times keep memory and threads of their own; and they are slow.
    Options.CheckResources = false;
    Options.UnitsPerSlot = 8;
#endif
    std::printf("shift seed %llu (PX80_SHIFT_SEED=%llu replays it)\n",
                static_cast<unsigned long long>(Options.Seed),
                static_cast<unsigned long long>(Options.Seed));
    std::fflush(stdout);
    RecordProperty("seed", std::to_string(Options.Seed));

    const TShiftResult Result = RunShift(Options);
    std::cout << ShiftReport(Result) << std::flush;
    for (const TShiftResult::TCheck& Check : Result.Checks)
        EXPECT_TRUE(Check.Breaches.empty())
            << Check.Name << ": " << Check.Breaches.front() << " (seed " << Result.Seed << ")";
    EXPECT_FALSE(Result.TimedOut);
}
