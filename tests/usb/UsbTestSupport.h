#pragma once
// Fixtures shared by the adapter tests: an emulated memory unit with a recognisable pattern and
// a scripted message responder.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/MessageRoutine.h"
#include "usb/EmulatedAdapter.h"
#include "usb/XBoxMemCardInterface.h"

// Byte `i` of block `b` of the test image.
inline uint8_t PatternByte(uint64_t block, uint64_t i) {
    return static_cast<uint8_t>((block * 131 + i * 7 + (block >> 8)) & 0xFF);
}

inline std::vector<uint8_t> PatternImage(uint64_t blocks, uint32_t blockSize = 512) {
    // Built once per shape: most tests use the same 8 MiB unit.
    static std::mutex lock;
    static uint64_t cachedBlocks = 0;
    static uint32_t cachedSize = 0;
    static std::vector<uint8_t> cached;
    std::lock_guard guard(lock);
    if (blocks != cachedBlocks || blockSize != cachedSize) {
        cached.assign(blocks * blockSize, 0);
        for (uint64_t b = 0; b < blocks; ++b)
            for (uint32_t i = 0; i < blockSize; ++i)
                cached[b * blockSize + i] = PatternByte(b, i);
        cachedBlocks = blocks;
        cachedSize = blockSize;
    }
    return cached;
}

inline std::vector<uint8_t> FilledBlocks(uint32_t count, uint8_t value, uint32_t blockSize = 512) {
    return std::vector<uint8_t>(size_t(count) * blockSize, value);
}

// Collects every message shown while it lives.
class MessageRecorder {
public:
    MessageRecorder() {
        previous_ = SetMessageHandler([this](const std::string& text, MessageButtons) {
            std::lock_guard lock(lock_);
            texts_.push_back(text);
            return MessageAnswer::Ok;
        });
    }
    ~MessageRecorder() { SetMessageHandler(previous_); }
    std::vector<std::string> Texts() const {
        std::lock_guard lock(lock_);
        return texts_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> texts_;
    MessageHandler previous_;
};

// The error code a failed mask carries (0 for success, -1 for a malformed mask).
inline int CodeOf(const CBitMask128& mask) {
    if (mask.IsClear())
        return 0;
    int code = -1;
    int set = 0;
    for (unsigned bit = 1; bit < 128; ++bit) {
        if (mask.GetBit(bit)) {
            code = static_cast<int>(bit);
            ++set;
        }
    }
    return mask.GetBit(0) && set == 1 ? code : -1;
}

// An 8 MiB standard memory unit with the pattern, and the card stack over it.
struct EmulatedCard {
    std::shared_ptr<EmulatedAdapter> adapter;
    std::unique_ptr<XBoxMemCardInterface> card;

    explicit EmulatedCard(uint64_t blocks = 16384, EmulatedAdapterOptions options = {})
        : adapter(EmulatedAdapter::InMemory(PatternImage(blocks, options.blockSize), options)),
          card(std::make_unique<XBoxMemCardInterface>(adapter)) {}

    std::vector<uint8_t> Medium(uint64_t first, uint64_t count) const {
        std::vector<uint8_t> out(count * adapter->BlockSize());
        adapter->ReadMedium(first * adapter->BlockSize(), out);
        return out;
    }
};
