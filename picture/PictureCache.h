#pragma once
// Decoded pictures kept by the content of their files, so that the same saveimage.xbx on a card,
// in an archive and in the PC database is decoded once. Safe to use from any number of worker
// threads; the GUI thread only takes the finished pictures (decoding never runs on it).
//
// A picture is kept no larger than the window ever draws it (kKeptPictureSide a side), however
// large its texture: a file under the size limit may decode to 8 MiB, and every row holds its
// picture. The cache itself is bounded by count and by bytes (the files it compares and the
// pictures it holds).

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "picture/Xpr0Picture.h"

// The largest side the window draws a picture at: the tips' and the details dialog's 64 x 64 at
// twice the pixels (a row's 16 x 16 at 2x is smaller still).
inline constexpr uint32_t kKeptPictureSide = 128;
inline constexpr size_t kPictureCacheBytes = 48u << 20;

// The picture made to fit within side x side texels, aspect kept, each texel the average of those
// it covers (colours weighted by their alpha); a picture that fits already is returned as it is.
Picture FitPicture(Picture picture, uint32_t side);

class PictureCache {
public:
    explicit PictureCache(size_t capacity = 512, size_t byteBudget = kPictureCacheBytes);

    // The one cache the panes share, so that a picture seen in one pane is not decoded again in
    // another.
    static PictureCache& Shared();

    // The picture of an XPR0 file's bytes (null: no picture), decoded on the calling thread the
    // first time these bytes are seen. Equal bytes give the same picture object while it is kept.
    std::shared_ptr<const Picture> Decode(std::span<const uint8_t> file);
    // The same for a file read as text (an archive entry); an empty one is no picture, and is not
    // kept.
    std::shared_ptr<const Picture> Decode(std::string_view file);
    // The kept picture of these bytes without decoding; `known` tells whether they were kept
    // at all (a kept "no picture" is null with `known` true).
    std::shared_ptr<const Picture> Find(std::span<const uint8_t> file, bool* known = nullptr);

    size_t Size() const;
    // What the kept entries take: their files' bytes and their pictures' texels.
    size_t Bytes() const;
    void Clear();

    static uint64_t ContentHash(std::span<const uint8_t> bytes);

    // Called on the decoding thread whenever bytes are decoded (never for a kept picture), so
    // that a check can tell where decoding runs. Empty: none.
    using DecodeListener = std::function<void()>;
    static void SetDecodeListener(DecodeListener listener);

private:
    struct Entry {
        uint64_t hash;
        std::vector<uint8_t>
            bytes; // compared on a hash match: a collision never shows another save's picture
        std::shared_ptr<const Picture> picture;
    };
    using Lru = std::list<Entry>;

    // Under entriesLock_: the entry of these bytes, moved to the front, or end().
    Lru::iterator FindLocked(uint64_t hash, std::span<const uint8_t> file);

    static size_t EntryBytes(const Entry& entry);
    // Under entriesLock_: drops the least recently used entries past the count or the bytes
    // (the newest entry always stays).
    void TrimLocked();

    const size_t capacity_;
    const size_t byteBudget_;
    mutable std::mutex entriesLock_; // guards lru_, byHash_ and bytes_
    size_t bytes_ = 0;
    Lru lru_;                        // most recently used first
    std::unordered_multimap<uint64_t, Lru::iterator> byHash_;
};
