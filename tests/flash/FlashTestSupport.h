#pragma once

#include "flash/M16CFlash.h"
#include "flash/M16CFlashThread.h"
#include "image/BinaryImage.h"
#include "serial/EventLoopMessageClient.h"
#include "serial/SerialComms.h"
#include "sim/SimulatedPanel.h"
#include "tests/support/HexRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace flashtest {

// Pauses 1000 times shorter, time-outs halved (250 ms for a reply byte): fast, and
// still generous for a loaded machine.
constexpr double FastPauses = 0.001;
constexpr double FastTimeouts = 0.5;
// Device busy times 100 times shorter, so a busy device answers well inside a time-out.
constexpr double FastBusy = 0.01;

// A progress bar 0..100 that remembers every position it was given.
class TRecordingBar : public TProgressBar {
public:
    int Min() const override { return 0; }
    int Max() const override { return 100; }
    int Position() const override {
        std::lock_guard Lock(FLock);
        return FPosition;
    }
    void SetPosition(int Position) override {
        std::function<void(int)> Hook;
        {
            std::lock_guard Lock(FLock);
            FPosition = Position;
            FHistory.push_back(Position);
            Hook = FHook;
        }
        if (Hook)
            Hook(Position);
    }
    std::vector<int> History() const {
        std::lock_guard Lock(FLock);
        return FHistory;
    }
    void SetHook(std::function<void(int)> Hook) {
        std::lock_guard Lock(FLock);
        FHook = std::move(Hook);
    }

private:
    mutable std::mutex FLock;
    int FPosition = 0;
    std::vector<int> FHistory;
    std::function<void(int)> FHook;
};

// Everything a session reports, with the thread it came on.
struct TReports {
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::vector<TFlashProgress> Stages;
    std::vector<TFlashErrors> Errors;
    std::vector<std::string> BoxTexts;
    std::vector<std::string> BoxCaptions;
    int Completed = 0;
    bool AllOnOtherThread = true;
    std::thread::id TestThread = std::this_thread::get_id();

    void Attach(TM16CFlash& Flash, bool WithErrorEvent = false) {
        Flash.SetOnFlashProgressEvent([this, &Flash](TComponent* Sender, TFlashProgress P) {
            std::lock_guard Guard(Lock);
            Note(Sender == &Flash);
            Stages.push_back(P);
            Changed.notify_all();
        });
        Flash.SetOnDownloadComplete([this, &Flash](TComponent* Sender) {
            std::lock_guard Guard(Lock);
            Note(Sender == &Flash);
            ++Completed;
            Changed.notify_all();
        });
        Flash.SetErrorBox([this](const std::string& Text, const std::string& Caption) {
            std::lock_guard Guard(Lock);
            Note(true);
            BoxTexts.push_back(Text);
            BoxCaptions.push_back(Caption);
        });
        if (WithErrorEvent)
            Flash.SetOnFlashErrorEvent([this, &Flash](TComponent* Sender, TFlashErrors E) {
                std::lock_guard Guard(Lock);
                Note(Sender == &Flash);
                Errors.push_back(E);
            });
    }
    void Note(bool SenderRight) {
        if (!SenderRight || std::this_thread::get_id() == TestThread)
            AllOnOtherThread = false;
    }
    std::vector<TFlashProgress> StagesCopy() const {
        std::lock_guard Guard(Lock);
        return Stages;
    }
    std::vector<std::string> Boxes() const {
        std::lock_guard Guard(Lock);
        return BoxTexts;
    }
    int CompletedCount() const {
        std::lock_guard Guard(Lock);
        return Completed;
    }
    bool WaitForStage(TFlashProgress Stage, std::chrono::milliseconds Timeout) {
        std::unique_lock Guard(Lock);
        return Changed.wait_for(Guard, Timeout, [&] {
            for (TFlashProgress S : Stages)
                if (S == Stage)
                    return true;
            return false;
        });
    }
};

inline std::vector<TFlashProgress> Stages(std::initializer_list<int> Values) {
    std::vector<TFlashProgress> Result;
    for (int V : Values)
        Result.push_back(static_cast<TFlashProgress>(V));
    return Result;
}

// Deterministic bytes that differ from page to page and from FF.
inline std::uint8_t PatternByte(std::uint32_t Address, std::uint32_t Seed) {
    std::uint32_t X = Address * 2654435761u + Seed * 40503u;
    X ^= X >> 13;
    return static_cast<std::uint8_t>(X & 0xFF);
}

