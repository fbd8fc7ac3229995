#pragma once
// The blocks a FATX volume lives on. The file system calls only these operations and never
// learns where the blocks are: the memory unit behind the USB adapter, a card image file, memory
// (tests), or whatever device comes next, which needs nothing above this interface to change.
//
// Contract, as the file system relies on it:
// - Open makes the size known and clears an earlier failure; it returns 1 or 0. Close returns 1.
// - ReadData and WriteData return the status of that operation, a BlockStatus: Ok, or failed
//   with the mask of error codes (base/CBitMask128.h) that ErrorRegistry reports.
// - After a failed operation the device reports 0 blocks until it is opened again.
// - A device writes exactly the blocks it is given, at once; grouping them into the card's 16 KB
//   units is the block cache's work (fatx/BlockCache.h), not the device's.
// Not thread-safe: one card stack is used by one thread at a time.

#include <cstdint>

#include "base/CBitMask128.h"

// Error codes of the devices in this room (ErrorRegistry); the USB adapter's are 1 to 15.
namespace BlockError {
constexpr uint16_t NotOpen = 16;      // read or write while closed
constexpr uint16_t OutOfRange = 17;   // blocks beyond the end of the device
constexpr uint16_t ReadFailed = 18;   // the medium could not be read
constexpr uint16_t WriteFailed = 19;  // the medium could not be written (or is read-only)
constexpr uint16_t FailedBefore = 20; // an operation after a failure, before the next Open
// Registers the codes above (silent: the file system's callers tell the user what failed).
void RegisterErrors();
} // namespace BlockError

// The one outcome every block operation has, and the block cache's: Ok, or failed with its mask.
class [[nodiscard]] BlockStatus {
public:
    BlockStatus() = default; // Ok
    explicit BlockStatus(const CBitMask128& mask) : mask_(mask) {}
    static BlockStatus Failure(uint16_t code) {
        CBitMask128 mask;
        mask.Fail(code);
        return BlockStatus(mask);
    }

    bool Ok() const { return mask_.IsClear(); }
    bool Failed() const { return !Ok(); }
    // The codes of a failure, for ErrorRegistry::ReportErrors; clear when Ok.
    const CBitMask128& Mask() const { return mask_; }

private:
    CBitMask128 mask_;
};

class BlockDevice {
public:
    virtual ~BlockDevice() = default;

    virtual int Open() = 0;
    virtual int Close() = 0;
    // Both 0 while closed or failed.
    virtual uint32_t GetBlockSize() = 0;
    virtual uint32_t GetBlockCount() = 0;
    virtual BlockStatus ReadData(uint32_t first, uint32_t count, uint8_t* destination) = 0;
    virtual BlockStatus WriteData(uint32_t first, uint32_t count, const uint8_t* source) = 0;

protected:
    BlockDevice() = default;
    BlockDevice(const BlockDevice&) = delete;
    BlockDevice& operator=(const BlockDevice&) = delete;
};
