#include "archive/MetaFile.h"

#include "archive/ArchiveReader.h"
#include "resources/TextEncoding.h"

std::string MetaFileText(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4)
        return {};
    // The first two bytes are the byte-order mark; they are skipped whatever they hold.
    return Utf16LeToText(bytes.subspan(2));
}

std::optional<std::string> FindMetaValue(std::string_view text, std::string_view key) {
    static constexpr std::string_view kLineEnd = "\r\n";
    size_t start = 0;
    for (;;) {
        if (StartsWithNoCase(text.substr(start), key)) {
            size_t valueStart = start + key.size();
            size_t end = text.find(kLineEnd, valueStart);
            if (end == std::string_view::npos)
                end = text.size();
            return std::string(text.substr(valueStart, end - valueStart));
        }
        // The next line starts after this line's own CR LF, so an empty line is a line too and
        // does not swallow the one after it.
        size_t end = text.find(kLineEnd, start);
        if (end == std::string_view::npos)
            return std::nullopt;
        start = end + kLineEnd.size();
    }
}

std::optional<std::string> FindMetaValueInFile(std::span<const uint8_t> bytes, std::string_view key) {
    return FindMetaValue(MetaFileText(bytes), key);
}

uint32_t ParseTitleId(std::string_view folderName) {
    uint64_t value = 0;
    for (char c : folderName) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            break;
        value = value * 16 + digit;
        if (value > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return uint32_t(value);
}
