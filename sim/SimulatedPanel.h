#pragma once

#include "sim/FixtureLines.h"
#include "sim/M16CDevice.h"

class TBinaryImage;

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A TM16CDevice on a pseudo-terminal: the programmer opens SlavePath() as its serial port and
// talks to the panel byte for byte. The device side keeps its own descriptor of the slave
// open, so a host that closes the port does not hang up the line, and so it can read the
// speed the host set (tcgetattr) and garble bytes sent at any other speed, as a wire would.
// Busy times always apply (scaled by BusyScale); Pace adds the line's own byte times, so a
// paced panel with BusyScale 1 takes as long as the real one.

struct TSimOptions : TDeviceOptions {
    std::string ImageFile;              // Intel HEX the flash starts with; empty = blank
    std::optional<TSoftwareIDBytes> ID; // written into the flash at the ID addresses
    bool Pace = false;                  // bytes take 10 bit times each way at the line speed
    std::string LinkPath;        // symbolic link to the slave, made by Start, removed by Stop
    std::string LogFile;         // transcript of every byte each way, with timestamps
    bool KeepTranscript = false; // also keep the transcript in memory (Transcript())
    TFixtureWiring Fixture;      // the host's DTR and RTS on the panel's RESET and boot pins
};

struct TTranscriptEntry {
    TSimTime Time;
    bool FromHost;      // true: host -> panel; false: panel -> host
    std::uint8_t Value; // as it left the sender
    bool Garbled;       // arrived as garbage (sent at the wrong speed)
    bool Lost;          // host byte lost (device busy with one byte already waiting)
};

class TSimulatedPanel {
public:
    explicit TSimulatedPanel(TSimOptions Options = {});
    ~TSimulatedPanel(); // Stop()

    TSimulatedPanel(const TSimulatedPanel&) = delete;
    TSimulatedPanel& operator=(const TSimulatedPanel&) = delete;

    // Loads the image and ID, opens the pseudo-terminal, makes the link and starts serving.
    // Raises Exception when any of it fails.
    void Start();
    // Stops serving, closes the pseudo-terminal and removes the link. Idempotent.
    void Stop();
    bool Running() const { return FRunning; }

    // Path the programmer opens, e.g. "/dev/pts/7"; valid after Start.
    const std::string& SlavePath() const { return FSlavePath; }
    const std::string& LinkPath() const { return FOptions.LinkPath; }
    // The line was hung up by the HangUpAfterBytes fault (the device side closed the pty).
    bool HungUp() const;

    // Power cycle the panel ("Restart CPU"): see TM16CDevice::Reset. Host bytes still on
    // their way to the device and reply bytes not yet sent are dropped, as on a real restart.
    // Returns once the panel has restarted.
    void Reset();

    // Panels coming and going on a fixture. Remove takes the panel off: it answers nothing and
    // what the host sends is lost. Insert puts one on, blank or holding Image (the cells Image
    // does not hold are blank), its CPU starting in boot mode at 9600 bit/s.
    void Remove();
    void Insert(const TBinaryImage* Image);
    // Puts on another panel, of its own make and with faults of its own (Panel): its fault
    // counts and counters start afresh, and a line it hangs up stays down until Plug.
    void Insert(const TBinaryImage* Image, const TDeviceOptions& Panel);
    bool Present() const { return FPresent.load(); }
    // The adapter pulled: the line hangs up and the link goes; the panel stays as it is. Plug
    // makes a new pseudo-terminal behind the same link, to the same panel.
    void Unplug() { Stop(); }
    void Plug() { Start(); }

    // Copy of the flash 0xA0000..0xFFFFF, and replacing it (any time, also before Start).
    std::vector<std::uint8_t> Flash() const;
    void SetFlash(const std::vector<std::uint8_t>& Bytes);
    void WriteFlash(std::uint32_t Address, const std::vector<std::uint8_t>& Bytes);
    // Writes the flash as Intel HEX (see SaveFlashHex).
    void SaveFlash(const std::string& FileName) const;

    TSimCounters Counters() const;
    std::vector<TTranscriptEntry> Transcript() const;
    std::uint32_t DeviceBaud() const;
    bool Synchronised() const;
    std::uint8_t SRD() const;
    std::uint8_t SRD1() const;

private:
    void Run();
    void Serve();
    std::uint32_t HostSpeed(bool Output);
    std::uint32_t WatchLineSpeed(TSimTime Now);
    bool ReadInput(TSimTime Now);
    void TakeInput(TSimTime Now);
    TSimTime OutputDue(TSimTime Now) const;
    void Transmit(TSimTime Now);
    void HangUp(TSimTime Now);
    void Restart(TSimTime Now);
    void CloseLine();
    // The host's line changes up to Now; false when the bytes of Now do not reach a boot loader.
    bool FollowFixtureLines(TSimTime Now);
    void Log(TSimTime Time, bool FromHost, std::uint8_t Value, bool Garbled, bool Lost);
    void LogNote(TSimTime Time, const std::string& Text);

    struct TPendingIn {
        std::uint8_t Value;
        std::uint32_t Baud;
        TSimTime Arrival;
    };

    TSimOptions FOptions;
    mutable std::mutex FLock; // guards FDevice, FCounters extras, FTranscript, FLog, restarts
    TM16CDevice FDevice;
    TFixtureLines FLines; // serving thread, or under FLock while not serving
    std::vector<TTranscriptEntry> FTranscript;
    std::vector<std::uint32_t> FLineSpeeds;
    std::FILE* FLog = nullptr;
    TSimTime FStartTime;

    std::string FSlavePath;
    int FMaster = -1;
    int FSlave = -1;
    int FWakeRead = -1;
    int FWakeWrite = -1;
    bool FLineClosed = false;
    bool FLinkMade = false;
    bool FLoaded = false; // the image and ID went in at the first Start
    std::atomic<bool> FPresent{true};
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStopRequested{false};
    std::thread FThread;
    bool FServing = false; // the serving thread runs and carries out restarts
    std::uint64_t FRestartsWanted = 0;
    std::uint64_t FRestartsDone = 0;
    std::condition_variable FRestarted;

    // Serving thread only.
    std::deque<TPendingIn> FInput;
    std::vector<TLineByte> FOutput;
    std::size_t FOutputHead = 0;
    bool FOutputBlocked = false; // the host's side is full: wait until it reads
    TSimTime FNextArrival;
    TSimTime FNextTransmit;
    TSimTime FLastWrite;
    std::optional<TSimTime> FHangUpDeadline;
    std::uint32_t FLastLineSpeed = 0;
};

// The flash bytes (FlashSize of them, from TM16CDevice::FlashStart) as Intel HEX: extended
// linear address records, 32 data bytes a record, all-FF records left out, end record.
void SaveFlashHex(const std::vector<std::uint8_t>& Flash, const std::string& FileName);
