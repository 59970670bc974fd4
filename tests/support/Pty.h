#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <termios.h>

// A pseudo-terminal pair for tests: the code under test opens SlavePath() as its serial port,
// the test plays the far end on the master side. The pair keeps a slave descriptor of its own
// open (so the terminal survives the code under test closing and reopening it) until
// CloseSlave(); CloseMaster() hangs the line up.
class TPty {
public:
    // Raises std::runtime_error when no pseudo-terminal can be had.
    TPty();
    ~TPty();

    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    const std::string& SlavePath() const { return FSlavePath; }
    int MasterFd() const { return FMasterFd; }
    int SlaveFd() const { return FSlaveFd; }

    // Far end: writes all of Bytes to the line; false when the line is hung up or full for 2 s.
    bool Write(const std::string& Bytes);
    // Far end: whatever the near end writes within Wait (returns early once nothing more comes
    // for Quiet after the first byte).
    std::string ReadAvailable(std::chrono::milliseconds Wait,
                              std::chrono::milliseconds Quiet = std::chrono::milliseconds(20));
    // Far end: exactly Count bytes, or fewer when Timeout passes first.
    std::string ReadExactly(std::size_t Count, std::chrono::milliseconds Timeout);
    // Bytes the near end has written that the far end has not read yet.
    std::size_t PendingFromSlave() const;
    // Bytes the far end has written that the near end has not read yet.
    std::size_t PendingToSlave() const;

    // The line settings the near end has made, read from the master side.
    termios SlaveTermios() const;
    // The line's output speed in bits per second (0 when unknown).
    int SlaveBaudRate() const;

    void CloseSlave();
    // Hangs the line up: the near end then sees a hang-up.
    void CloseMaster();

    // Converts a termios speed constant to bits per second (0 when unknown).
    static int SpeedToBaudRate(speed_t Speed);

private:
    int FMasterFd = -1;
    int FSlaveFd = -1;
    std::string FSlavePath;
};
