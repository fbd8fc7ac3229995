#pragma once
// Raw deflate streams, as ZIP entries hold them, and their CRC-32, through ISA-L (Intel's
// Intelligent Storage Acceleration Library). Measured on an 8 MiB save, its level 1 deflates
// about 7 times as fast as zlib's and libdeflate's level 1 at the same size, and it inflates in
// pieces (libdeflate only whole buffers) about twice as fast as zlib; the archives stay plain
// deflate that every ZIP reader takes.
//
// Threads: each object on one thread at a time; the free functions from any.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

// zlib's crc32 (the ZIP one): Crc32(0, ...) starts a new value, a value continues.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length);

using DeflateSink = std::function<void(const uint8_t*, size_t)>;

// Inflates a whole raw stream, handing the data to `sink` in pieces until `limit` bytes came out
// (what follows is not read, as a ZIP reader stops at the size an entry claims). The count of
// bytes given to the sink, or none when the stream is broken before it ends or reaches `limit`.
std::optional<uint64_t> InflateRaw(std::span<const uint8_t> stream, uint64_t limit, const DeflateSink& sink);

// Compresses a stream given in pieces at level 1; the raw deflate output goes to the sink.
class RawDeflater {
public:
    RawDeflater();
    ~RawDeflater();
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;

    // Starts a new stream.
    void Begin();
    bool Write(const uint8_t* data, size_t length, const DeflateSink& sink);
    // Ends the stream; false when the library failed at any point.
    bool Finish(const DeflateSink& sink);

private:
    bool Run(const DeflateSink& sink, bool last);
    struct State;
    std::unique_ptr<State> state_;
};
