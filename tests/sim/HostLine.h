#pragma once

// The programmer's end of the line, written by hand for the panel tests: opens the terminal
// in raw mode at a chosen speed, writes bytes, reads with a time-out.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class THostLine {
public:
    explicit THostLine(const std::string& Path, std::uint32_t Baud = 9600);
    ~THostLine();

    THostLine(const THostLine&) = delete;
    THostLine& operator=(const THostLine&) = delete;

    void SetSpeed(std::uint32_t Baud);
    // False when the line refuses the bytes (hung up).
    bool Write(const std::vector<std::uint8_t>& Bytes);
    // Up to Count bytes, waiting at most Timeout for each next byte.
    std::vector<std::uint8_t>
    Read(std::size_t Count, std::chrono::milliseconds Timeout = std::chrono::milliseconds(500));
    // Writes, then reads Count bytes.
    std::vector<std::uint8_t>
    Exchange(const std::vector<std::uint8_t>& Bytes, std::size_t Count,
             std::chrono::milliseconds Timeout = std::chrono::milliseconds(500));
    // True once the other end has hung up (a read reports end of file or an error).
    bool HungUp() const { return FHungUp; }
    void Purge();

private:
    int FFd = -1;
    bool FHungUp = false;
};
