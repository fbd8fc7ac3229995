#pragma once
// The length-prefixed string encoding of the Windows program's serialised index: a one-byte
// length below 255, else 0xFF and a 16-bit length below 0xFFFE, else 0xFF 0xFFFF and a 32-bit
// length. A 0xFF 0xFFFE prefix marks a string of 16-bit characters whose own length prefix
// follows. 8-bit strings are in the 8-bit code page (resources/CodePage.h); we hold both kinds as
// UTF-8 and write a string back in the form it was read in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Appends `text` (UTF-8) with its prefix: as an 8-bit string in the code page, or as a 16-bit
// string when `wide` asks for it or the code page cannot hold the text (Windows reads both, and
// this way nothing becomes "?").
void AppendArchiveString(std::string& out, std::string_view text, bool wide = false);
// Appends a little-endian 32-bit value.
void AppendInt32(std::string& out, int32_t value);

// Sequential little-endian reader over a byte buffer; every read reports running past the end
// (a truncated or damaged stream) as nullopt and leaves the position where it was.
class IndexStreamReader {
public:
    explicit IndexStreamReader(std::string_view bytes) : bytes_(bytes) {}

    struct String {
        std::string text; // UTF-8
        bool wide = false; // stored as 16-bit characters
    };

    std::optional<int32_t> ReadInt32();
    // A string in any of the length forms, as UTF-8 text.
    std::optional<String> ReadIndexString();
    std::optional<std::string> ReadString();

    size_t Position() const { return pos_; }
    bool AtEnd() const { return pos_ >= bytes_.size(); }

private:
    std::optional<uint32_t> ReadLength(bool& wide);
    bool Has(size_t count) const { return bytes_.size() - pos_ >= count; }
    const uint8_t* Here() const { return reinterpret_cast<const uint8_t*>(bytes_.data()) + pos_; }

    std::string_view bytes_;
    size_t pos_ = 0;
};
