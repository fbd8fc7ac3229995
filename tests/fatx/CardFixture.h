#pragma once
// A memory card for the file-system tests: a block device over an image in memory, with the
// adapter's write-cache rules (16 KB groups, reads see pending writes) and counters.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fatx/FatXFilesystem.h"

struct BusCounters {
    uint64_t reads = 0, writes = 0, bytesIn = 0, bytesOut = 0;
};

class TestCard : public FatXFilesystem {
public:
    explicit TestCard(uint64_t bytes = 8u * 1024 * 1024, uint32_t blockSize = 512)
        : image_(bytes, 0), blockSize_(blockSize) {}
    ~TestCard() override { Unmount(); }

    // The file system's own cache steps, for the tests of the cache rules.
    using FatXFilesystem::LoadFatPage;
    using FatXFilesystem::ReadCluster;
    using FatXFilesystem::StoreFatPage;
    using FatXFilesystem::WriteCluster;
    using FatXFilesystem::ClusterBuffer;

    std::vector<uint8_t>& Image() { return image_; }
    BusCounters counters;
    // The nth ReadData/WriteData from now fails (1 = the next one); 0 disarms.
    uint64_t failAt = 0;

    void FlushWriteCache() override {
        caching_ = false;
        while (!cache_.empty()) {
            auto it = cache_.begin();
            const uint32_t base = it->first;
            std::vector<uint8_t> run;
            uint32_t k = 0;
            while (it != cache_.end() && it->first == base + k && k < Group()) {
                run.insert(run.end(), it->second.begin(), it->second.end());
                it = cache_.erase(it);
                ++k;
            }
            if (WriteData(base, k, run.data())->Failed())
                return;
        }
    }
    void BeginWriteCache() override {
        caching_ = true;
        cache_.clear();
    }
    uint32_t GetBlockSize() override { return open_ && !failed_ ? blockSize_ : 0; }
    uint32_t GetBlockCount() override { return open_ && !failed_ ? uint32_t(image_.size() / blockSize_) : 0; }
    int Open() override {
        open_ = true;
        failed_ = false;
        caching_ = false;
        cache_.clear();
        return 1;
    }
    int Close() override {
        open_ = false;
        failed_ = false;
        return 1;
    }
    CBitMask128* ReadData(uint32_t first, uint32_t count, uint8_t* destination) override {
        status_.Clear();
        if (!Usable() || uint64_t(first + count) * blockSize_ > image_.size())
            return Fail(5);
        ++counters.reads;
        counters.bytesIn += uint64_t(count) * blockSize_;
        std::memcpy(destination, image_.data() + uint64_t(first) * blockSize_, size_t(count) * blockSize_);
        for (auto& [block, data] : cache_)
            if (block >= first && block < first + count)
                std::memcpy(destination + size_t(block - first) * blockSize_, data.data(), blockSize_);
        return &status_;
    }
    CBitMask128* WriteData(uint32_t first, uint32_t count, const uint8_t* source) override {
        status_.Clear();
        if (!Usable() || uint64_t(first + count) * blockSize_ > image_.size())
            return Fail(4);
        for (uint32_t j = 0; j < count; ++j) {
            if (caching_)
                cache_[first + j].assign(source + size_t(j) * blockSize_, source + size_t(j + 1) * blockSize_);
            else
                std::memcpy(image_.data() + uint64_t(first + j) * blockSize_, source + size_t(j) * blockSize_,
                            blockSize_);
        }
        if (!caching_) {
            ++counters.writes;
            counters.bytesOut += uint64_t(count) * blockSize_;
        }
        return &status_;
    }

private:
    uint32_t Group() const { return 16384 / blockSize_; }
    bool Usable() {
        if (!open_ || failed_)
            return false;
        if (failAt && --failAt == 0) {
            failed_ = true;
            return false;
        }
        return true;
    }
    CBitMask128* Fail(unsigned code) {
        failed_ = true;
        status_.Fail(code);
        return &status_;
    }

    std::vector<uint8_t> image_;
    uint32_t blockSize_;
    bool open_ = false, failed_ = false, caching_ = false;
    std::map<uint32_t, std::vector<uint8_t>> cache_;
    CBitMask128 status_;
};
