// Backup folder benchmarks: the quick listing every --range download does at its start, and
// the full listing of 'backups' (every HEX file read and its SHA-256 checked), with 200
// backups of one 8 KB block each in a temporary folder. The start's listing is meant to stay
// within about 50 ms.
#include "image/BinaryImage.h"
#include "store/BackupStore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class TBackupFolder {
public:
    explicit TBackupFolder(int Count) {
        char Template[] = "/tmp/px80-store-bench-XXXXXX";
        const char* Made = ::mkdtemp(Template);
        FPath = Made ? Made : "";
        TBackupFacts Facts;
        Facts.Port = "COM3";
        Facts.Device = "/dev/ttyUSB0";
        Facts.Speed = 38400;
        Facts.RangeStart = 0xF9F00;
        Facts.RangeEnd = 0xFA0FF;
        TBinaryImage Block(0xF8000, 0x2000);
        for (std::uint32_t A = 0xF8000; A < 0xFA000; ++A)
            Block.Cell(A) = static_cast<std::uint8_t>(A * 7);
        for (int I = 0; I < Count; ++I) {
            Facts.Time = std::chrono::system_clock::now() + std::chrono::milliseconds(I);
            TFileBackup Backup(FPath);
            Backup.SaveBlock(Facts, Block);
        }
    }
    ~TBackupFolder() {
        std::error_code Error;
        if (!FPath.empty())
            std::filesystem::remove_all(FPath, Error);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

TBackupFolder& Folder() {
    static TBackupFolder Backups(200);
    return Backups;
}

void BM_QuickListing200(benchmark::State& State) {
    for (auto _ : State)
        benchmark::DoNotOptimize(
            BackupsForRange(ListBackups(Folder().Path(), true), 0xF9F00, 0xFA0FF));
}
BENCHMARK(BM_QuickListing200)->Unit(benchmark::kMillisecond);

void BM_FullListing200(benchmark::State& State) {
    for (auto _ : State)
        benchmark::DoNotOptimize(ListBackups(Folder().Path()));
}
BENCHMARK(BM_FullListing200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
