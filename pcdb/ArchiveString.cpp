/*
 * Writes and reads the length-prefixed strings and 32-bit integers of the serialised index. The
 * writer picks the shortest length form that fits and turns to 16-bit characters when asked to or
 * when the code page would lose text. The reader decodes the prefix first, checks that the whole
 * string is present, and only then converts it to UTF-8.
 */
#include "pcdb/ArchiveString.h"

#include "base/ByteOrder.h"
#include "resources/CodePage.h"
#include "resources/TextEncoding.h"

#include <vector>

namespace {
constexpr uint8_t kLongLength = 0xFF;
constexpr uint16_t kWideMark = 0xFFFE;
constexpr uint16_t kHugeLength = 0xFFFF;

void AppendByte(std::string& out, uint8_t b) { out.push_back(char(b)); }
void AppendWord(std::string& out, uint16_t w) {
    AppendByte(out, uint8_t(w));
    AppendByte(out, uint8_t(w >> 8));
}

// The length prefix of `n` characters.
void AppendLength(std::string& out, size_t n) {
    // 200 characters give C8, 300 give FF 2C 01, and 70000 give FF FF FF 70 11 01 00. A length of
    // exactly 0xFFFE takes the 32-bit form, since as a 16-bit word it would read as the wide mark.
    if (n < kLongLength) {
        AppendByte(out, uint8_t(n));
    } else if (n < kWideMark) {
        AppendByte(out, kLongLength);
        AppendWord(out, uint16_t(n));
    } else {
        AppendByte(out, kLongLength);
        AppendWord(out, kHugeLength);
        AppendInt32(out, int32_t(uint32_t(n)));
    }
}
} // namespace

void AppendArchiveString(std::string& out, std::string_view text, bool wide) {
    bool lossy = false;
    std::string bytes = wide ? std::string() : TextToCodePage(text, TextCodePage(), &lossy);
    if (wide || lossy) {
        const std::vector<uint8_t> units = TextToUtf16Le(text);
        AppendByte(out, kLongLength);
        AppendWord(out, kWideMark);
        // Counts 16-bit units, not bytes: two units get the prefix FF FE FF 02.
        AppendLength(out, units.size() / 2);
        out.append(units.begin(), units.end());
        return;
    }
    AppendLength(out, bytes.size());
    out.append(bytes);
}

void AppendInt32(std::string& out, int32_t value) {
    const auto v = uint32_t(value);
    for (int shift = 0; shift < 32; shift += 8)
        AppendByte(out, uint8_t(v >> shift));
}

std::optional<int32_t> IndexStreamReader::ReadInt32() {
    if (!Has(4))
        return std::nullopt;
    const uint32_t v = byteorder::LoadLe32(Here());
    pos_ += 4;
    return int32_t(v);
}

// May fail with the position already moved past part of the prefix; ReadIndexString puts it back.
std::optional<uint32_t> IndexStreamReader::ReadLength(bool& wide) {
    wide = false;
    auto readWord = [this]() {
        const uint16_t w = byteorder::LoadLe16(Here());
        pos_ += 2;
        return w;
    };
    if (!Has(1))
        return std::nullopt;
    uint8_t b = uint8_t(bytes_[pos_++]);
    if (b < kLongLength)
        return b;
    if (!Has(2))
        return std::nullopt;
    uint16_t w = readWord();
    if (w == kWideMark) {
        // The mark is read once; the prefix after it is an ordinary length in characters.
        wide = true;
        if (!Has(1))
            return std::nullopt;
        b = uint8_t(bytes_[pos_++]);
        if (b < kLongLength)
            return b;
        if (!Has(2))
            return std::nullopt;
        w = readWord();
    }
    // 0xFFFE can reach this test only after a wide mark, where it is an ordinary length of 65534.
    if (w < kHugeLength)
        return w;
    auto v = ReadInt32();
    if (!v)
        return std::nullopt;
    return uint32_t(*v);
}

std::optional<IndexStreamReader::String> IndexStreamReader::ReadIndexString() {
    const size_t start = pos_;
    bool wide = false;
    auto length = ReadLength(wide);
    const size_t bytes = length ? size_t(*length) * (wide ? 2 : 1) : 0;
    // Checked before any text is built, so a damaged length larger than the rest of the buffer
    // ends in nullopt with the position restored.
    if (!length || !Has(bytes)) {
        pos_ = start;
        return std::nullopt;
    }
    String text;
    text.wide = wide;
    // Its length is stored: a zero unit or a byte-order mark inside is a character here.
    if (wide)
        text.text = Utf16LeRunToText(std::span<const uint8_t>(Here(), bytes));
    else
        text.text = CodePageToText(bytes_.substr(pos_, bytes));
    pos_ += bytes;
    return text;
}

std::optional<std::string> IndexStreamReader::ReadString() {
    auto read = ReadIndexString();
    if (!read)
        return std::nullopt;
    return std::move(read->text);
}
