#pragma once

#include "core/Component.h"
#include "serial/LineSequence.h"
#include "serial/ModemLines.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TMessageClient;
class TSerialLine;
class TSerialReceiverThread;

enum TCommPort : std::uint8_t { spCOM1, spCOM2, spCOM3, spCOM4, spCOM5, spCOM6, spCOM7, spCOM8 };
enum TCommBaud : std::uint8_t { cb9600, cb19200, cb38400, cb57600, cb115200 };

constexpr int CommPortCount = 8;

// Bits per second of a speed.
int BaudRateOf(TCommBaud Baud);

// "9600" .. "115200" -> the speed; nullopt for anything else.
std::optional<TCommBaud> ParseBaud(const std::string& Text);

// One serial port: 8 data bits, no parity, one stop bit, no flow control, DTR and RTS off, at one
// of five speeds. Reads are all-or-nothing with a time-out in milliseconds; reads and writes never
// raise. Each COMn is a device path unless mapped elsewhere: /dev/ttyS<n-1> on Linux, COMn itself
// on Windows.
class TSerialComms : public TComponent {
public:
    using TDataRxdEvent = std::function<void(TSerialComms* Sender, char& Data)>;
    using TRxTimeoutEvent = std::function<void(TSerialComms* Sender)>;

    // Raises "Unable to hook windowed control" when no owner up the chain hosts a message
    // window.
    explicit TSerialComms(TComponent* AOwner);
    ~TSerialComms() override;

    // Opens the mapped device for exclusive use (on Linux an advisory lock plus the terminal's
    // exclusive mode, on Windows no sharing) and sets the line. "Communications port already open"
    // when open; "Unable to open communications port" when the device is absent, not a terminal or
    // held by another program. Any later failure closes the port again before the exception goes
    // on.
    void Open();
    // Stops the receiver thread, detaches the message handlers, discards unread input, closes.
    void Close();
    bool IsOpen() const;
    // The open device has gone away (hang-up, adapter pulled) since it was opened: reads and
    // writes fail at once until it is closed and opened again.
    bool HungUp() const { return FHungUp.load(); }

    TCommPort CommPort() const { return FCommPort; }
    void SetCommPort(TCommPort Port);
    TCommBaud Baud() const { return FBaud; }
    void SetBaud(TCommBaud Baud);
    int GetBaudRate() const;

    // Changing the speed of an open port takes effect at once, without a purge.

    void SetTimeout();
    // Discards unread input: the driver's queue and the bytes the component holds itself.
    void PurgeComms();
    void CleanUp();

    // Writes give the line WriteTimeoutPerByteMs per byte to take the bytes and return how many
    // it took; 0 when closed, on a failure or once the device has gone away (hang-up).
    int Write(char Data);
    int Write(const char* Text);
    int Write(const char* Buffer, int Count);
    // Reads return the full count or 0: 0 on time-out (what arrived stays for the next Read),
    // when closed, and at once when the device has gone away. The wait sleeps in the kernel.
    int Read(char& Data, unsigned long Timeout);
    int Read(char* Buffer, int Count, unsigned long Timeout);
    int GetAvailableByteCount();

    // Receiver thread and notifications on the owner's thread.
    void SetDataRxd(TDataRxdEvent Handler);
    const TDataRxdEvent& OnDataRxd() const { return FOnDataRxd; }
    void StartTimeout(TRxTimeoutEvent Handler, unsigned int Period);
    void ClearTimeout();
    TRxTimeoutEvent OnRxTimeout;
    void DataRxd(unsigned Message);
    void DataRxTimeout(unsigned Message);

    // A device path of this object's own, opened instead of the COMn mapping below; "" (the
    // default) = the mapping. Several objects each with a path of their own serve any number
    // of ports at once. Set it while the port is closed; it takes effect at the next Open.
    const std::string& PortDevice() const { return FPortDevice; }
    void SetPortDevice(const std::string& Path);
    // What Open opens: PortDevice, or the mapping of CommPort when it is empty.
    std::string DeviceToOpen() const;

    // COMn to device path mapping, shared by every port object of the process (the settings
    // file and the command line fill it).
    static std::string DefaultDevicePath(TCommPort Port);
    static void SetDevicePath(TCommPort Port, const std::string& Path); // "" = the default
    static std::string DevicePath(TCommPort Port);
    static void ResetDevicePaths();

    // Modem lines (SerialLines.cpp). Open deasserts DTR and RTS; once a line has been set here,
    // changes of speed leave both as they are, until the next Open. A port that cannot drive or
    // read its lines (a pseudo-terminal, a closed port) raises a message naming the line and the
    // system's reason.
    void SetOutputLine(TOutputLine Line, bool Asserted);
    bool InputLineAsserted(TInputLine Line);
    // Every line at once; raises, naming the port and the system's reason, where the driver
    // cannot report them.
    TModemLines ModemLines();

    // Line errors (framing, parity, overrun, break) the driver has counted since the last poll;
    // Read treats them as the error flags of a poll. Always false where the driver keeps no
    // error counters (pseudo-terminals, some adapters). Virtual so that tests can inject errors.
    virtual bool TakeLineErrors();

    // Write gives the line this long per byte to take the bytes.
    static constexpr unsigned WriteTimeoutPerByteMs = 50;
    // Received bytes the component itself holds at most (beyond the driver's queue); a Read for
    // more than this always times out.
    static constexpr int InputBufferSize = 65536;

private:
    friend class TSerialReceiverThread;

    // Moves whatever the driver has queued into FInput without waiting. False when the device
    // has gone away (hang-up, I/O error).
    bool FillInput();
    // Keeps what the line saw of a hang-up after a failed call.
    void NoteHangUp();
    int InputCount() const { return static_cast<int>(FInputTail - FInputHead); }

    std::unique_ptr<TSerialLine> FLine; // the only open/closed flag
    std::atomic<bool> FHungUp{false};
    std::unique_ptr<TSerialReceiverThread> FReceiverThread;
    unsigned FTimerId = 0;
    TMessageClient* FMessageClient = nullptr;
    bool FHandlersAttached = false; // ours are in FMessageClient's slots
    TCommPort FCommPort = spCOM1;
    std::string FPortDevice; // empty: the COMn mapping
    TCommBaud FBaud = cb9600;
    bool FLinesHeld = false; // SetOutputLine was used since Open
    std::string FReceiveBuffer;
    std::mutex FReceiveLock;
    TDataRxdEvent FOnDataRxd;
    // The line's error count at the last poll, when the driver keeps one.
    bool FErrorCountersSupported = false;
    std::atomic<std::uint64_t> FLastErrorCount{0};
    // Bytes taken from the device but not yet read: [FInputHead, FInputTail) of FInput,
    // allocated once so that reads allocate nothing. Guarded by FInputLock because PurgeComms
    // and GetAvailableByteCount may run while the receiver thread reads.
    std::vector<char> FInput;
    std::size_t FInputHead = 0;
    std::size_t FInputTail = 0;
    mutable std::mutex FInputLock;
};
