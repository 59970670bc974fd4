/*
 * Runs a whole shift. It writes one 8 KiB program block as an Intel HEX file, then builds up to
 * three stations from jobs, one per slot kind, with the slots dealt out to them in turn. It starts
 * the stations and one operator per slot, and waits for the operators, pausing them once for a
 * first resource reading. Slots and stations share state through TShiftShared, and TShiftObserver
 * passes each station's calls on to the slot they concern. Once every operator and station has
 * stopped, each slot's record file is held against the panels the slot kept, giving one list of
 * breaches per check.
 */
#include "Shift.h"
#include "ShiftSlot.h"

#include "image/BinaryImage.h"
#include "image/HexWriter.h"
#include "job/Job.h"
#include "line/JobStation.h"
#include "line/Station.h"
#include "store/FileDigest.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

// Defined in ShiftReport.cpp.
TShiftResources ReadShiftResources();

namespace {

using namespace std::chrono_literals;

// One 8 KB block: a unit takes seconds.
constexpr std::uint32_t WindowStart = 0xFA000;
// 0x2000 bytes starting at 0xFA000 end at 0xFBFFF, the Range the jobs name.
constexpr std::uint32_t WindowSize = 0x2000;
constexpr auto IdleWait = 120s; // every slot back to WAITING, without a panel
constexpr auto Settle = 1500ms; // then a few probes' time before resources are read

// 0xFA000*13 has low byte 0x00 and 0xFA000>>8 has low byte 0xA0, so this address gets 0xA0;
// 0xFA001 adds 13, giving 0xAD.
std::uint8_t WindowByte(std::uint32_t Address) {
    return static_cast<std::uint8_t>((Address * 13 + (Address >> 8)) & 0xFF);
}

// Tells each station's calls to the slots it runs.
class TShiftObserver : public TStationObserver {
public:
    // FSlots is in the order of the job's Ports, so the slot number a station reports is used as a
    // position in it.
    explicit TShiftObserver(std::vector<TShiftSlot*> Slots) : FSlots(std::move(Slots)) {}
    void StateChanged(std::size_t Slot, TSlotState State, const std::string&) override {
        FSlots[Slot]->StateChanged(State);
    }
    void PanelOn(std::size_t Slot, std::uint64_t Unit) override { FSlots[Slot]->PanelOn(Unit); }
    void PanelOff(std::size_t Slot) override { FSlots[Slot]->PanelOff(); }
    void DownloadEnded(std::size_t Slot, const TDownloadEnd& End) override {
        FSlots[Slot]->DownloadEnded(End);
    }
    void AdapterBack(std::size_t Slot) override { FSlots[Slot]->AdapterBack(); }

private:
    std::vector<TShiftSlot*> FSlots;
};

// A station of one kind, from a job as a line would make it.
struct TKindStation {
    // Station is made from Job->Settings and *Observer; since it is declared last, it is destroyed
    // before both.
    TShiftKind Kind;
    std::vector<TShiftSlot*> Slots;
    // Full path of this station's record file, which the checks read.
    std::string Records;
    std::unique_ptr<TJobStation> Job;
    std::unique_ptr<TShiftObserver> Observer;
    std::unique_ptr<TStation> Station;
};

void OpenStation(TKindStation& Kind, const std::string& Folder, const std::string& Window,
                 const std::string& WindowSha256) {
    // The kind's name goes into the job's name, its record file and its job file, e.g.
    // fast.px80job writing records-fast.jsonl.
    const std::string Name = Kind.Kind == TShiftKind::Answers ? "answers"
                             : Kind.Kind == TShiftKind::Fast  ? "fast"
                                                              : "present";
    TJob Job;
    Job.Name = "Shift " + Name;
    Job.Program = {Window, *FileSha256(Folder + "/" + Window)};
    Job.ImageSha256 = WindowSha256;
    Job.Range = "0xFA000-0xFBFFF";
    Job.Verify = true;
    Job.Fast = Kind.Kind == TShiftKind::Fast; // no Baud: 115200, falling back to 57600
    if (Kind.Kind == TShiftKind::PresentLine)
        Job.PresentLine = "dsr";
    // Ports are listed in Slots order, which TShiftObserver relies on.
    for (const TShiftSlot* Slot : Kind.Slots)
        Job.Ports.push_back(Slot->Link());
    Job.Record = "records-" + Name + ".jsonl";
    Kind.Records = Folder + "/" + Job.Record;
    const std::string File = Folder + "/" + Name + ".px80job";
    WriteJobFile(File, JobText(Job));
    TLogLines Lines;
    // The job is read back from the file just written, as a line would open it.
    Kind.Job = OpenJobStation(File, {}, Folder + "/backups", Lines);
    // The boot loader's pauses cut short; its reply time-outs as in production.
    Kind.Job->Settings.PauseScale = 0.01;
    Kind.Observer = std::make_unique<TShiftObserver>(Kind.Slots);
    Kind.Station = std::make_unique<TStation>(Kind.Job->Settings, *Kind.Observer);
}

struct TRecordLine {
    std::uint64_t Unit = 0;
    bool Ok = false;
};

// Each port's records, in the order written.
std::map<std::string, std::vector<TRecordLine>> ReadRecords(const std::string& File,
                                                            std::vector<std::string>& Breaches) {
    std::map<std::string, std::vector<TRecordLine>> Records;
    std::ifstream In(File);
    std::string Line;
    while (std::getline(In, Line)) {
        if (Line.empty())
            continue;
        const nlohmann::json Record = nlohmann::json::parse(Line, nullptr, false);
        if (Record.is_discarded() || !Record.is_object()) {
            Breaches.push_back(File + ": a line that is not a record: " + Line.substr(0, 80));
            continue;
        }
        TRecordLine Each;
        Each.Unit = Record.value("unit", std::uint64_t{0});
        Each.Ok = Record.value("result", std::string()) == "ok";
        Records[Record.value("port", std::string())].push_back(Each);
    }
    return Records;
}

// Polls every 50 ms until every slot is Idle, then lets Settle pass; returns false if 120 s go by
// first.
bool WaitIdle(const std::vector<std::unique_ptr<TShiftSlot>>& Slots) {
    const auto Until = std::chrono::steady_clock::now() + IdleWait;
    for (;;) {
        bool Idle = true;
        for (const auto& Slot : Slots)
            Idle = Idle && Slot->Idle();
        if (Idle)
            break;
        if (std::chrono::steady_clock::now() > Until)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(Settle);
    return true;
}

std::string Describe(const TShiftSlot& Slot, std::size_t Index, const TShiftPanel& Panel) {
    // Index 0 prints as panel 1.
    return Slot.Link() + ": panel " + std::to_string(Index + 1) + " (" + Panel.Fault + ")";
}

} // namespace

// A timeout fails the run even when no check has a breach.
bool TShiftResult::Passed() const {
    for (const TCheck& Check : Checks)
        if (!Check.Breaches.empty())
            return false;
    return !TimedOut;
}

TShiftResult RunShift(const TShiftOptions& Options) {
    const auto Start = std::chrono::steady_clock::now();
    TShiftResult Result;
    Result.Seed = Options.Seed;
    TShiftShared Shared;
    // Every slot shares this deadline, and it also bounds the pause wait below.
    Shared.Deadline = Start + Options.Limit;
    Shared.Progress = Options.Progress;
    Shared.WindowStart = WindowStart;

    // The program: one block of bytes of its own.
    TBinaryImage Window(WindowStart, WindowSize);
    for (std::uint32_t a = WindowStart; a < WindowStart + WindowSize; ++a) {
        Window.Cell(a) = WindowByte(a);
        // The slots get the same bytes in Shared.Window, which holds the block from WindowStart
        // on.
        Shared.Window.push_back(WindowByte(a));
    }
    {
        std::ofstream Out(Options.Folder + "/block.hex", std::ios::binary);
        Out << IntelHexText(Window);
        if (!Out)
            throw std::runtime_error("cannot write " + Options.Folder + "/block.hex");
    }
    const std::string WindowSha256 = ImageSha256(Window);

    // The slots, taken in turn by a station that tells panels by their answers, one in fast
    // mode (panels without 115200 fall back to 57600) and one with a presence line.
    std::vector<std::unique_ptr<TShiftSlot>> Slots;
    std::vector<TKindStation> Stations;
    // All three kinds are made first, and those left without slots are dropped before opening, so
    // a single slot gives only an answers station.
    for (const TShiftKind Kind : {TShiftKind::Answers, TShiftKind::Fast, TShiftKind::PresentLine})
        Stations.push_back(TKindStation{Kind, {}, {}, {}, {}, {}});
    for (std::size_t i = 0; i < Options.Slots; ++i) {
        // Kinds are dealt in turn: with 4 slots, slots 1 and 4 are answers, slot 2 is fast and
        // slot 3 is present line.
        const TShiftKind Kind = static_cast<TShiftKind>(i % 3);
        // The multiplier on i is odd, so for one run seed every slot index gets a different seed.
        std::uint64_t Seed = Options.Seed * 0x9E3779B97F4A7C15ULL + i * 0xBF58476D1CE4E5B9ULL + 1;
        Slots.push_back(std::make_unique<TShiftSlot>(
            i, Kind, Options.Folder + "/slot" + std::to_string(i + 1), Seed, Shared));
        Stations[i % 3].Slots.push_back(Slots.back().get());
    }
    std::erase_if(Stations, [](const TKindStation& Each) { return Each.Slots.empty(); });
    for (TKindStation& Station : Stations)
        OpenStation(Station, Options.Folder, "block.hex", WindowSha256);

    // Every station is running before any operator starts putting panels on.
    for (TKindStation& Station : Stations)
        Station.Station->Start();
    for (const auto& Slot : Slots)
        Slot->StartOperator(Options.UnitsPerSlot);

    // The operators work; once enough units have ended they pause between panels for the
    // first reading of the resources.
    const std::size_t Count = Slots.size();
    // Baseline set to true means no first reading is left to take.
    bool Baseline = !Options.CheckResources;
    for (;;) {
        std::unique_lock Guard(Shared.Lock);
        if (Shared.Done == Count)
            break;
        // Once enough units have ended, the operators are asked to pause, and this waits (at most
        // until the deadline) for each slot to be paused or done. The lock is let go during
        // WaitIdle and the reading, which can take up to two minutes. If the slots never go idle,
        // Baseline stays empty, so End is not read and the Flat check fails.
        if (!Baseline && Shared.UnitsEnded.load() >= Options.ResourceBaselineUnits) {
            Baseline = true;
            Shared.PauseWanted = true;
            Shared.Changed.wait_until(Guard, Shared.Deadline,
                                      [&] { return Shared.Paused + Shared.Done == Count; });
            Guard.unlock();
            if (WaitIdle(Slots))
                Result.Baseline = ReadShiftResources();
            Guard.lock();
            Shared.PauseWanted = false;
            Shared.Changed.notify_all();
            continue;
        }
        // Rechecks at least every 200 ms, not only when notified.
        Shared.Changed.wait_for(Guard, 200ms);
    }
    // The operators are all done but not yet released, so the slots can be read idle a second
    // time.
    if (Result.Baseline && WaitIdle(Slots))
        Result.End = ReadShiftResources();
    {
        std::lock_guard Guard(Shared.Lock);
        // Setting Release under Shared.Lock means a thread that checks it under the lock cannot
        // miss the notify that follows.
        Shared.Release = true;
    }
    Shared.Changed.notify_all();
    for (const auto& Slot : Slots)
        Slot->JoinOperator();
    // Read only after every operator has been joined.
    Result.TimedOut = Shared.TimedOut.load();
    for (TKindStation& Station : Stations) {
        Station.Station->RequestStop();
        if (Result.TimedOut)
            Station.Station->RequestStop();
    }
    // Every station is asked to stop before any is waited on, so they stop side by side.
    for (TKindStation& Station : Stations)
        Station.Station->Wait();
    Result.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - Start);

