#pragma once

#include "cli/console/Console.h"

#include "flash/BlockBackup.h"

#include <cstdint>
#include <vector>

// A restore with --force: the backup's bytes are written even where the panel does not match
// them, after Output is told how many cells differ and in which blocks. Everything else goes
// to Backup.
class TForcedRestore : public TBlockBackup {
public:
    TForcedRestore(TBlockBackup& Backup, TSessionOutput& Output)
        : FBackup(Backup), FOutput(Output) {}

    std::vector<std::uint32_t> HeldBlocks() const override { return FBackup.HeldBlocks(); }
    bool HeldBlock(TBinaryImage& Block) const override { return FBackup.HeldBlock(Block); }
    void SaveBlock(const TBackupFacts& Facts, const TBinaryImage& Block) override {
        FBackup.SaveBlock(Facts, Block);
    }
    void Discard() noexcept override { FBackup.Discard(); }
    bool AcceptMismatch(const TBackupMismatch& Mismatch) override;
    void CheckPanel(const TBackupFacts& Facts,
                    const std::vector<const TBinaryImage*>& Blocks) override {
        FBackup.CheckPanel(Facts, Blocks);
    }

private:
    TBlockBackup& FBackup;
    TSessionOutput& FOutput;
};
