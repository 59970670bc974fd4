#pragma once

#include "core/Exception.h"
#include "flash/BlockBackup.h"
#include "image/BinaryImage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace flashtest {

// A block backup in memory, for engine tests: keeps what the session saves, and tells when.
class TMemoryBackup : public TBlockBackup {
public:
    // Called with each block as it is saved, before SaveBlock returns.
    std::function<void(const TBinaryImage& Block)> OnSave;
    // When set, SaveBlock raises this message instead of saving.
    std::optional<std::string> SaveFailure;
    // Called as Discard begins (a stop may come while the files are being removed).
    std::function<void()> OnDiscard;
    // What AcceptMismatch answers; every mismatch it was asked about is kept.
    bool AcceptMismatches = false;
    std::vector<TBackupMismatch> Mismatches;

    std::vector<std::uint32_t> HeldBlocks() const override {
        std::lock_guard Guard(FLock);
        std::vector<std::uint32_t> Starts;
        for (const auto& [Start, Cells] : FBlocks)
            Starts.push_back(Start);
        return Starts;
    }
    bool HeldBlock(TBinaryImage& Block) const override {
        std::lock_guard Guard(FLock);
        const auto Found = FBlocks.find(Block.StartAddress());
        if (Found == FBlocks.end() || Found->second.size() != Block.Size())
            return false;
        for (std::uint32_t I = 0; I < Block.Size(); ++I)
            Block.Cell(Block.StartAddress() + I) = Found->second[I];
        return true;
    }
    void SaveBlock(const TBackupFacts& Facts, const TBinaryImage& Block) override {
        if (SaveFailure)
            throw Exception(*SaveFailure);
        if (OnSave)
            OnSave(Block);
        std::lock_guard Guard(FLock);
        FFacts = Facts;
        ++FSaves;
        if (!FBlocks.count(Block.StartAddress()))
            FBlocks[Block.StartAddress()].assign(Block.Cells(), Block.Cells() + Block.Size());
    }
    void Discard() noexcept override {
        if (OnDiscard)
            OnDiscard();
        std::lock_guard Guard(FLock);
        FBlocks.clear();
        ++FDiscards;
    }

    bool AcceptMismatch(const TBackupMismatch& Mismatch) override {
        Mismatches.push_back(Mismatch);
        return AcceptMismatches;
    }

    // Put in place as if loaded: Cells of the whole block at Start.
    void Hold(std::uint32_t Start, std::vector<std::int32_t> Cells) {
        std::lock_guard Guard(FLock);
        FBlocks[Start] = std::move(Cells);
    }
    std::map<std::uint32_t, std::vector<std::int32_t>> Blocks() const {
        std::lock_guard Guard(FLock);
        return FBlocks;
    }
    TBackupFacts Facts() const {
        std::lock_guard Guard(FLock);
        return FFacts;
    }
    int Saves() const {
        std::lock_guard Guard(FLock);
        return FSaves;
    }
    int Discards() const {
        std::lock_guard Guard(FLock);
        return FDiscards;
    }

private:
    mutable std::mutex FLock;
    std::map<std::uint32_t, std::vector<std::int32_t>> FBlocks;
    TBackupFacts FFacts;
    int FSaves = 0;
    int FDiscards = 0;
};

} // namespace flashtest
