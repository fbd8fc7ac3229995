#pragma once
// Decoded pictures kept by the content of their files, so that the same saveimage.xbx on a card,
// in an archive and in the PC database is decoded once. Safe to use from any number of worker
// threads; the GUI thread only takes the finished pictures (decoding never runs on it).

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

class PictureCache {
public:
    explicit PictureCache(size_t capacity = 512);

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

    const size_t capacity_;
    mutable std::mutex entriesLock_; // guards lru_ and byHash_
    Lru lru_;                        // most recently used first
    std::unordered_multimap<uint64_t, Lru::iterator> byHash_;
};
