#pragma once
// Blocks in memory, for tests and fuzzing: the bytes can be looked at and damaged directly, the
// operations are counted, and the nth operation from now can be made to fail.

#include <cstdint>
#include <optional>
#include <vector>

#include "fatx/StoredBlockDevice.h"

struct MemoryBlockCounters {
    uint64_t reads = 0;  // ReadData calls that reached the medium
    uint64_t writes = 0; // WriteData calls that reached the medium
    uint64_t blocksRead = 0;
    uint64_t blocksWritten = 0;
    uint64_t failed = 0; // operations failed on purpose
};

// One ReadData or WriteData as the medium received it.
struct MemoryBlockWrite {
    uint32_t first;
    uint32_t count;
};

class MemoryBlockDevice : public StoredBlockDevice {
public:
    explicit MemoryBlockDevice(std::vector<uint8_t> bytes, uint32_t blockSize = 512);

    std::vector<uint8_t>& Bytes() { return bytes_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

    const MemoryBlockCounters& Counters() const { return counters_; }
    // Writes since the last ResetCounters, oldest first.
    const std::vector<MemoryBlockWrite>& WriteLog() const { return writeLog_; }
    // Reads since the last ResetCounters, oldest first.
    const std::vector<MemoryBlockWrite>& ReadLog() const { return readLog_; }
    void ResetCounters();
    // The nth read or write from now fails (1 = the next one); the device then stays failed
    // until it is opened again, as a card does.
    void FailOperation(uint64_t nth) { failAt_ = nth; }

protected:
    uint64_t StoreBytes() override { return bytes_.size(); }
    bool ReadBytes(uint64_t offset, std::span<uint8_t> out) override;
    bool WriteBytes(uint64_t offset, std::span<const uint8_t> in) override;

private:
    // False when this operation is the one to fail.
    bool Proceed();

    std::vector<uint8_t> bytes_;
    uint32_t blockSize_;
    MemoryBlockCounters counters_;
    std::vector<MemoryBlockWrite> writeLog_;
    std::vector<MemoryBlockWrite> readLog_;
    std::optional<uint64_t> failAt_;
};
