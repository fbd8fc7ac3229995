#pragma once
// The card for the file-system tests: the real card stack (XBoxMemCardInterface) over the
// emulated Bulk-Only adapter with an image in memory, so the file system reaches the card only
// through the adapter protocol. Bytes of the medium are inspected and damaged directly.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/ByteOrder.h"
#include "usb/EmulatedAdapter.h"
#include "usb/XBoxMemCardInterface.h"

class TestCard : public XBoxMemCardInterface {
public:
    explicit TestCard(uint64_t bytes = EmulatedAdapter::StandardImageBytes, uint32_t blockSize = 512)
        : TestCard(EmulatedAdapter::InMemory(std::vector<uint8_t>(bytes, 0), Options(blockSize))) {}
    ~TestCard() override { Unmount(); }

    // The file system's own cache steps, for the tests of the cache rules.
    using FatXFilesystem::ClusterBuffer;
    using FatXFilesystem::LoadFatPage;
    using FatXFilesystem::ReadCluster;
    using FatXFilesystem::StoreFatPage;
    using FatXFilesystem::WriteCluster;

    EmulatedAdapter& Adapter() { return *adapter_; }

    uint8_t Peek(uint64_t offset) const { return Bytes(offset, 1)[0]; }
    uint16_t PeekLe16(uint64_t offset) const { return byteorder::LoadLe16(Bytes(offset, 2).data()); }
    uint32_t PeekLe32(uint64_t offset) const { return byteorder::LoadLe32(Bytes(offset, 4).data()); }
    std::vector<uint8_t> Bytes(uint64_t offset, size_t count) const {
        std::vector<uint8_t> out(count);
        adapter_->ReadMedium(offset, out);
        return out;
    }
    std::vector<uint8_t> Snapshot() const { return Bytes(0, size_t(adapter_->BlockCount()) * adapter_->BlockSize()); }
    void Poke(uint64_t offset, std::span<const uint8_t> bytes) { adapter_->WriteMedium(offset, bytes); }
    void Poke(uint64_t offset, uint8_t value) { Poke(offset, std::span<const uint8_t>(&value, 1)); }
    void Fill(uint64_t offset, size_t count, uint8_t value) { Poke(offset, std::vector<uint8_t>(count, value)); }

    // The nth bulk transfer from now is lost (1 = the next one).
    void FailTransfer(uint64_t nth) { adapter_->InjectFault(EmulatedFault::FailTransfer, nth); }
    uint64_t FailedTransfers() const { return adapter_->Counters().failedTransfers; }

private:
    static EmulatedAdapterOptions Options(uint32_t blockSize) {
        EmulatedAdapterOptions o;
        o.blockSize = blockSize;
        return o;
    }
    explicit TestCard(std::shared_ptr<EmulatedAdapter> adapter) : XBoxMemCardInterface(adapter), adapter_(adapter) {}

    std::shared_ptr<EmulatedAdapter> adapter_;
};
