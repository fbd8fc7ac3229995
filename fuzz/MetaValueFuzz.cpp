// Meta files come from cards and archives: any bytes. The text read from them, the values found
// by key and the title id of a folder name must stay inside what was given.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/MetaFile.h"

namespace {
bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = char(x - 32);
        if (y >= 'a' && y <= 'z')
            y = char(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// A found value is the rest of a line that starts with the key: the key sits right before it,
// at the start of the text or after a CR LF, and the value runs to a CR LF or the end.
void CheckFound(std::string_view text, std::string_view key, const std::optional<std::string>& value) {
    if (!value)
        return;
    if (value->find("\r\n") != std::string::npos)
        std::abort();
    bool placed = false;
    for (size_t at = 0; at + key.size() + value->size() <= text.size() && !placed; ++at) {
        if (at != 0 && !(at >= 2 && text.substr(at - 2, 2) == "\r\n"))
            continue;
        if (!SameNoCase(text.substr(at, key.size()), key))
            continue;
        const std::string_view rest = text.substr(at + key.size());
        if (rest.substr(0, value->size()) != *value)
            continue;
        const std::string_view after = rest.substr(value->size());
        placed = after.empty() || after.substr(0, 2) == "\r\n";
    }
    if (!placed)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const std::string text = MetaFileText(bytes);
    if (text.find('\0') != std::string::npos)
        std::abort();
    // Keys the card model looks for, an empty key, and one taken from the input itself.
    static const char* const kKeys[] = {"TitleName=", "Name=", "", "name"};
    for (const char* key : kKeys) {
        const auto value = FindMetaValueInFile(bytes, key);
        if (value != FindMetaValue(text, key))
            std::abort();
        CheckFound(text, key, value);
    }
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string_view ownKey = raw.substr(0, raw.find('='));
    CheckFound(raw, ownKey, FindMetaValue(raw, ownKey));

    const uint32_t id = ParseTitleId(raw);
    size_t digits = 0;
    while (digits < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[digits])))
        ++digits;
    if (digits == 0 && id != 0)
        std::abort();
    if (digits <= 8 && digits > 0 && id != std::stoul(std::string(raw.substr(0, digits)), nullptr, 16))
        std::abort();
    return 0;
}
