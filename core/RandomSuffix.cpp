#include "core/RandomSuffix.h"

#include <chrono>
#include <functional>
#include <random>
#include <thread>

std::string RandomSuffix() {
    // One generator a thread, seeded from the system's entropy, the clock and the thread.
    thread_local std::mt19937 Generator{static_cast<unsigned>(
        std::random_device{}() ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())))};
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> Pick(0, sizeof Letters - 2);
    std::string Suffix;
    for (int i = 0; i < 6; ++i)
        Suffix += Letters[Pick(Generator)];
    return Suffix;
}
