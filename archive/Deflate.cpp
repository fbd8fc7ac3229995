/*
 * Makes and reads raw deflate data through ISA-L and computes CRC-32 values, passing inflated or
 * deflated output to the caller's sink one buffer at a time. A RawDeflater goes through Begin (the
 * constructor calls it), Write as often as needed, and Finish; Write and Finish both drive Run,
 * which calls the library until it needs no more output space. A library error stays set until the
 * next Begin.
 */
#include "archive/Deflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {
// Large pieces: the library is fastest on long runs, and a save is a few MiB at most.
constexpr size_t kOutputPiece = size_t(1) << 20;
// ISA-L counts in 32 bits.
constexpr size_t kMaxRun = std::numeric_limits<uint32_t>::max() / 2;
} // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length) {
    while (length > 0) {
        const size_t run = std::min(length, kMaxRun);
        crc = crc32_gzip_refl(crc, data, run);
        data += run;
        length -= run;
    }
    return crc;
}

std::optional<uint64_t> InflateRaw(std::span<const uint8_t> stream, uint64_t limit, const DeflateSink& sink) {
    if (stream.size() > kMaxRun)
        return std::nullopt;
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = 0; // raw deflate; the caller checks the entry's CRC
    state->next_in = const_cast<uint8_t*>(stream.data());
    state->avail_in = uint32_t(stream.size());
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(std::max<uint64_t>(limit, 1), kOutputPiece)));
    uint64_t total = 0;
    while (total < limit) {
        // The last piece is cut to the limit: for 1,500,000 bytes the pieces ask for 1,048,576 and
        // then 451,424.
        const size_t want = size_t(std::min<uint64_t>(piece.size(), limit - total));
        const uint32_t inputBefore = state->avail_in;
        state->next_out = piece.data();
        state->avail_out = uint32_t(want);
        const int result = isal_inflate(state.get());
        const size_t got = want - state->avail_out;
        // Data decoded before an error is still handed on, so the sink may have received bytes
        // when the result is nullopt.
        if (got > 0) {
            sink(piece.data(), got);
            total += got;
        }
        if (result < 0)
            return std::nullopt;
        const bool finished = state->block_state == ISAL_BLOCK_FINISH;
        // When neither output nor input moved, another call would change nothing and the loop
        // would not end; a stream cut short returns the count so far.
        if (finished || (got == 0 && state->avail_in == inputBefore))
            break; // the stream ended, or it needs input that is not there
    }
    return total;
}

struct RawDeflater::State {
    isal_zstream stream{};
    std::vector<uint8_t> levelBuffer = std::vector<uint8_t>(ISAL_DEF_LVL1_DEFAULT);
    std::vector<uint8_t> out = std::vector<uint8_t>(kOutputPiece);
    bool failed = false;
};

RawDeflater::RawDeflater() : state_(std::make_unique<State>()) { Begin(); }

RawDeflater::~RawDeflater() = default;

void RawDeflater::Begin() {
    // The init call resets the stream to its defaults, so the level and its buffer are set after
    // it.
    isal_deflate_init(&state_->stream);
    state_->stream.level = 1;
    state_->stream.level_buf = state_->levelBuffer.data();
    state_->stream.level_buf_size = uint32_t(state_->levelBuffer.size());
    state_->stream.gzip_flag = IGZIP_DEFLATE;
    state_->stream.flush = NO_FLUSH;
    state_->stream.end_of_stream = 0;
    state_->failed = false;
}

bool RawDeflater::Run(const DeflateSink& sink, bool last) {
    isal_zstream& z = state_->stream;
    for (;;) {
        z.next_out = state_->out.data();
        z.avail_out = uint32_t(state_->out.size());
        if (isal_deflate(&z) != COMP_OK) {
            state_->failed = true;
            return false;
        }
        const size_t got = state_->out.size() - z.avail_out;
        if (got > 0)
            sink(state_->out.data(), got);
        // Spare output space shows that nothing is held back for lack of room; a buffer filled
        // exactly needs another call. The last run waits for the library's end state instead.
        const bool done = last ? z.internal_state.state == ZSTATE_END : z.avail_in == 0 && z.avail_out > 0;
        if (done)
            return true;
    }
}

bool RawDeflater::Write(const uint8_t* data, size_t length, const DeflateSink& sink) {
    while (length > 0 && !state_->failed) {
        const size_t run = std::min(length, kMaxRun);
        state_->stream.next_in = const_cast<uint8_t*>(data);
        state_->stream.avail_in = uint32_t(run);
        if (!Run(sink, false))
            return false;
        data += run;
        length -= run;
    }
    return !state_->failed;
}

bool RawDeflater::Finish(const DeflateSink& sink) {
    if (state_->failed)
        return false;
    // With no new input, end_of_stream makes the library write out what it still holds and close
    // the stream.
    state_->stream.next_in = nullptr;
    state_->stream.avail_in = 0;
    state_->stream.end_of_stream = 1;
    return Run(sink, true);
}
