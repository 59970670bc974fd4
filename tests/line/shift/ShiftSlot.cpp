#include "ShiftSlot.h"

#include "ShiftContacts.h"

#include "store/BackupStore.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

using namespace std::chrono_literals;

// Waits of the operator: long, as on a loaded machine everything is slow. None is a measure.
constexpr auto ReadyWait = 60s;     // the slot to show WAITING for the next panel
constexpr auto DownloadWait = 120s; // a panel put on to have its download ended
constexpr auto DepartureWait = 60s; // a panel taken off to be told gone
constexpr auto Look = 20ms;         // between two looks at the line while a download runs

const char* KindText(TShiftKind Kind) {
    switch (Kind) {
    case TShiftKind::Answers:
        return "answers";
    case TShiftKind::Fast:
        return "fast";
    case TShiftKind::PresentLine:
        return "present line";
    }
    return "";
}

std::string Hex(std::uint32_t Value) {
    char Text[16];
    std::snprintf(Text, sizeof(Text), "0x%05X", static_cast<unsigned>(Value));
    return Text;
}

} // namespace

TShiftSlot::TShiftSlot(std::size_t Index, TShiftKind Kind, std::string Link, std::uint64_t Seed,
                       TShiftShared& Shared)
    : FIndex(Index), FKind(Kind), FLink(std::move(Link)), FShared(Shared), FRandom(Seed) {
    TSimOptions Options;
    Options.BusyScale = 0.01;
    Options.LinkPath = FLink;
    FPanel = std::make_unique<TSimulatedPanel>(Options);
    if (FKind == TShiftKind::PresentLine)
        shiftcontacts::Attach(FLink);
    FPanel->Start();
    FPanel->Remove();
    FFigures.Port = FLink;
    FFigures.Kind = KindText(FKind);
}

TShiftSlot::~TShiftSlot() {
    JoinOperator();
    FPanel->Stop();
}

void TShiftSlot::PanelOn(std::uint64_t Unit) {
    std::lock_guard Guard(FLock);
    FToldOn = true;
    if (FCurrent >= 0)
        FPanels[static_cast<std::size_t>(FCurrent)].Units.push_back(Unit);
    else
        FPhantoms.push_back(Unit);
    FChanged.notify_all();
}

void TShiftSlot::PanelOff() {
    std::lock_guard Guard(FLock);
    FToldOn = false;
    if (FCurrent >= 0)
        FPanels[static_cast<std::size_t>(FCurrent)].TakenForGone = true;
    FChanged.notify_all();
}

void TShiftSlot::StateChanged(TSlotState State) {
    std::lock_guard Guard(FLock);
    FState = State;
    FChanged.notify_all();
}

void TShiftSlot::DownloadEnded(const TDownloadEnd& End) {
    {
        std::lock_guard Guard(FLock);
        TShiftEnd& Ended = FEnds[End.Unit];
        Ended.Ok = End.Result == drOk && End.RecordFailure.empty();
        Ended.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(End.Elapsed);
        if (End.Backup && End.Backup->Exists())
            FKeptBackups.push_back(End.Backup->JsonPath());
        FChanged.notify_all();
    }
    const std::uint64_t Units = ++FShared.UnitsEnded;
    if (FShared.Progress && Units % 100 == 0)
        std::fprintf(stderr, "shift: %llu units\n", static_cast<unsigned long long>(Units));
}

void TShiftSlot::AdapterBack() {
    std::lock_guard Guard(FLock);
    ++FAdapterBacks;
    FChanged.notify_all();
}

bool TShiftSlot::Idle() {
    std::lock_guard Guard(FLock);
    return FCurrent < 0 && !FToldOn && FState == TSlotState::Waiting && FPanel->Running();
}

void TShiftSlot::StartOperator(std::uint64_t Units) {
    FPanels.reserve(static_cast<std::size_t>(Units));
    FOperator = std::thread([this, Units] { Operate(Units); });
}

