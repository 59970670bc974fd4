#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class TBinaryImage;

// What a backup records about the session that made it. The session fills it in when it
// hands over a block.
struct TBackupFacts {
    std::chrono::system_clock::time_point Time; // when the session began
    std::string Port;                           // "COM1".."COM8"
    std::string Device;                         // the device path that port stands for
    std::uint32_t Speed = 0;                    // bit/s after the baud switch
    std::string BootVersion;                    // the boot loader's version text (8-bit bytes)
    std::string AcceptedID;                     // the ID the panel accepted; empty with ofSynched
    // The program file when the session builds its image from Filename; empty for an image
    // handed to FlashDevice, whose files only the caller knows.
    std::vector<std::string> ImageFiles;
    std::uint32_t RangeStart = 0; // first address of the image
    std::uint32_t RangeEnd = 0;   // last address of the image
};

// Durable backup of the partly covered blocks a block-path session erases, injected into the
// controller (TM16CFlash::SetBlockBackup; not owned). All calls come on the worker thread,
// inside a session.
//
// A new backup holds nothing: the session hands it each partly covered block whose cells
// outside the image are not all FF, before that block's erase, and waits until it is durable.
// A backup that already holds blocks (one loaded to finish an earlier session) makes the
// session a restore: before its first erase the session reads back every block the backup
// holds and compares the device's bytes outside the image with the backup's, cell by cell.
// Erasing only sets bits and programming only clears them, so a cell that a failed erase or
// program left between the backup's byte and FF has every bit set that the backup's byte has:
// such cells, FF and equal ones are written back. Any other value is a mismatch: the session
// asks AcceptMismatch, and unless it agrees fails before erasing anything. Blocks the backup
// does not hold are read back and handed over as in a new backup.
//
// Cells of a restore that the backup does not explain: how many, and the blocks (their first
// addresses, ascending) that hold them.
struct TBackupMismatch {
    std::uint32_t Cells = 0;
    std::vector<std::uint32_t> Blocks;
};

// When the session ends with its image programmed (and verified, with ofVerify), it calls
// Discard. Every other end (failure, Stop, a killed process) leaves the backup as it is.
class TBlockBackup {
public:
    virtual ~TBlockBackup() = default;

    // First addresses of the blocks the backup holds, ascending; empty for a new backup.
    virtual std::vector<std::uint32_t> HeldBlocks() const = 0;
    // Fills every cell of Block (a whole block, found by its start address and size) with
    // the saved cells; false when the backup does not hold that block.
    virtual bool HeldBlock(TBinaryImage& Block) const = 0;
    // Adds Block, the read-back cells of one whole block, to the backup and returns only once
    // the backup is durable with it (written and synced to disk). Raises Exception with a
    // message for the operator when it cannot: the session then fails before the erase. A
    // block the backup already holds keeps its saved cells.
    virtual void SaveBlock(const TBackupFacts& Facts, const TBinaryImage& Block) = 0;
    // The session succeeded: the backup is not needed any more. Failures are the
    // implementation's to report; the session's result stands.
    virtual void Discard() noexcept = 0;
    // A new backup, before the session's first erase: Blocks are the partly covered blocks as
    // just read back (whole blocks, ascending), the cells outside the image the panel's own.
    // Raises Exception with a message for the operator to stop the session with nothing
    // erased: the panel's protected bytes may exist only in a backup kept earlier, which a new
    // backup of what is left would hide. The default goes on.
    virtual void CheckPanel(const TBackupFacts& Facts,
                            const std::vector<const TBinaryImage*>& Blocks) {
        (void)Facts;
        (void)Blocks;
    }
    // A restore found cells the backup does not explain. True writes the backup's bytes all
    // the same (the operator insisted); the default refuses.
    virtual bool AcceptMismatch(const TBackupMismatch& Mismatch) {
        (void)Mismatch;
        return false;
    }
};