    // The checks, slot by slot.
    TShiftResult::TCheck OneRecord{"one record for each arrival", {}};
    TShiftResult::TCheck Once{"no second download on a panel that never left", {}};
    TShiftResult::TCheck OkHolds{"every ok record matches a panel that holds the image", {}};
    TShiftResult::TCheck NoFalseOk{"no failure recorded as ok", {}};
    TShiftResult::TCheck StillOn{"no panel still on told gone", {}};
    TShiftResult::TCheck Ready{"every slot ready for the next panel", {}};
    for (TKindStation& Station : Stations) {
        // Lines that are not records count as breaches of the one-record-per-arrival check.
        const auto Records = ReadRecords(Station.Records, OneRecord.Breaches);
        std::set<std::string> Ports;
        for (const TShiftSlot* Slot : Station.Slots)
            Ports.insert(Slot->Link());
        for (const auto& [Port, Lines] : Records)
            if (!Ports.count(Port))
                OneRecord.Breaches.push_back("records of a port with no slot: '" + Port + "'");
        for (const TShiftSlot* Slot : Station.Slots) {
            const auto Found = Records.find(Slot->Link());
            const std::vector<TRecordLine> Lines =
                Found == Records.end() ? std::vector<TRecordLine>() : Found->second;
            // Looking up a unit with operator[] below adds an empty list, but every unit looked up
            // is first put in Arrived, so those entries are never taken for records with no
            // arrival.
            std::map<std::uint64_t, std::vector<bool>> ByUnit; // unit -> ok of each record
            for (const TRecordLine& Line : Lines)
                ByUnit[Line.Unit].push_back(Line.Ok);
            TShiftSlotFigures Figures = Slot->Figures();
            // Record counts come from the file, not from the slot: 25 records of which 23 are ok
            // gives Failed 2.
            Figures.Records = Lines.size();
            for (const TRecordLine& Line : Lines)
                (Line.Ok ? Figures.Ok : Figures.Failed) += 1;
            Result.Slots.push_back(Figures);

            std::set<std::uint64_t> Arrived;
            // Phantoms are arrivals the station told with no panel on; each one is a breach, and
            // an ok record for one is a second breach.
            for (const std::uint64_t Unit : Slot->Phantoms()) {
                Arrived.insert(Unit);
                OneRecord.Breaches.push_back(Slot->Link() + ": unit " + std::to_string(Unit) +
                                             " arrived with no panel on");
                for (const bool Ok : ByUnit[Unit])
                    if (Ok)
                        OkHolds.Breaches.push_back(Slot->Link() + ": unit " + std::to_string(Unit) +
                                                   " recorded ok with no panel on");
            }
            const std::vector<TShiftPanel>& Panels = Slot->Panels();
            for (std::size_t p = 0; p < Panels.size(); ++p) {
                const TShiftPanel& Panel = Panels[p];
                const std::string Name = Describe(*Slot, p, Panel);
                if (Panel.Units.empty())
                    OneRecord.Breaches.push_back(Name + " was never taken");
                // A panel that stayed on may have at most one arrival and one erase.
                if (Panel.Units.size() > 1 || Panel.Erases > 1)
                    Once.Breaches.push_back(Name + ": " + std::to_string(Panel.Units.size()) +
                                            " arrivals, " + std::to_string(Panel.Erases) +
                                            " erases");
                // A panel that hung the line up answers nothing more: for the station it has gone.
                if (Panel.TakenForGone && !Panel.HungUp)
                    StillOn.Breaches.push_back(Name + " was told gone while on");
                if (Panel.SlotNotReady)
                    Ready.Breaches.push_back(Name + ": the slot did not show WAITING for it");
                if (Panel.NeverToldGone)
                    Ready.Breaches.push_back(Name + ": taken off, it was not told gone");
                for (const std::uint64_t Unit : Panel.Units) {
                    Arrived.insert(Unit);
                    const std::vector<bool>& Oks = ByUnit[Unit];
                    // Zero records and two or more records are both breaches.
                    if (Oks.size() != 1)
                        OneRecord.Breaches.push_back(Name + ": unit " + std::to_string(Unit) +
                                                     " has " + std::to_string(Oks.size()) +
                                                     " records");
                    for (const bool Ok : Oks) {
                        if (Ok && !Panel.HoldsImage)
                            OkHolds.Breaches.push_back(Name + ": unit " + std::to_string(Unit) +
                                                       " recorded ok, the panel does not hold "
                                                       "the image");
                        if (Ok && Panel.MustFail)
                            NoFalseOk.Breaches.push_back(Name + ": unit " + std::to_string(Unit) +
                                                         " recorded ok");
                    }
                    const auto End = Slot->Ends().find(Unit);
                    // Compared only when the station's end for the unit is known and there is
                    // exactly one record.
                    if (End != Slot->Ends().end() && Oks.size() == 1 && Oks[0] != End->second.Ok)
                        NoFalseOk.Breaches.push_back(Name + ": unit " + std::to_string(Unit) +
                                                     " recorded " + (Oks[0] ? "ok" : "failed") +
                                                     ", the station told " +
                                                     (End->second.Ok ? "PASS" : "FAIL"));
                }
            }
            // Records whose unit is neither a phantom nor any panel's arrival.
            for (const auto& [Unit, Oks] : ByUnit)
                if (!Arrived.count(Unit))
                    OneRecord.Breaches.push_back(Slot->Link() + ": unit " + std::to_string(Unit) +
                                                 " recorded with no arrival");
        }
    }
    // The report lists the checks in this order.
    Result.Checks = {OneRecord, Once, OkHolds, NoFalseOk, StillOn, Ready};
    if (Options.CheckResources) {
        TShiftResult::TCheck Flat{"flat open files, threads and memory after the first " +
                                      std::to_string(Options.ResourceBaselineUnits) + " units",
                                  {}};
        // Without both readings, the check fails rather than passing unread.
        if (!Result.Baseline || !Result.End) {
            Flat.Breaches.push_back("the slots never all came back to WAITING to be read");
        } else {
            const TShiftResources& A = *Result.Baseline;
            const TShiftResources& B = *Result.End;
            // Open files and threads may not grow at all, while memory may grow by up to
            // MaxMemoryGrowthBytes: with a 1 MiB allowance, 40 MiB followed by 41 MiB plus one
            // byte is a breach.
            if (B.OpenFiles > A.OpenFiles)
                Flat.Breaches.push_back("open files " + std::to_string(A.OpenFiles) + " -> " +
                                        std::to_string(B.OpenFiles));
            if (B.Threads > A.Threads)
                Flat.Breaches.push_back("threads " + std::to_string(A.Threads) + " -> " +
                                        std::to_string(B.Threads));
            if (B.MemoryBytes > A.MemoryBytes + Options.MaxMemoryGrowthBytes)
                Flat.Breaches.push_back("memory " + std::to_string(A.MemoryBytes / 1024) +
                                        " KiB -> " + std::to_string(B.MemoryBytes / 1024) + " KiB");
        }
        Result.Checks.push_back(Flat);
    }
    // A timed-out run gets a check whose only breach says so.
    if (Result.TimedOut)
        Result.Checks.push_back(
            {"every panel served within " + std::to_string(Options.Limit.count()) + " s",
             {"the run ran out of time"}});
    return Result;
}
