#pragma once
// For the index tests: bytes written out by hand, as the index file holds them.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(char(uint8_t(v)));
    return s;
}

// UTF-16 code units, low byte first.
inline std::string Utf16LeBytes(std::u16string_view text) {
    std::string s;
    for (char16_t c : text) {
        s.push_back(char(uint8_t(c)));
        s.push_back(char(uint8_t(c >> 8)));
    }
    return s;
}
