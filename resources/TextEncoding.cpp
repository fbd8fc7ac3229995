/*
 * Converts between UTF-16 and UTF-8 by way of single code points. In one direction bytes are
 * loaded into units, surrogate pairs are joined and each code point is appended as UTF-8; in the
 * other, NextUtf8Character yields the code points, which are split into units and, if wanted, into
 * bytes. The decoding side replaces or rejects whatever is not a character, so the two append
 * helpers take their input without checks.
 */
#include "resources/TextEncoding.h"

#include "base/ByteOrder.h"

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// `c` must be at most U+10FFFF and no surrogate, as nothing is tested here. U+20AC, for example,
// takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        // What is left fits in 20 bits, ten for each half: U+1F600 leaves 0xF600, which gives D83D
        // and DE00.
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    }
}

// Units from `i` on as UTF-8; `toZero` ends the text at the first zero unit.
std::string UnitsToText(std::u16string_view units, size_t i, bool toZero) {
    std::string out;
    for (; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c == 0 && toZero)
            break;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
                // The low half has been used as well; without this step the next round would see
                // it as unpaired and add a U+FFFD.
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string LoadUnits(std::span<const uint8_t> bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(char16_t(byteorder::LoadLe16(bytes.data() + i)));
    return units;
}
} // namespace

std::string Utf16ToText(std::u16string_view units) {
    // Just one mark at the very start is skipped; a later U+FEFF stays in the text.
    return UnitsToText(units, !units.empty() && units[0] == 0xFEFF ? 1 : 0, true);
}

std::string Utf16LeToText(std::span<const uint8_t> bytes) {
    return Utf16ToText(LoadUnits(bytes));
}

std::string Utf16LeRunToText(std::span<const uint8_t> bytes) {
    return UnitsToText(LoadUnits(bytes), 0, false);
}

// `i` must be below text.size(), as the first byte is read without a test. Returning none leaves
// the choice of a substitute to the caller: U+FFFD in TextToUtf16, "?" on the way to a code page.
std::optional<char32_t> NextUtf8Character(std::string_view text, size_t& i) {
    auto b = uint8_t(text[i]);
    size_t length = 0;
    char32_t c = 0;
    // The smallest value that needs this length. C0 80 decodes to 0, which is below 0x80, and is
    // rejected as overlong.
    char32_t minimum = 0;
    if (b < 0x80) {
        length = 1;
        c = b;
    } else if ((b & 0xE0) == 0xC0) {
        length = 2;
        c = b & 0x1F;
        minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3;
        c = b & 0x0F;
        minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4;
        c = b & 0x07;
        minimum = 0x10000;
    }
    // A length of 0 means the byte cannot start a character (80 to BF, or F8 and above). The size
    // test comes before the loop so that it never reads past the text.
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
        auto next = uint8_t(text[i + k]);
        if ((next & 0xC0) != 0x80)
            valid = false;
        else
            c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (valid && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
        valid = false;
    // Stepping a single byte after a failure keeps good text that follows: E2 82 41 gives none
    // twice, then "A".
    i += valid ? length : 1;
    return valid ? std::optional<char32_t>(c) : std::nullopt;
}

std::u16string TextToUtf16(std::string_view text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size())
        AppendUtf16(out, NextUtf8Character(text, i).value_or(kReplacement));
    return out;
}

std::vector<uint8_t> TextToUtf16Le(std::string_view text) {
    std::u16string units = TextToUtf16(text);
    std::vector<uint8_t> out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out.push_back(uint8_t(u & 0xFF));
        out.push_back(uint8_t(u >> 8));
    }
    return out;
}