inline std::unique_ptr<TBinaryImage> PatternImage(std::uint32_t Start, std::uint32_t End,
                                                  std::uint32_t Seed) {
    auto Image = std::make_unique<TBinaryImage>(Start, End - Start + 1);
    for (std::uint32_t A = Start; A <= End; ++A)
        Image->Cell(A) = PatternByte(A, Seed);
    return Image;
}

inline std::vector<std::uint8_t> PatternFlash(std::uint32_t Seed) {
    std::vector<std::uint8_t> Flash(TM16CDevice::FlashSize);
    for (std::uint32_t I = 0; I < Flash.size(); ++I)
        Flash[I] = PatternByte(TM16CDevice::FlashStart + I, Seed);
    return Flash;
}

inline std::uint8_t FlashAt(const std::vector<std::uint8_t>& Flash, std::uint32_t Address) {
    return Flash.at(Address - TM16CDevice::FlashStart);
}

// Host bytes of a transcript, in order.
inline std::vector<std::uint8_t> HostBytes(const std::vector<TTranscriptEntry>& Transcript) {
    std::vector<std::uint8_t> Bytes;
    for (const TTranscriptEntry& E : Transcript)
        if (E.FromHost)
            Bytes.push_back(E.Value);
    return Bytes;
}

// Commands of one code, in order.
inline std::vector<std::uint32_t> CommandAddresses(const TSimCounters& Counters,
                                                   std::uint8_t Code) {
    std::vector<std::uint32_t> Addresses;
    for (const TCommandRecord& C : Counters.Commands)
        if (C.Code == Code)
            Addresses.push_back(C.Address);
    return Addresses;
}

// The ID text of the seven ID bytes a flash copy holds.
inline std::string FlashIDText(const std::vector<std::uint8_t>& Flash) {
    std::string ID;
    for (std::size_t I = 0; I < TM16CDevice::IDAddresses.size(); ++I) {
        char Pair[4];
        std::snprintf(Pair, sizeof Pair, "%02X", FlashAt(Flash, TM16CDevice::IDAddresses[I]));
        if (I)
            ID += '-';
        ID += Pair;
    }
    return ID;
}

// A fresh directory for one test, removed with the object.
class TTempDir {
public:
    TTempDir() {
        const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
        FPath = std::filesystem::path(::testing::TempDir()) /
                ("px80flash_" + std::to_string(::getpid()) + "_" + Info->test_suite_name() + "_" +
                 Info->name());
        std::filesystem::remove_all(FPath);
        std::filesystem::create_directories(FPath);
    }
    ~TTempDir() {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    std::string File(const std::string& Name) const { return (FPath / Name).string(); }
    // Writes Text to Name and returns its path.
    std::string Write(const std::string& Name, const std::string& Text) const {
        const std::string Path = File(Name);
        std::FILE* F = std::fopen(Path.c_str(), "w");
        if (F) {
            std::fputs(Text.c_str(), F);
            std::fclose(F);
        }
        return Path;
    }

private:
    std::filesystem::path FPath;
};

// A simulated panel on a pseudo-terminal, mapped to COM1, and a controller driving it.
class TSimRig {
public:
    explicit TSimRig(TSimOptions Options = FastOptions(), double PauseScale = FastPauses,
                     double TimeoutScale = FastTimeouts)
        : Panel(std::make_unique<TSimulatedPanel>(std::move(Options))) {
        Panel->Start();
        TSerialComms::SetDevicePath(spCOM1, Panel->SlavePath());
        Flash = std::make_unique<TM16CFlash>(&Host);
        Flash->Thread()->Pacing().SetScales(PauseScale, TimeoutScale);
        Flash->SetProgressBar(&Bar);
        Reports.Attach(*Flash);
    }
    ~TSimRig() {
        Flash.reset();
        TSerialComms::ResetDevicePaths();
    }

    static TSimOptions FastOptions() {
        TSimOptions Options;
        Options.BusyScale = FastBusy;
        return Options;
    }

    // Runs one session on Image (or the held one) and waits for it to end.
    void Run(TBinaryImage* Image = nullptr, long TimeoutMs = 60000) {
        if (Image)
            Flash->FlashDevice(Image);
        else
            Flash->FlashDevice();
        ASSERT_TRUE(Flash->WaitIdle(TimeoutMs)) << "session did not end";
    }

    TMessageHost Host;
    std::unique_ptr<TSimulatedPanel> Panel;
    TRecordingBar Bar;
    TReports Reports;
    std::unique_ptr<TM16CFlash> Flash;
};

} // namespace flashtest
