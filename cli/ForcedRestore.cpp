#include "cli/ForcedRestore.h"

#include "flash/M16CFlashThread.h"
#include "store/RestoreCommand.h"

#include <string>

bool TForcedRestore::AcceptMismatch(const TBackupMismatch& Mismatch) {
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    std::string Blocks;
    for (const std::uint32_t Start : Mismatch.Blocks) {
        std::uint32_t End = Start;
        for (std::size_t I = 0; I + 1 < Table.size(); ++I)
            if (Table[I] == Start)
                End = Table[I + 1] - 1;
        Blocks += (Blocks.empty() ? " " : ", ") + RangeText(Start, End);
    }
    FOutput.WriteError("The panel does not match the backup: " + std::to_string(Mismatch.Cells) +
                       (Mismatch.Cells == 1 ? " cell differs" : " cells differ") + ", in block" +
                       (Mismatch.Blocks.size() == 1 ? "" : "s") + Blocks +
                       "; --force writes the backup's bytes all the same");
    return true;
}