void TShiftSlot::JoinOperator() {
    if (FOperator.joinable())
        FOperator.join();
}

void TShiftSlot::Operate(std::uint64_t Units) {
    for (std::uint64_t i = 0; i < Units; ++i) {
        if (std::chrono::steady_clock::now() >= FShared.Deadline) {
            FShared.TimedOut = true;
            break;
        }
        PauseIfWanted();
        ServePanel();
    }
    // Kept alive until the last reading of the resources, which counts this thread as the
    // first did.
    std::unique_lock Guard(FShared.Lock);
    ++FShared.Done;
    FShared.Changed.notify_all();
    FShared.Changed.wait(Guard, [this] { return FShared.Release; });
}

void TShiftSlot::PauseIfWanted() {
    std::unique_lock Guard(FShared.Lock);
    if (!FShared.PauseWanted)
        return;
    ++FShared.Paused;
    FShared.Changed.notify_all();
    FShared.Changed.wait(Guard, [this] { return !FShared.PauseWanted; });
    --FShared.Paused;
}

bool TShiftSlot::WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Time) {
    const auto Until = std::min(std::chrono::steady_clock::now() + Time, FShared.Deadline);
    for (;;) {
        PullHungUp();
        std::unique_lock Guard(FLock);
        const auto Now = std::chrono::steady_clock::now();
        if (FChanged.wait_until(Guard, std::min(Until, Now + Look), Done))
            return true;
        if (std::chrono::steady_clock::now() >= Until)
            return false;
    }
}

void TShiftSlot::Sleep(std::chrono::milliseconds Time) {
    WaitFor([] { return false; }, Time);
}

void TShiftSlot::PullHungUp() {
    if (FPulledForHangUp || !FPanel->HungUp())
        return;
    {
        std::lock_guard Guard(FLock);
        if (FLast >= 0)
            FPanels[static_cast<std::size_t>(FLast)].HungUp = true;
    }
    ++FFigures.HungUp;
    FPanel->Unplug();
    FPulledForHangUp = true;
}

std::chrono::milliseconds TShiftSlot::Between(int Low, int High) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(Low, High)(FRandom));
}

bool TShiftSlot::Chance(double P) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(FRandom) < P;
}

void TShiftSlot::Replug(std::chrono::milliseconds Out) {
    if (FPulledForHangUp)
        return;
    FPanel->Unplug();
    Sleep(Out);
    // A hang-up noticed while the adapter was out (the line went just before the pull) keeps
    // it out until the panel is off, as for any hang-up: plugged back now, it would come up on
    // a panel that hangs it up again, and the plug-back after the panel leaves would find it
    // in already and do nothing.
    if (FPulledForHangUp)
        return;
    FPanel->Plug();
    ++FFigures.Unplugged;
}

void TShiftSlot::Bounce(int Flips, bool Closed) {
    for (int i = 0; i < Flips; ++i) {
        shiftcontacts::SetClosed(FLink, i % 2 == 0 ? Closed : !Closed);
        std::this_thread::sleep_for(Between(5, 60));
    }
    shiftcontacts::SetClosed(FLink, Closed);
    ++FFigures.Bounces;
}

