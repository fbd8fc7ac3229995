/*
 * Turns text into percent-encoded code-page bytes and back. The byte functions know nothing of
 * characters; the two value functions add the code-page step, after which encoding works on bytes
 * and before which decoding has to be complete.
 */
#include "resources/ValueEncoding.h"

#include <string.h>

#include "resources/CodePage.h"

namespace {
bool IsAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::string PercentEncodeBytes(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Three bytes for one is the worst case, so the string does not reallocate while it is filled.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // Unsigned, because a negative char would give a negative index into `digits` below.
        auto c = static_cast<unsigned char>(ch);
        if (IsAsciiAlnum(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

std::string PercentDecodeBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
            ++i;
        } else if (c == '%') {
            // The escape takes the two characters that follow, or what is left of the text.
            size_t end = i + 1;
            int value = 0;
            bool leading = true;
            // Both characters are consumed even when they are not hex digits, and digits after a
            // bad one do not count: "%4G1" gives the byte 4 and then "1", while "%G4" gives 0.
            for (; end < text.size() && end < i + 3; ++end) {
                int digit = HexValue(text[end]);
                if (digit < 0)
                    leading = false;
                else if (leading)
                    value = value * 16 + digit;
            }
            out.push_back(static_cast<char>(value));
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

std::string EncodeQueryValue(std::string_view text) {
    // The value may be a password: its code-page copy does not outlive the call.
    std::string bytes = TextToCodePage(text);
    std::string out = PercentEncodeBytes(bytes);
    // Unlike a memset just before the string is destroyed, this call is not optimised away.
    explicit_bzero(bytes.data(), bytes.size());
    return out;
}

std::string DecodeReplyValue(std::string_view text) {
    // All escapes are decoded first, since a double-byte character may be spread over two of them.
    return CodePageToText(PercentDecodeBytes(text));
}
