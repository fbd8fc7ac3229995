#pragma once
// The card for the file-system tests: the file system over an in-memory block device, so the
// tests need nothing but the file system. Bytes of the medium are inspected and damaged directly.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/ByteOrder.h"
#include "fatx/FatXFilesystem.h"
#include "fatx/MemoryBlockDevice.h"

// The standard memory unit: 16384 blocks of 512 bytes.
constexpr uint64_t kStandardCardBytes = 8u * 1024 * 1024;

class TestCard : public FatXFilesystem {
public:
    explicit TestCard(uint64_t bytes = kStandardCardBytes, uint32_t blockSize = 512)
        : TestCard(std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(bytes, 0), blockSize)) {}
    ~TestCard() { Unmount(); }

    // The file system's own cache steps, for the tests of the cache rules.
    using FatXFilesystem::ClusterBuffer;
    using FatXFilesystem::LoadFatPage;
    using FatXFilesystem::ReadCluster;
    using FatXFilesystem::StoreFatPage;
    using FatXFilesystem::WriteCluster;

    MemoryBlockDevice& Medium() { return static_cast<MemoryBlockDevice&>(Device()); }
    const MemoryBlockDevice& Medium() const { return const_cast<TestCard*>(this)->Medium(); }

    uint8_t Peek(uint64_t offset) const { return Bytes(offset, 1)[0]; }
    uint16_t PeekLe16(uint64_t offset) const { return byteorder::LoadLe16(Bytes(offset, 2).data()); }
    uint32_t PeekLe32(uint64_t offset) const { return byteorder::LoadLe32(Bytes(offset, 4).data()); }
    std::vector<uint8_t> Bytes(uint64_t offset, size_t count) const {
        const auto& bytes = Medium().Bytes();
        return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(offset),
                                    bytes.begin() + std::ptrdiff_t(offset + count));
    }
    std::vector<uint8_t> Snapshot() const { return Medium().Bytes(); }
    void Poke(uint64_t offset, std::span<const uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), Medium().Bytes().begin() + std::ptrdiff_t(offset));
    }
    void Poke(uint64_t offset, uint8_t value) { Poke(offset, std::span<const uint8_t>(&value, 1)); }
    void Fill(uint64_t offset, size_t count, uint8_t value) {
        Poke(offset, std::vector<uint8_t>(count, value));
    }

    // The nth block operation from now fails (1 = the next one).
    void FailOperation(uint64_t nth) { Medium().FailOperation(nth); }
    uint64_t FailedOperations() const { return Medium().Counters().failed; }

private:
    explicit TestCard(std::unique_ptr<MemoryBlockDevice> medium) : FatXFilesystem(std::move(medium)) {}
};