void TShiftSlot::ServePanel() {
    // The slot shows WAITING and has let the last panel go. A slot held for a kept backup is
    // released as an operator releases it (backups --remove), before the next panel goes on.
    bool Ready = WaitFor(
        [this] {
            return (FState == TSlotState::Waiting || FState == TSlotState::Held) && !FToldOn;
        },
        ReadyWait);
    std::vector<std::string> Kept;
    {
        std::lock_guard Guard(FLock);
        Kept.swap(FKeptBackups);
    }
    for (const std::string& Json : Kept) {
        try {
            RemoveBackup(Json);
        } catch (const std::exception&) {
            // Finished or removed already.
        }
    }
    Ready =
        Ready && WaitFor([this] { return FState == TSlotState::Waiting && !FToldOn; }, ReadyWait);

    // The panel and its faults.
    TShiftPanel Panel;
    Panel.SlotNotReady = !Ready;
    TDeviceOptions Device;
    Device.Knows115200 = !Chance(0.3);
    const std::uint32_t Page =
        FShared.WindowStart +
        TM16CDevice::PageSize *
            std::uniform_int_distribution<std::uint32_t>(
                0, static_cast<std::uint32_t>(FShared.Window.size() / 256 - 1))(FRandom);
    const double Draw = std::uniform_real_distribution<double>(0.0, 1.0)(FRandom);
    if (Draw < 0.07) {
        Device.EraseError = true;
        Panel.MustFail = true;
        Panel.Fault = "erase error";
    } else if (Draw < 0.14) {
        Device.ProgramErrorPage = Page;
        Panel.MustFail = true;
        Panel.Fault = "program error at " + Hex(Page);
    } else if (Draw < 0.19) {
        Device.HalfProgramPage = Page;
        Panel.Fault = "half-programmed page at " + Hex(Page);
    } else if (Draw < 0.31) {
        Device.BadReadPage = Page;
        Device.BadReadCount = std::uniform_int_distribution<int>(1, 4)(FRandom);
        Device.BadReadOffset = std::uniform_int_distribution<int>(0, 255)(FRandom);
        Panel.Fault = std::to_string(Device.BadReadCount) + " garbled read-backs of " + Hex(Page);
    } else if (Draw < 0.39) {
        Device.HangUpAfterBytes = std::uniform_int_distribution<std::uint64_t>(10, 9000)(FRandom);
        Panel.Fault = "line hung up after " + std::to_string(Device.HangUpAfterBytes) + " bytes";
    } else {
        Panel.Fault = "healthy";
    }
    Panel.Faulty = Draw < 0.39;
    if (!Device.Knows115200 && FKind == TShiftKind::Fast)
        Panel.Fault += ", no 115200";
    FFigures.Faulty += Panel.Faulty;
    ++FFigures.Panels;

    std::size_t Index;
    {
        std::lock_guard Guard(FLock);
        FPanels.push_back(Panel);
        Index = FPanels.size() - 1;
        FCurrent = FLast = static_cast<int>(Index);
    }
    const auto Mine = [this, Index]() -> TShiftPanel& { return FPanels[Index]; };
    FPanel->Insert(nullptr, Device);
    if (FKind == TShiftKind::PresentLine) {
        if (Chance(0.3))
            Bounce(std::uniform_int_distribution<int>(2, 5)(FRandom), true);
        else
            shiftcontacts::SetClosed(FLink, true);
    }

    // Its download: the arrival, then the end; now and then the adapter is pulled meanwhile.
    const auto Ended = [&] { return !Mine().Units.empty() && FEnds.count(Mine().Units.front()); };
    if (Chance(0.04)) {
        WaitFor([&] { return !Mine().Units.empty(); }, DownloadWait);
        Sleep(Between(0, 300));
        Replug(Between(300, 1500));
    }
    WaitFor(Ended, DownloadWait);

    // Left on: CPU restarts, a pulled adapter, a bouncing contact; now and then for long.
    const bool Slow = Chance(0.3);
    const auto Dwell = Slow ? Between(3500, 8000) : Between(200, 1500);
    FFigures.SlowOff += Slow;
    enum class TEvent { Restart, Pull, Bounce };
    std::vector<std::pair<std::chrono::milliseconds, TEvent>> Events;
    if (Chance(0.4)) {
        const int Restarts = std::uniform_int_distribution<int>(1, 2)(FRandom);
        for (int i = 0; i < Restarts; ++i)
            Events.emplace_back(Between(0, static_cast<int>(Dwell.count())), TEvent::Restart);
    }
    if (Chance(0.06))
        Events.emplace_back(Between(0, static_cast<int>(Dwell.count())), TEvent::Pull);
    if (FKind == TShiftKind::PresentLine && Chance(0.25))
        Events.emplace_back(Between(0, static_cast<int>(Dwell.count())), TEvent::Bounce);
    std::sort(Events.begin(), Events.end());
    const auto LeftOn = std::chrono::steady_clock::now();
    for (const auto& [At, Event] : Events) {
        Sleep(std::chrono::duration_cast<std::chrono::milliseconds>(
            LeftOn + At - std::chrono::steady_clock::now()));
        switch (Event) {
        case TEvent::Restart:
            FPanel->Reset();
            ++FFigures.Restarts;
            break;
        case TEvent::Pull:
            Replug(Between(300, 1500));
            break;
        case TEvent::Bounce:
            shiftcontacts::SetClosed(FLink, false);
            std::this_thread::sleep_for(Between(10, 120));
            shiftcontacts::SetClosed(FLink, true);
            ++FFigures.Bounces;
            break;
        }
    }
    Sleep(std::chrono::duration_cast<std::chrono::milliseconds>(LeftOn + Dwell -
                                                                std::chrono::steady_clock::now()));
    PullHungUp();

    // Taken off; once its departure is told, what it holds and how often it was erased.
    bool WasOn;
    {
        std::lock_guard Guard(FLock);
        FCurrent = -1;
        WasOn = FToldOn;
    }
    FPanel->Remove();
    if (FKind == TShiftKind::PresentLine) {
        if (Chance(0.3))
            Bounce(std::uniform_int_distribution<int>(2, 5)(FRandom), false);
        else
            shiftcontacts::SetClosed(FLink, false);
    }
    // What it holds and how often it was erased, once nothing more can reach it.
    const auto Inspect = [&] {
        const std::vector<std::uint8_t> Flash = FPanel->Flash();
        const TSimCounters Counters = FPanel->Counters();
        const auto Held = Flash.begin() + (FShared.WindowStart - TM16CDevice::FlashStart);
        std::lock_guard Guard(FLock);
        Mine().HoldsImage = std::equal(FShared.Window.begin(), FShared.Window.end(), Held);
        Mine().Erases = Counters.ErasedBlocks.size();
    };
    if (FPulledForHangUp) {
        // Its line is dead. The adapter goes back in with the fixture empty.
        Inspect();
        FPanel->Insert(nullptr, TDeviceOptions{});
        FPanel->Remove();
        std::this_thread::sleep_for(Between(200, 1000));
        FPanel->Plug();
        FPulledForHangUp = false;
        ++FFigures.Unplugged;
    }
    if (WasOn && !WaitFor([this] { return !FToldOn; }, DepartureWait)) {
        std::lock_guard Guard(FLock);
        Mine().NeverToldGone = true;
    }
    // A panel told gone while it was still on: the station cannot have seen the fixture empty
    // yet, and would take the next panel for this one. A few seconds, as a person swaps panels.
    bool ToldGoneWhileOn;
    {
        std::lock_guard Guard(FLock);
        ToldGoneWhileOn = Mine().TakenForGone;
    }
    if (!WasOn && ToldGoneWhileOn)
        Sleep(Between(4000, 6000));
    if (!Mine().HungUp)
        Inspect();
}

TShiftSlotFigures TShiftSlot::Figures() const {
    TShiftSlotFigures Figures = FFigures;
    std::chrono::milliseconds Sum{0};
    for (const auto& [Unit, End] : FEnds) {
        Sum += End.Elapsed;
        Figures.WorstUnit = std::max(Figures.WorstUnit, End.Elapsed);
    }
    if (!FEnds.empty())
        Figures.MeanUnit = Sum / static_cast<long>(FEnds.size());
    Figures.Arrivals = FPhantoms.size();
    for (const TShiftPanel& Panel : FPanels)
        Figures.Arrivals += Panel.Units.size();
    return Figures;
}
