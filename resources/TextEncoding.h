#pragma once
// Conversion between UTF-16 (the card's meta files and FATX volume names) and the program's
// 8-bit text. Text is handled as 8-bit strings in the system's code page; on Linux that code
// page is UTF-8, so these helpers convert UTF-16 to and from UTF-8.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// UTF-16 code units to 8-bit text. A leading byte-order mark (U+FEFF) is dropped, the text ends
// at the first zero unit, and an unpaired surrogate becomes U+FFFD.
std::string Utf16ToText(std::u16string_view units);
// The same for little-endian bytes as stored on the card; an odd final byte is ignored.
std::string Utf16LeToText(std::span<const uint8_t> bytes);
// Little-endian UTF-16 whose length is stored elsewhere: every unit is text, a byte-order mark
// and a zero included; an unpaired surrogate becomes U+FFFD, an odd final byte is ignored.
std::string Utf16LeRunToText(std::span<const uint8_t> bytes);

// 8-bit text to UTF-16 code units (no byte-order mark, no terminator). A byte sequence that is
// not valid UTF-8 becomes U+FFFD, one per offending byte.
std::u16string TextToUtf16(std::string_view text);
// The character at `i` of UTF-8 text, moving `i` past it; none for a byte that starts no valid
// character (an overlong form, a surrogate, past U+10FFFF, cut short), and `i` then moves one byte.
std::optional<char32_t> NextUtf8Character(std::string_view text, size_t& i);
// The same as little-endian bytes.
std::vector<uint8_t> TextToUtf16Le(std::string_view text);
